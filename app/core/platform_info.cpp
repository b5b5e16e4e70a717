/*
 * Tells which platform the player runs on, using the facts a PlatformProbe supplies: system()
 * reads them from the machine, pretend() fixes all but the executable path. The constructor reads
 * the name once, while the Tizen check waits for the first question that needs it. isLinux,
 * isDesktop and platformName build on that check. Exceptions from the probe are caught here and
 * become "unknown", no sign of Tizen or an empty path.
 */
#include "platform_info.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

namespace qb {

namespace {

const QString kUnknownOs = QStringLiteral("unknown");
const QString kTizenEnvVar = QStringLiteral("TIZEN_API_VERSION");
const QString kTizenReleaseFile = QStringLiteral("/etc/tizen-release");

QString buildOsName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_ANDROID)
    return QStringLiteral("android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("ios");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return kUnknownOs;
#endif
}

QString applicationExecutable()
{
    // Qt needs the application object to find this path, so before it exists the answer is empty.
    if (!QCoreApplication::instance())
        return {};
    return QCoreApplication::applicationFilePath();
}

QString normalizedOsName(const PlatformProbe& probe)
{
    // Calling an empty std::function throws std::bad_function_call, so a probe without osName also
    // ends in the catch below.
    try {
        const QString name = probe.osName().trimmed().toLower();
        return name.isEmpty() ? kUnknownOs : name;
    } catch (...) {
        return kUnknownOs; // a runtime that cannot name itself is "unknown", the documented answer
    }
}

} // namespace

PlatformProbe PlatformProbe::system()
{
    PlatformProbe p;
    p.osName = buildOsName;
    p.environmentVariable = [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    };
    p.osVersionText = [] {
        return QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    };
    p.fileExists = [](const QString& path) { return QFileInfo::exists(path); };
    p.executablePath = applicationExecutable;
    return p;
}

PlatformProbe PlatformProbe::pretend(const QString& osName)
{
    PlatformProbe p;
    p.osName = [osName] { return osName; };
    p.environmentVariable = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    p.osVersionText = [] { return QString(); };
    p.fileExists = [](const QString&) { return false; };
    p.executablePath = applicationExecutable;
    return p;
}

// The name is read from m_probe, not from the moved-from parameter; this relies on m_probe being
// declared before m_osName.
PlatformInfo::PlatformInfo(PlatformProbe probe)
    : m_probe(std::move(probe))
    , m_osName(normalizedOsName(m_probe))
{
}

bool PlatformInfo::isTizenOs() const
{
    // Threads that ask together wait for one detection. detectTizen must not call isTizenOs or
    // isLinux, since that would enter the same once_flag again.
    std::call_once(m_tizenOnce, [this] { m_tizenDetected = detectTizen(); });
    return m_tizenDetected;
}

bool PlatformInfo::detectTizen() const
{
    try {
        // Being set is enough: a variable with an empty value still counts as a sign.
        if (m_probe.environmentVariable(kTizenEnvVar).has_value())
            return true;
    } catch (...) {
        // An environment that cannot be read says nothing either way; the other signs still count.
    }

    if (m_osName == QLatin1String("tizen"))
        return true;

    // Version text and release file count only under the name "linux", so a "windows" probe whose
    // version text mentions Tizen is not taken for one.
    if (m_osName == QLatin1String("linux")) {
        try {
            if (m_probe.osVersionText().toLower().contains(QLatin1String("tizen")))
                return true;
            return m_probe.fileExists(kTizenReleaseFile);
        } catch (...) {
            return false; // a Linux that hides its version or files shows no sign of Tizen
        }
    }
    return false;
}

bool PlatformInfo::isAndroid() const
{
    return m_osName == QLatin1String("android");
}

bool PlatformInfo::isWindows() const
{
    return m_osName == QLatin1String("windows");
}

bool PlatformInfo::isMacOS() const
{
    return m_osName == QLatin1String("macos");
}

bool PlatformInfo::isIOS() const
{
    return m_osName == QLatin1String("ios");
}

bool PlatformInfo::isLinux() const
{
    // The name is compared first, so other systems answer without starting the Tizen check.
    return m_osName == QLatin1String("linux") && !isTizenOs();
}

bool PlatformInfo::isDesktop() const
{
    return isWindows() || isMacOS() || isLinux();
}

QString PlatformInfo::platformName() const
{
    // Tizen must come first, since a system named "android" with the Tizen variable set would
    // otherwise be reported as Android.
    if (isTizenOs())
        return QStringLiteral("tizen");
    if (isAndroid())
        return QStringLiteral("android");
    if (isIOS())
        return QStringLiteral("ios");
    if (isWindows())
        return QStringLiteral("windows");
    if (isMacOS())
        return QStringLiteral("mac");
    if (isLinux())
        return QStringLiteral("linux");
    // Reached by names without a branch above: "freebsd" is returned as it stands, and so is
    // "unknown".
    return m_osName;
}

QString PlatformInfo::resolvedExecutable() const
{
    try {
        return m_probe.executablePath();
    } catch (...) {
        return {}; // callers take the empty text for "cannot be determined" and do without it
    }
}

} // namespace qb
