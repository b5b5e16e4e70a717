/*
 * Merges four off flags into one on/off state. Each setter stores its flag and calls apply(),
 * which recomputes the state and logs and signals only when it flips, while reason() reads the
 * flags afresh on every call.
 */
#include "screen_power.h"

#include "core/platform_info.h"
#include "core/print.h"

namespace qb {

ScreenPower::ScreenPower(const PlatformInfo& platform, QObject* parent)
    : QObject(parent)
    , m_windows(platform.isWindows())
{
}

QString ScreenPower::reason() const
{
    // Order decides when several flags are set: with the display off and the app paused, the
    // answer is the display's.
    if (m_displayOff)
        return m_windows ? QStringLiteral("display") : QStringLiteral("hdmi");
    if (m_windowHidden)
        return QStringLiteral("window");
    if (m_screenOff)
        return QStringLiteral("tv");
    if (m_appPaused)
        return QStringLiteral("app");
    return {};
}

void ScreenPower::start()
{
    if (m_started)
        return;
    m_started = true;
}

void ScreenPower::setScreenOff(bool off, const QString& label)
{
    m_screenOff = off;
    apply(label);
}

void ScreenPower::setAppPaused(bool paused, const QString& label)
{
    m_appPaused = paused;
    apply(label);
}

void ScreenPower::setDisplayOff(bool off, const QString& label)
{
    m_displayOff = off;
    apply(label);
}

void ScreenPower::setWindowHidden(bool hidden, const QString& label)
{
    m_windowHidden = hidden;
    apply(label);
}

void ScreenPower::apply(const QString& label)
{
    const bool on = !(m_screenOff || m_appPaused || m_displayOff || m_windowHidden);
    if (on == m_on)
        return;
    appPrint(on ? QStringLiteral("📺 Screen ON — slideshow wapas (%1)").arg(label)
                : QStringLiteral("🌙 Screen OFF — slideshow band (%1)").arg(label));
    // Stored before the signal, because listeners run inside the emit and may read on() there.
    m_on = on;
    Q_EMIT onChanged(on);
}

} // namespace qb
