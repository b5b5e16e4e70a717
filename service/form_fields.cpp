/*
 * Splits encoded form data into decoded key and value pairs, kept in the order received, and looks
 * them up by a linear search in which the first match wins.
 */
#include "form_fields.h"

namespace qb::service {

namespace {

// "+" has to be replaced before percent-decoding: "a+b%2Bc" becomes "a b+c", while the other order
// would turn the encoded plus into a blank as well.
QString decodeComponent(QByteArray part) {
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

} // namespace

FormFields FormFields::parse(const QByteArray& encoded) {
    FormFields fields;
    for (const QByteArray& pair : encoded.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates, so "x=a=b" gives x the value "a=b". A pair without "=" is
        // a key with an empty value, which contains still reports as present.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields.m_items.append({decodeComponent(key), decodeComponent(value)});
    }
    return fields;
}

bool FormFields::contains(const QString& key) const {
    return find(key).has_value();
}

std::optional<QString> FormFields::find(const QString& key) const {
    for (const auto& item : m_items) {
        if (item.first == key)
            return item.second;
    }
    return std::nullopt;
}

QString FormFields::value(const QString& key) const {
    return find(key).value_or(QString());
}

} // namespace qb::service
