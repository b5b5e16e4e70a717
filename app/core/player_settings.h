#pragma once

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb {

class Prefs;

// Numeric tunables the server sends in the playlist header's "player" object. The last object
// applied is kept in the preferences, so a device without network runs with the settings of its
// last contact. Every value is read with a default and an allowed range: a missing, malformed or
// out-of-range value gives the default.
class PlayerSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(int restartHour READ restartHour NOTIFY changed)
    Q_PROPERTY(int setupDelayMinutes READ setupDelayMinutes NOTIFY changed)
    Q_PROPERTY(int updateCheckHours READ updateCheckHours NOTIFY changed)
    Q_PROPERTY(int updateHour READ updateHour NOTIFY changed)
    Q_PROPERTY(int healthMinutes READ healthMinutes NOTIFY changed)

public:
    explicit PlayerSettings(Prefs& prefs, QObject* parent = nullptr);

    // Start-up: takes the saved settings, when there are any that decode to a JSON object.
    void loadFromCache();
    // Takes the header's "player" value. Anything but an object changes nothing; an object equal
    // to the one in force is ignored (no log line, no write).
    void apply(const nlohmann::ordered_json& value);

    // The setting `key` as an integer within [min, max], else `fallback`.
    int intSetting(const QString& key, int fallback, int min, int max) const;

    int restartHour() const;        // -1 = nightly restart off
    int setupDelayMinutes() const;
    int updateCheckHours() const;
    int updateHour() const;
    int healthMinutes() const;

    // The JSON text of the settings in force, when any were loaded or applied.
    std::optional<QString> lastSettingsJson() const { return m_lastSettingsJson; }

Q_SIGNALS:
    void changed();

private:
    Prefs& m_prefs;
    nlohmann::ordered_json m_m = nlohmann::ordered_json::object();
    std::optional<QString> m_lastSettingsJson;
};

} // namespace qb
