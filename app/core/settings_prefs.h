#pragma once

#include "prefs.h"

#include <QHash>

#include <memory>

class QSettings;

namespace qb {

class LargeValueFiles;

// Preferences in QSettings: the registry on Windows, an INI file elsewhere. Given a file path, an
// INI file at that path is used on every platform (QUILLBEAM_HOME, tests).
//
// A text longer than kLargeValueChars (a playlist's body, the media cache's last-use record) does
// not live in the store, which QSettings rewrites whole at every write: it lives in a file of its
// own in a folder of large values, and the store holds a small marker for it. The value is kept in
// memory and its file written by a background writer (the newest value of a key wins), so a write
// costs the UI thread no more than the small store's rewrite; the destructor waits for the files.
// A store an earlier version left with such a text inline reads it as before and moves it out at
// its next write.
class SettingsPrefs final : public Prefs {
public:
    static constexpr qsizetype kLargeValueChars = 64 * 1024;

    // The platform's native store for this application, with every value inside it.
    SettingsPrefs();
    // An INI file, its large values in the folder valuesFolderBeside(iniPath).
    explicit SettingsPrefs(const QString& iniPath);
    SettingsPrefs(const QString& iniPath, const QString& valuesFolder);
    // The native store, its large values in valuesFolder. An empty folder keeps every value inside
    // the store, as do the constructors given one.
    static std::unique_ptr<SettingsPrefs> nativeStore(const QString& valuesFolder);
    ~SettingsPrefs() override;

    // "<folder>/<name>-values" for "<folder>/<name>.ini".
    static QString valuesFolderBeside(const QString& iniPath);

    bool contains(const QString& key) const override;
    void remove(const QString& key) override;
    // A failure of the store itself, of the folder of large values at the latest large write, or of
    // the latest background write of a key (until a later write of that key succeeds).
    QString errorText() const override;

    // Blocks until every large value written so far is on disk.
    void waitForWrites();

protected:
    std::optional<QVariant> read(const QString& key) const override;
    void write(const QString& key, const QVariant& value) override;

private:
    SettingsPrefs(std::unique_ptr<QSettings> settings, const QString& valuesFolder);

    // The value as the store holds it (lists as marked text), large values resolved.
    std::optional<QVariant> storedValue(const QString& key) const;
    void forgetLarge(const QString& key);
    void moveInlineValuesOut();

    struct Large {
        quint64 generation = 0;
        std::optional<QString> value; // none: its file could not be read
    };

    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<LargeValueFiles> m_files; // none: every value stays in the store
    mutable QHash<QString, Large> m_large;
    QStringList m_inlineLarge; // large values an earlier version left inside the store
    QString m_folderError;
};

} // namespace qb
