/*
 * Holds the current settings object and answers each number from it, or a default when the value
 * is missing, not an integer or out of range. apply() takes new settings, saves their text and
 * announces them; loadFromCache() restores the saved text. Both keep the present settings when the
 * input is not an object. The last text is kept beside the object so that apply() can recognise a
 * repeat.
 */
#include "player_settings.h"

#include "json_reader.h"
#include "prefs.h"
#include "print.h"

#include <QRegularExpression>

#include <cstdint>
#include <limits>

namespace qb {

namespace {

constexpr auto kPrefKey = "player_settings_json";

using Json = nlohmann::ordered_json;

// Compact JSON text; malformed UTF-8 inside strings is replaced instead of throwing.
QString compactText(const Json& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// An integer value as is; anything else through its text form: an optional sign and digits,
// surrounding white space ignored. A string counts with its content, other values with their JSON
// text, so 15.0, true and null give nothing.
std::optional<qint64> integerOf(const Json& value)
{
    // Unsigned values go first because is_number_integer() is true for them too:
    // 9223372036854775808 would otherwise turn negative in the conversion to qint64.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : compactText(value);
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!integer.match(trimmed).hasMatch())
        return std::nullopt;
    // The pattern allows any number of digits, so "99999999999999999999" matches and is refused
    // only here.
    bool ok = false;
    const qint64 n = trimmed.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

PlayerSettings::PlayerSettings(Prefs& prefs, QObject* parent)
    : QObject(parent)
    , m_prefs(prefs)
{
}

void PlayerSettings::loadFromCache()
{
    const auto text = m_prefs.getString(QLatin1String(kPrefKey));
    if (!text || text->trimmed().isEmpty())
        return;
    const Json decoded = JsonReader::parse(text->toUtf8(), "player settings cache");
    if (decoded.is_discarded()) {
        appPrint(QStringLiteral("⚠️ Player settings cache unreadable: not valid JSON"));
        return;
    }
    if (!decoded.is_object()) {
        appPrint(QStringLiteral("⚠️ Player settings cache unreadable: not a JSON object"));
        return;
    }
    m_m = decoded;
    // Kept so that apply() with the same settings after a restart neither saves nor signals again.
    m_lastSettingsJson = *text;
    Q_EMIT changed();
}

void PlayerSettings::apply(const Json& value)
{
    if (!value.is_object())
        return;
    const QString text = compactText(value);
    // Ordered JSON keeps the members' order, so the same members in another order count as a
    // change.
    if (m_lastSettingsJson && *m_lastSettingsJson == text)
        return;
    m_m = value;
    m_lastSettingsJson = text;
    appPrint(QStringLiteral("⚙️ Player settings: ") + text);
    m_prefs.setString(QLatin1String(kPrefKey), text);
    // Emitted last, so a directly connected slot already reads the new values.
    Q_EMIT changed();
}

int PlayerSettings::intSetting(const QString& key, int fallback, int min, int max) const
{
    const auto it = m_m.find(key.toStdString());
    if (it == m_m.end())
        return fallback;
    const auto n = integerOf(*it);
    // A value out of range is not clamped: restart_hour 24 gives the fallback 4, not 23. Past this
    // check the value lies between two ints, so the cast loses nothing.
    if (!n || *n < min || *n > max)
        return fallback;
    return static_cast<int>(*n);
}

int PlayerSettings::restartHour() const
{
    // Here -1 is a valid value and is returned as is, whereas update_hour turns -1 into its
    // fallback 3.
    return intSetting(QStringLiteral("restart_hour"), 4, -1, 23);
}

int PlayerSettings::setupDelayMinutes() const
{
    return intSetting(QStringLiteral("setup_delay_min"), 3, 1, 120);
}

int PlayerSettings::updateCheckHours() const
{
    return intSetting(QStringLiteral("update_check_hours"), 6, 1, 48);
}

int PlayerSettings::updateHour() const
{
    return intSetting(QStringLiteral("update_hour"), 3, 0, 23);
}

int PlayerSettings::healthMinutes() const
{
    // The text "15" gives 15, while 1 lies below the minimum and gives 10.
    return intSetting(QStringLiteral("health_min"), 10, 2, 120);
}

} // namespace qb
