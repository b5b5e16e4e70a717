/*
 * Takes the player from the splash to the pairing screen while the home tasks run beside it.
 * startHome resets the navigator and queues the tasks; splashShown then starts the timer whose
 * callback replaces the splash. The tasks are started without being awaited, so one that suspends
 * does not hold up the next.
 */
#include "screen_flow.h"

#include "core/prefs.h"
#include "core/print.h"
#include "navigator.h"

#include <QPointer>

namespace qb {

namespace {
// Runs a hook detached; a hook that throws is logged, never propagated.
QCoro::Task<> runHook(std::function<QCoro::Task<>()> hook, QString what)
{
    // The hook and its name are taken by value, so they live in the coroutine while it is
    // suspended.
    if (!hook)
        co_return;
    try {
        co_await hook();
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ %1 failed: %2").arg(what, QString::fromUtf8(e.what())));
    }
}
} // namespace

ScreenFlow::ScreenFlow(Clock& clock, Navigator& navigator, Prefs& prefs, bool keepOnTopDefault, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_navigator(navigator)
    , m_prefs(prefs)
    , m_keepOnTopDefault(keepOnTopDefault)
    , m_splashTimer(clock)
{
}

void ScreenFlow::startHome()
{
    // Building the home route again must drop the timer of the earlier splash.
    m_splashTimer.stop();
    m_splashRoute = 0;
    m_navigator.resetTo(QStringLiteral("SplashScreen"));
    QMetaObject::invokeMethod(this, &ScreenFlow::runHomeTasks, Qt::QueuedConnection);
}

void ScreenFlow::splashShown(int routeId)
{
    // A second report of the same splash must not restart its timer, and a route already closed
    // gets none.
    if (routeId == m_splashRoute || !m_navigator.contains(routeId))
        return;
    m_splashRoute = routeId;
    m_splashTimer.start(kSplashTime, [this, routeId] {
        if (!m_navigator.contains(routeId)) // no longer mounted
            return;
        m_navigator.replace(routeId, QStringLiteral("PairingScreen"));
    });
}

void ScreenFlow::runHomeTasks()
{
    resumeKeepOnTop();
    runHook(m_hooks.checkForStoreUpdate, QStringLiteral("Store version check"));
    runHook(m_hooks.ensureAutoStartSetup, QStringLiteral("Auto-start setup"));
    runHook(m_hooks.askLocationPermissionOnce, QStringLiteral("Location permission"));
}

QCoro::Task<> ScreenFlow::resumeKeepOnTop()
{
    // A stored choice wins; the default counts only when the key gives no value.
    const bool enabled = m_prefs.getBool(QStringLiteral("keep_on_top_enabled")).value_or(m_keepOnTopDefault);
    if (!enabled)
        co_return;
    appPrint(QStringLiteral("🚀 Keep On Top is enabled — trying to resume..."));
    // Copies: the flow may be gone when the first hook returns.
    const auto enable = m_hooks.enableKeepOnTop;
    const auto healthChecks = m_hooks.startHealthChecksOnBoot;
    co_await runHook(enable, QStringLiteral("Keep on top resume"));
    // Runs even when the resume threw, since runHook has logged that exception and returned
    // normally.
    co_await runHook(healthChecks, QStringLiteral("Keep on top health checks"));
}

} // namespace qb
