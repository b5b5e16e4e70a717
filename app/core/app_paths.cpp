/*
 * Works out the folders and files the player writes, either all below one home folder or from Qt's
 * per-user locations, and the bare folders used earlier. fromEnvironment() chooses between the
 * first two. applyAppIdentity() has to run before standard(), since Qt puts the names it sets into
 * the application-specific Windows locations. Only paths are computed here; no folder is created.
 */
#include "app_paths.h"

#include "platform_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qb {

AppPaths AppPaths::underHome(const QString& dir)
{
    // A relative folder is resolved against the working directory here, so a later change of
    // directory does not move the paths.
    const QString root = QDir(dir).absolutePath();
    AppPaths p;
    p.home = root;
    p.supportDir = root + QStringLiteral("/support");
    p.tempDir = root + QStringLiteral("/tmp");
    p.cacheDir = root + QStringLiteral("/cache");
    p.localDataDir = root + QStringLiteral("/local/Quillbeam");
    p.configDir = root + QStringLiteral("/config");
    p.prefsFile = root + QStringLiteral("/prefs/preferences.ini");
    return p;
}

namespace {

const QString kName = QStringLiteral("Quillbeam");

QString inOwnFolder(QStandardPaths::StandardLocation generic)
{
    // The generic locations carry no application name, so it is added here.
    return QStandardPaths::writableLocation(generic) + QLatin1Char('/') + kName;
}

} // namespace

void applyAppIdentity()
{
    QCoreApplication::setApplicationName(kName);
    QCoreApplication::setOrganizationName(kName);
}

AppPaths AppPaths::standard()
{
    AppPaths p;
    p.tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    p.cacheDir = inOwnFolder(QStandardPaths::GenericCacheLocation);
    p.localDataDir = inOwnFolder(QStandardPaths::GenericDataLocation);
#ifdef Q_OS_WIN
    // Roaming application data\Quillbeam\Quillbeam; the preferences stay in the registry, all but
    // their large values, which are no registry values and stay on this machine.
    p.supportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    p.configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    p.prefsValuesDir = p.localDataDir + QStringLiteral("/preferences-values");
#else
    p.supportDir = inOwnFolder(QStandardPaths::GenericDataLocation);
    p.configDir = inOwnFolder(QStandardPaths::GenericConfigLocation);
    p.prefsFile = p.configDir + QStringLiteral("/preferences.ini");
#endif
    return p;
}

QStringList AppPaths::ownFolders() const
{
    QStringList folders{supportDir, cacheDir, localDataDir, configDir};
    // With the native store there is no preferences file and so no folder to add.
    if (!prefsFile.isEmpty())
        folders << QFileInfo(prefsFile).absolutePath();
    // Outside Windows, standard() gives supportDir and localDataDir the same folder and puts the
    // preferences file in configDir, so both would be listed twice.
    folders.removeDuplicates();
    return folders;
}

EarlierFolders EarlierFolders::standard()
{
    EarlierFolders f;
#ifdef Q_OS_WIN
    // Without the names, the roaming application data folder itself.
    QString roaming = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt ends this location with organisation and application name, both the same here, so
    // Roaming/Quillbeam/Quillbeam becomes Roaming. A path without that ending is kept whole.
    const QString suffix = QLatin1Char('/') + kName + QLatin1Char('/') + kName;
    if (roaming.endsWith(suffix))
        roaming.chop(suffix.size());
    f.supportDir = roaming;
#else
    f.supportDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    f.configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return f;
}

QString AppPaths::mediaDir(const PlatformInfo& platform) const
{
    // isLinux() is neither Android nor Tizen.
    return platform.isLinux() ? cacheDir : tempDir;
}

AppPaths AppPaths::fromEnvironment()
{
    // A variable set to an empty string counts as not set.
    const QString home = qEnvironmentVariable("QUILLBEAM_HOME");
    return home.isEmpty() ? standard() : underHome(home);
}

} // namespace qb
