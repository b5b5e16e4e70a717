#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace qb::service {

// Fields of a query string or of an application/x-www-form-urlencoded body: "&"-separated
// key=value pairs, percent-encoded UTF-8, with "+" standing for a blank.
class FormFields {
public:
    static FormFields parse(const QByteArray& encoded);

    bool contains(const QString& key) const;
    // The first value of key, or nullopt when the key is absent.
    std::optional<QString> find(const QString& key) const;
    // The first value of key, or "" when the key is absent.
    QString value(const QString& key) const;

private:
    QList<QPair<QString, QString>> m_items;
};

} // namespace qb::service
