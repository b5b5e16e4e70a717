/*
 * Turns the untyped value that a store's read() hands back into a typed answer. Each getter reads
 * the key once, turns down an absent or invalid value and then goes by the stored type or by its
 * text. What does not fit gives std::nullopt rather than a default, so the fallback stays with the
 * caller.
 */
#include "prefs.h"

#include <QRegularExpression>

namespace qb {

namespace {
bool isList(const QVariant& v)
{
    return v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
}
} // namespace

std::optional<QString> Prefs::getString(const QString& key) const
{
    const auto v = read(key);
    if (!v || !v->isValid() || isList(*v))
        return std::nullopt;
    return v->toString();
}

std::optional<qint64> Prefs::getInt(const QString& key) const
{
    const auto v = read(key);
    if (!v || !v->isValid() || isList(*v))
        return std::nullopt;
    switch (v->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v->toLongLong();
    default:
        break;
    }
    // Text-based stores (INI files) give every value back as text.
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    // A stored double takes this path too: 3.0 reads as "3" and passes, 2.5 does not.
    const QString text = v->toString().trimmed();
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern sets no limit on length, so ok turns down digits beyond qint64, such as
    // 9223372036854775808.
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> Prefs::getDouble(const QString& key) const
{
    const auto v = read(key);
    if (!v || !v->isValid() || isList(*v) || v->typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    // Text is parsed in the C locale whatever the system's: "2.5" is a number, "2,5" is not.
    const double d = v->toString().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<bool> Prefs::getBool(const QString& key) const
{
    const auto v = read(key);
    if (!v || !v->isValid())
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    // Numbers are not taken as booleans: 1 or "0" gives nullopt.
    const QString text = v->toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<QStringList> Prefs::getStringList(const QString& key) const
{
    const auto v = read(key);
    if (!v || !v->isValid() || !isList(*v))
        return std::nullopt;
    return v->toStringList();
}

} // namespace qb
