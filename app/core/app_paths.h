#pragma once

#include <QString>
#include <QStringList>

namespace qb {

class PlatformInfo;

// Every folder and file the player writes. QUILLBEAM_HOME=DIR puts all of them under DIR, so
// tests, the demo and several players on one machine never share state.
struct AppPaths {
    QString home;         // QUILLBEAM_HOME, or empty
    QString supportDir;   // application support: counter queue files
    QString tempDir;      // temporary folder: the media store of Windows and the other platforms
    QString cacheDir;     // "Quillbeam" under the user's cache folder: the media store of desktop Linux
    QString localDataDir; // "Quillbeam" under local application data: heartbeat, watchdog, update markers
    QString configDir;    // where a quillbeam.ini of this user may be
    QString prefsFile;    // INI file of the preferences; empty = the platform's native store
    QString prefsValuesDir; // the native store's large values (an INI file keeps them beside itself)

    // The folder the media store lies in. Desktop Linux keeps it in the cache folder, because the
    // temporary folder is emptied at every boot there (often it is memory); everywhere else it stays
    // in the temporary folder.
    QString mediaDir(const PlatformInfo& platform) const;

    // The folders the player makes and keeps to itself (0700 where modes exist): not the temporary
    // folder, which is shared.
    QStringList ownFolders() const;

    static AppPaths underHome(const QString& dir);
    // Each folder is the player's own: "Quillbeam" under the user's generic data, configuration and
    // cache folders; on Windows the roaming application data of the application's name.
    static AppPaths standard();
    // underHome($QUILLBEAM_HOME) when it is set, else standard().
    static AppPaths fromEnvironment();
};

// The application and organisation names. Set before any path is computed: Qt's per-application
// locations and the native preferences of Windows are named after them.
void applyAppIdentity();

// Where earlier versions wrote, whose paths were computed before the application's name was
// set: the bare per-user folders themselves (~/.local/share and ~/.config on Linux, the roaming
// application data on Windows).
struct EarlierFolders {
    QString supportDir;
    QString configDir;

    static EarlierFolders standard();
};

} // namespace qb
