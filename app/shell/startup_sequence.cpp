/*
 * Runs the start-up as one coroutine in which later steps read what earlier ones stored. After the
 * single-instance check it awaits the wake lock and the memory detection, loads the cached texts
 * and settings, and only then starts the UI and the background services. Empty hooks are skipped,
 * and an exception from the wake lock or media engine hook is logged so that the start goes on.
 */
#include "startup_sequence.h"

#include "core/app_text.h"
#include "core/clock.h"
#include "core/platform_info.h"
#include "core/player_settings.h"
#include "core/prefs.h"
#include "core/print.h"
#include "device_memory.h"
#include "input_tracker.h"
#include "memory_and_input.h"

namespace qb {

namespace {
const QString kKeepOnTopKey = QStringLiteral("keep_on_top_enabled");

void call(const std::function<void()>& step)
{
    if (step)
        step();
}
} // namespace

StartupSequence::StartupSequence(StartupServices services, StartupHooks hooks)
    : m_s(services)
    , m_hooks(std::move(hooks))
{
}

bool StartupSequence::readKeepOnTopDefault(Prefs& prefs)
{
    const QString error = prefs.errorText();
    if (!error.isEmpty()) {
        // Returns before the write below, so an unreadable store is not written to.
        appPrint(QStringLiteral("⚠️ Prefs not readable at start, Keep on top default ON: ") + error);
        return true;
    }
    // Only an absent key is written, so a stored false survives every start.
    if (!prefs.contains(kKeepOnTopKey))
        prefs.setBool(kKeepOnTopKey, true);
    return prefs.getBool(kKeepOnTopKey).value_or(true);
}

QCoro::Task<bool> StartupSequence::run()
{
    // The run is owned by the composition root for the life of the process; it may use its members
    // across awaits.
    if (m_s.platform.isWindows() && m_hooks.acquireSingleInstance && !m_hooks.acquireSingleInstance())
        co_return false;

    appPrint(QStringLiteral("🔥 App Started ") + m_s.clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    co_await preventSleep();
    // Must finish before the image cache limits are applied, because they follow from the low-RAM
    // flag set here. When it fails, the log line below shows 0 MB.
    co_await detectDeviceMemory(m_s.androidHost, m_s.shell);
    m_s.texts.loadFromCache();
    m_s.settings.loadFromCache();
    call(m_hooks.declareBackKeyHandling);
    if (m_hooks.applyImageCacheLimits)
        m_hooks.applyImageCacheLimits(m_s.shell);
    appPrint(QStringLiteral("🧠 RAM %1 MB%2")
                 .arg(m_s.shell.deviceRamMb())
                 .arg(m_s.shell.lowRamMode() ? QStringLiteral(" (low-RAM mode)") : QString()));
    if (!m_s.platform.isTizenOs())
        initMediaEngine();
    call(m_hooks.connectSocket); // no pairing code yet: the real-time connection starts from pairing
    // Read before the UI starts because startUi is handed the value.
    const bool keepOnTopDefault = readKeepOnTopDefault(m_s.prefs);
    if (m_hooks.startUi)
        m_hooks.startUi(keepOnTopDefault);
    if (m_s.platform.isTizenOs())
        call(m_hooks.registerTizenBackGuard);
    startBackgroundServices();
    // The splash is on its way to the screen; what comes now must not hold it up.
    if (m_hooks.afterFirstFrame && m_hooks.whileSplashShows)
        m_hooks.afterFirstFrame(m_hooks.whileSplashShows);
    else
        call(m_hooks.whileSplashShows);
    // Background services are started by now, but the splash work may still be waiting for the
    // first frame.
    co_return true;
}

QCoro::Task<> StartupSequence::preventSleep()
{
    QString error;
    try {
        // Without a hook the error stays empty and no warning is logged. A returned error and a
        // thrown one end in the same message.
        if (m_hooks.enableWakeLock)
            error = co_await m_hooks.enableWakeLock();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty())
        appPrint(QStringLiteral("⚠️ Wakelock not available on %1: %2").arg(m_s.platform.platformName(), error));
    if (m_s.platform.osName() == QLatin1String("windows")) {
        const bool keptAwake = m_hooks.winKeepAwake && m_hooks.winKeepAwake();
        // Registered whether or not the keep-awake call succeeded.
        call(m_hooks.winRegisterCrashRestart);
        // A hook that ran and failed matches neither branch, as it logs its own failure.
        if (keptAwake)
            appPrint(QStringLiteral("🟢 Windows: System/display sleep prevention enabled."));
        else if (!m_hooks.winKeepAwake)
            appPrint(QStringLiteral("⚠️ Windows: no native sleep prevention in this build — the display may sleep"));
    }
}

void StartupSequence::initMediaEngine()
{
    try {
        // Catching here keeps a player without a working media engine on its way to the UI.
        call(m_hooks.initMediaEngine);
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Media engine failed to initialise: ") + QString::fromUtf8(e.what()));
    }
}

void StartupSequence::startBackgroundServices()
{
    // Each starts on its own; none waits for another.
    call(m_hooks.startClockSync);
    call(m_hooks.startNightlyRestart);
    call(m_hooks.startMediaCleanup);
    call(m_hooks.startAppHeartbeat);
    call(m_hooks.startScreenPower);
    // Activity is marked only from here on; until then the last input time is the one set at
    // construction.
    m_s.inputTracker.install();
}

} // namespace qb
