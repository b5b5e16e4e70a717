#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace qb {

// What the running system reports. Every member may be replaced, so the Windows, Android and Tizen
// branches of the player can run in tests on any machine. A member may throw or be left empty:
// PlatformInfo treats that as "the system cannot tell".
struct PlatformProbe {
    // Lower-case operating-system identifier ("windows", "linux", "macos", "android", "ios", ...).
    std::function<QString()> osName;
    // The value of an environment variable, std::nullopt when it is not set. Throws when the
    // environment cannot be read.
    std::function<std::optional<QString>(const QString& name)> environmentVariable;
    // Free text naming the operating system and its version.
    std::function<QString()> osVersionText;
    std::function<bool(const QString& path)> fileExists;
    // Full path of the running executable; empty when unknown.
    std::function<QString()> executablePath;

    // The facts of this machine.
    static PlatformProbe system();
    // A sealed-off machine that reports `osName`: an empty environment, an empty version text and
    // no files. The executable path is the real one. PlatformInfo(PlatformProbe::pretend("tizen"))
    // is a Tizen TV, PlatformInfo(PlatformProbe::pretend("windows")) a Windows PC.
    static PlatformProbe pretend(const QString& osName);
};

// The platform facts every branch of the player is decided by. Tizen runs a Linux-like runtime
// and is never treated as desktop Linux. The Tizen check runs once, on first use, and is kept.
class PlatformInfo {
public:
    explicit PlatformInfo(PlatformProbe probe = PlatformProbe::system());

    PlatformInfo(const PlatformInfo&) = delete;
    PlatformInfo& operator=(const PlatformInfo&) = delete;

    // Lower case; "unknown" when the system cannot report it.
    QString osName() const { return m_osName; }

    bool isTizenOs() const;
    bool isAndroid() const;
    bool isWindows() const;
    bool isMacOS() const;
    bool isIOS() const;
    bool isLinux() const;   // Linux and not Tizen
    bool isDesktop() const; // Windows, macOS or isLinux(); never Tizen
    // The short name sent to the server and written to logs: "tizen", "android", "ios",
    // "windows", "mac", "linux", or osName() for anything else.
    QString platformName() const;
    // No device id is read on Tizen: always empty.
    QString tizenDuid() const { return {}; }
    // Full path of the running executable; empty when it cannot be determined.
    QString resolvedExecutable() const;

private:
    bool detectTizen() const;

    PlatformProbe m_probe;
    QString m_osName;
    mutable std::once_flag m_tizenOnce;
    mutable bool m_tizenDetected = false;
};

} // namespace qb
