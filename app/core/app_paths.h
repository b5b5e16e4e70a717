#pragma once

#include <QString>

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

    // The folder the media store lies in. Desktop Linux keeps it in the cache folder, because the
    // temporary folder is emptied at every boot there (often it is memory); everywhere else it stays
    // in the temporary folder.
    QString mediaDir(const PlatformInfo& platform) const;

    static AppPaths underHome(const QString& dir);
    static AppPaths standard();
    // underHome($QUILLBEAM_HOME) when it is set, else standard().
    static AppPaths fromEnvironment();
};

} // namespace qb
