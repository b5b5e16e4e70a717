#include "app_paths.h"

#include "platform_info.h"

#include <QDir>
#include <QStandardPaths>

namespace qb {

AppPaths AppPaths::underHome(const QString& dir)
{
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

AppPaths AppPaths::standard()
{
    AppPaths p;
    p.supportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    p.tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // The generic location does not depend on the application's name, which is not set yet here.
    p.cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                 + QStringLiteral("/Quillbeam");
    p.localDataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                     + QStringLiteral("/Quillbeam");
    p.configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
#ifndef Q_OS_WIN
    p.prefsFile = p.configDir + QStringLiteral("/preferences.ini");
#endif
    return p;
}

QString AppPaths::mediaDir(const PlatformInfo& platform) const
{
    // isLinux() is neither Android nor Tizen.
    return platform.isLinux() ? cacheDir : tempDir;
}

AppPaths AppPaths::fromEnvironment()
{
    const QString home = qEnvironmentVariable("QUILLBEAM_HOME");
    return home.isEmpty() ? standard() : underHome(home);
}

} // namespace qb
