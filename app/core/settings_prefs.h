#pragma once

#include "prefs.h"

#include <memory>

class QSettings;

namespace qb {

// Preferences in QSettings: the registry on Windows, an INI file elsewhere. Given a file path, an
// INI file at that path is used on every platform (QUILLBEAM_HOME, tests).
class SettingsPrefs final : public Prefs {
public:
    SettingsPrefs(); // the platform's native store for this application
    explicit SettingsPrefs(const QString& iniPath);
    ~SettingsPrefs() override;

    bool contains(const QString& key) const override;
    void remove(const QString& key) override;
    QString errorText() const override;

protected:
    std::optional<QVariant> read(const QString& key) const override;
    void write(const QString& key, const QVariant& value) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace qb
