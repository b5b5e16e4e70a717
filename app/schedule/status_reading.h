#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace qb {

// A status reply read: a window (its start and end, both as received and as local date-times), no
// window ("no_data" whose trimmed text is "0"), or a reply that says neither — not a JSON object,
// a date that does not parse, a window that ends before it starts — with the reason.
struct StatusReading {
    enum class Kind { Window, NoData, Bad };

    Kind kind = Kind::Bad;
    QDateTime start;
    QDateTime end;
    QString startText;
    QString endText;
    QString fault;
    nlohmann::ordered_json object; // the reply when it is a JSON object, else null

    static StatusReading read(const QByteArray& body);
};

} // namespace qb
