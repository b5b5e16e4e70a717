/*
 * Makes the private folders first, then carries earlier files over through moveOne, which checks
 * ownership, refuses to overwrite and adds to a shared list of log lines. A home that is set ends
 * the work after the folders. The preferences come next, then tokens and counter queue files,
 * which are skipped when the old and new support folders are the same.
 */
#include "own_folders.h"

#include "private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace qb {

namespace {

// Compares cleaned absolute paths, so "/a/b/" equals "/a/x/../b"; symbolic links are not resolved.
bool sameFolder(const QString& a, const QString& b)
{
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

// Renames, or copies and removes where a rename cannot (another file system). Keeps the file's
// rights: tokens stay readable by their owner only.
bool moveFile(const QString& from, const QString& to)
{
    if (QFile::rename(from, to))
        return true;
    // The copy takes its final name only when complete, so a crash during copying leaves just the
    // ".moving" file. A leftover one is removed first because QFile::copy does not overwrite.
    const QString partial = to + QStringLiteral(".moving");
    QFile::remove(partial);
    if (!QFile::copy(from, partial))
        return false;
    QFile::setPermissions(partial, QFile::permissions(from));
    if (!QFile::rename(partial, to)) {
        QFile::remove(partial);
        return false;
    }
    QFile::remove(from);
    return true;
}

// Moves one file of ours; `lines` says what happened.
void moveOne(const QString& from, const QString& to, QStringList& lines)
{
    if (pathTrust(from, false) != PathTrust::Own)
        return; // nothing there, or nothing we wrote
    if (QFileInfo::exists(to)) {
        lines << QStringLiteral("📦 %1 left where it is: %2 already exists").arg(from, to);
        return;
    }
    if (!makePrivateFolder(QFileInfo(to).absolutePath())) {
        lines << QStringLiteral("⚠️ Cannot move %1: cannot make the folder of %2").arg(from, to);
        return;
    }
    if (moveFile(from, to))
        lines << QStringLiteral("📦 Moved %1 to %2").arg(from, to);
    else
        lines << QStringLiteral("⚠️ Cannot move %1 to %2").arg(from, to);
}

bool holdsPairingCode(const QString& iniFile)
{
    const QSettings ini(iniFile, QSettings::IniFormat);
    // A file that cannot be read or parsed counts as holding no code and so stays where it is.
    return ini.status() == QSettings::NoError && ini.contains(QStringLiteral("pairing_code"));
}

} // namespace

QStringList prepareOwnFolders(const AppPaths& now, const EarlierFolders& earlier)
{
    QStringList lines;
    for (const QString& folder : now.ownFolders()) {
        if (!makePrivateFolder(folder))
            lines << QStringLiteral("⚠️ Cannot make the private folder %1").arg(folder);
    }
    if (!now.home.isEmpty())
        return lines; // a home of its own never had earlier files elsewhere

    if (!earlier.configDir.isEmpty() && !now.prefsFile.isEmpty()) {
        const QString prefs = earlier.configDir + QStringLiteral("/preferences.ini");
        // Ownership is checked before holdsPairingCode, so a file that fails the check is not
        // opened as settings here.
        if (prefs != now.prefsFile && pathTrust(prefs, false) == PathTrust::Own && holdsPairingCode(prefs))
            moveOne(prefs, now.prefsFile, lines);
    }

    // With equal folders, moveOne would find each file at its own target and log it as left
    // behind.
    if (earlier.supportDir.isEmpty() || sameFolder(earlier.supportDir, now.supportDir))
        return lines;
    const QString oldSecrets = earlier.supportDir + QStringLiteral("/secrets");
    if (pathTrust(oldSecrets, true) == PathTrust::Own) {
        const QStringList tokens = QDir(oldSecrets).entryList({QStringLiteral("tv_token_*")}, QDir::Files | QDir::Hidden);
        for (const QString& name : tokens)
            moveOne(oldSecrets + QLatin1Char('/') + name, now.supportDir + QStringLiteral("/secrets/") + name, lines);
        // Only an empty folder goes; rmdir refuses any other.
        QDir(earlier.supportDir).rmdir(QStringLiteral("secrets"));
    }
    for (const QString& name : {QStringLiteral("counter_queue.ndjson"), QStringLiteral("counter_sending.ndjson")})
        moveOne(earlier.supportDir + QLatin1Char('/') + name, now.supportDir + QLatin1Char('/') + name, lines);
    return lines;
}

} // namespace qb
