#pragma once

#include <QDateTime>
#include <QString>

namespace qb {

// The self-made id a fresh device sends when it asks for a pairing code: a random UUID v4, "-",
// and the given time in UTC as ISO-8601 with milliseconds (…-2024-05-01T08:00:00.000Z).
class HardwareId {
public:
    HardwareId() = delete;
    static QString create(const QDateTime& now);
};

} // namespace qb
