#include "screen_lifecycle.h"

#include "core/async_wait.h"
#include "core/error_text.h"
#include "core/log_time.h"
#include "core/print.h"
#include "media/media_lookup.h"
#include "menu_handler.h"
#include "monitoring/screen_power.h"
#include "net/connectivity.h"
#include "net/http_access.h"
#include "net/server_clock.h"
#include "play_counting.h"
#include "slideshow/players/player_slides.h"
#include "playlist/slideshow_route.h"
#include "slideshow/upkeep/playlist_services.h"
#include "screen_scope.h"
#include "shell/navigator.h"
#include "slide_playlist.h"
#include "slide_sequencer.h"
#include "slide_stage.h"
#include "slideshow_services.h"
#include "slideshow_watchdog.h"
#include "transitions/transition_controller.h"

#include <QGuiApplication>
#include <QPointer>

#include <type_traits>

namespace qb {

namespace {

template <typename... Args>
void call(const std::function<void(Args...)>& step, std::type_identity_t<Args>... args)
{
    if (step)
        step(args...);
}

QCoro::Task<> logFailure(QCoro::Task<> task, QString prefix)
{
    try {
        co_await task;
    } catch (...) {
        appPrint(prefix + currentErrorText());
    }
}

} // namespace

ScreenLifecycle::ScreenLifecycle(Parts parts)
    : m_parts(parts)
    , m_remoteAutoRefreshTimer(parts.scope.clock())
    , m_fullScreenTimer(parts.scope.clock())
    , m_firstFetchTimer(parts.scope.clock())
    , m_immediateCheckTimer(parts.scope.clock())
    , m_scheduleCheckTimer(parts.scope.clock())
{
}

ScreenLifecycle::~ScreenLifecycle()
{
    QObject::disconnect(m_powerConnection);
    QObject::disconnect(m_lifecycleConnection);
    QObject::disconnect(m_connectivityConnection);
}

// ---- Start ----

void ScreenLifecycle::start()
{
    const SlideshowServices& services = m_parts.services;
    const SlideshowHooks& hooks = services.hooks;
    const SlideshowRoute& route = m_parts.route;
    ScreenScope& scope = m_parts.scope;

    // The keys go to this screen once it is drawn.
    scope.afterNextFrame([this] { m_parts.scope.requestFocus(); });
    // The application going to the background and back.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycleConnection = QObject::connect(app, &QGuiApplication::applicationStateChanged, &scope,
                                                 [this](Qt::ApplicationState state) { onAppLifecycle(state); });
    }
    // Display power, now and on every change.
    m_powerConnection = QObject::connect(&services.screenPower, &ScreenPower::onChanged, &scope,
                                         [this] { onScreenPower(); });
    scope.afterNextFrame([this] { onScreenPower(); });
    // This screen's code is the active one; the plays it counts continue from where the screen it
    // replaces stopped.
    services.process.activePairingCode = route.pairingCode;
    if (route.initialLastEndTime) {
        m_parts.counting.setLastEndTime(*route.initialLastEndTime);
        appPrint(QStringLiteral("DEBUG: lastEndTime set from initialLastEndTime: ") + logTime(*route.initialLastEndTime));
    }
    // The services of the code, the remote auto-refresh, texts and the counted plays.
    call(hooks.startPairedServices, route.pairingCode);
    if (services.process.socketAutoRefreshMinutes > 0)
        startRemoteAutoRefresh(services.process.socketAutoRefreshMinutes);
    call(hooks.loadTextsForCode, route.pairingCode);
    m_parts.counting.loadCounterQueue();
    // The list starts from its first slide, in normal mode until a schedule says otherwise.
    m_parts.sequencer.rewind();
    m_parts.sequencer.scheduleState().reset();
    m_parts.playlistServices.startStatusCheck();
    // The network: its changes, and whether it is there now.
    listenForInternetChanges();
    noteOfflineAtStart();
    // The rotation: one fixed by a remote command or the menu wins over the playlist's.
    int degrees = route.orientationDegrees;
    if (services.process.orientationOverride) {
        degrees = *services.process.orientationOverride;
        m_manualOrientation = true;
    }
    applyOrientation(degrees);
    // Full screen again 2 s after the first frame.
    scope.afterNextFrame([this] {
        m_fullScreenTimer.start(kFullScreenDelay, [this] {
            if (m_parts.scope.mounted())
                call(m_parts.services.hooks.forceFullScreen);
        });
    });
    // The playlist poll and the watchdog.
    m_parts.playlistServices.startApiRefreshTimer();
    m_parts.watchdog.start();
    // A fresh playlist 1 s after start.
    m_firstFetchTimer.start(kFirstFetchDelay, [this] {
        if (m_parts.scope.mounted() && !m_parts.sequencer.scheduleState().scheduled())
            m_parts.playlistServices.fetchLatestSlides();
    });
    // The normal list starts at once unless a schedule is found first; the schedule is asked
    // again after 3 s.
    appPrint(QStringLiteral("DEBUG: Starting normal slideshow immediately."));
    m_immediateCheckTimer.start(kImmediateCheckDelay, [this] { immediateScheduleCheck(); });
    m_scheduleCheckTimer.start(kSecondScheduleCheck, [this] {
        if (!m_parts.scope.mounted() || m_parts.scope.replacing())
            return;
        appPrint(QStringLiteral("DEBUG: Checking schedule after 3-second delay."));
        laterScheduleCheck();
    });
    // The real-time channel, the cache's size after the first frame, the menu's configuration.
    call(hooks.attachSocketHandler, route.pairingCode);
    scope.afterNextFrame([this] {
        logFailure(m_parts.media.calculateCacheUsage(), QStringLiteral("⚠️ Cache usage calc failed: "));
    });
    call(hooks.loadMenuConfig, route.pairingCode);
}

QCoro::Task<> ScreenLifecycle::noteOfflineAtStart()
{
    const StaleGuard guard = m_parts.scope.screenGuard();
    bool offline = false;
    try {
        offline = co_await m_parts.services.http.isDeviceOffline();
    } catch (...) {
        // In doubt the device is online: the connectivity listener reports a later loss.
        appPrint(QStringLiteral("⚠️ Offline check at start failed: ") + currentErrorText());
    }
    if (offline && !guard.isStale())
        m_wentOffline = true;
}

QCoro::Task<> ScreenLifecycle::immediateScheduleCheck()
{
    if (!m_parts.scope.mounted())
        co_return;
    appPrint(QStringLiteral("🔍 Performing immediate schedule check..."));
    const StaleGuard guard = m_parts.scope.screenGuard();
    PlaylistServices& playlistServices = m_parts.playlistServices;
    try {
        co_await withTimeout(m_parts.scope.clock(), playlistServices.fetchAndHandleSchedule(), kScheduleCheckLimit);
    } catch (...) {
        // A failed or slow schedule check leaves the normal slideshow to start; the check itself
        // logs what went wrong.
    }
    if (guard.isStale())
        co_return;
    if (m_parts.sequencer.scheduleState().scheduled()) {
        appPrint(QStringLiteral("✅ Schedule mode activated. Skipping normal slideshow."));
    } else {
        appPrint(QStringLiteral("✅ No schedule found. Starting normal slideshow."));
        m_parts.sequencer.startSlideshow();
    }
}

QCoro::Task<> ScreenLifecycle::laterScheduleCheck()
{
    try {
        co_await m_parts.playlistServices.fetchAndHandleSchedule();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Schedule check failed: ") + currentErrorText());
    }
}

void ScreenLifecycle::startRemoteAutoRefresh(int minutes)
{
    m_remoteAutoRefreshTimer.startPeriodic(std::chrono::minutes(minutes), [this] {
        if (!m_parts.scope.mounted() || m_parts.scope.replacing())
            return;
        m_parts.playlistServices.refreshFromServerAndRestart(false);
    });
}

// ---- Disposal ----

void ScreenLifecycle::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_parts.media.cancelQueuedDownloads();
    call(m_parts.services.hooks.detachSocketHandler);
    m_parts.transition.stop();
    stopTimers();
    m_parts.players.releaseAll();
    m_parts.menu.dispose();
    QObject::disconnect(m_powerConnection);
    QObject::disconnect(m_lifecycleConnection);
}

void ScreenLifecycle::stopTimers()
{
    stopListeningForInternetChanges();
    m_parts.sequencer.stopSlideTimer();
    m_parts.watchdog.stop();
    m_parts.stage.cancelLiveDrop();
    m_remoteAutoRefreshTimer.stop();
    m_fullScreenTimer.stop();
    m_firstFetchTimer.stop();
    m_immediateCheckTimer.stop();
    m_scheduleCheckTimer.stop();
    stopOtherTimers();
}

void ScreenLifecycle::stopOtherTimers()
{
    // Status, schedules, polls and the counter flush.
    m_parts.playlistServices.stopTimers();
    m_parts.counting.stopTimers();
}

// ---- Keys, menu, rotation ----

bool ScreenLifecycle::handleKey(int key, bool autoRepeat)
{
    if (autoRepeat)
        return false;
    // Android's centre (23), enter (66) and menu (82) key codes arrive as Enter, Return and Menu.
    switch (key) {
    case Qt::Key_Select:
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Menu:
    case Qt::Key_M:
        showMenu();
        return true;
    default:
        return false;
    }
}

void ScreenLifecycle::showMenu()
{
    // The menu may outlive the screen: its actions then change nothing.
    const QPointer<ScreenScope> alive(&m_parts.scope);
    MenuRequest request;
    request.routeId = m_parts.scope.routeId();
    request.onRefresh = [this, alive](bool force) {
        if (alive && !alive->disposed())
            m_parts.playlistServices.refreshFromServerAndRestart(force);
    };
    request.onOrientation = [this, alive](int degrees) {
        if (!alive || alive->disposed())
            return;
        m_manualOrientation = true;
        m_parts.services.process.orientationOverride = degrees;
        applyOrientation(degrees);
    };
    request.apiAutorefresh = PlaylistRecords::autorefreshMinutes(m_parts.playlist.header());
    request.onAutoRefreshChanged = [this, alive] {
        if (alive && !alive->disposed())
            m_parts.playlistServices.startApiRefreshTimer();
    };
    request.onAutoStartChanged = [] {};
    request.pairingCode = m_parts.route.pairingCode;
    m_parts.menu.showMenu(request);
}

void ScreenLifecycle::applyOrientation(int degrees)
{
    m_parts.stage.setOrientation(degrees);
    appPrint(QStringLiteral("UI Orientation changed to ") + QString::number(degrees) + QStringLiteral("°"));
}

// ---- Stand-by ----

void ScreenLifecycle::onScreenPower()
{
    if (!m_parts.scope.mounted() || m_parts.services.screenPower.on())
        return;
    if (!beginReplace())
        return;
    m_parts.counting.pauseTracking();
    appPrint(QStringLiteral("🌙 TV standby: slideshow band — koi video / download / ginti nahi, screen on hote hi wapas"));
    haltForStandby();
    // Replacing the route ends this screen: nothing may follow it here.
    Navigator& navigator = m_parts.services.navigator;
    const int routeId = m_parts.scope.routeId();
    navigator.closeRoutesAbove(routeId);
    navigator.replace(routeId, QStringLiteral("StandbyScreen"));
}

bool ScreenLifecycle::beginReplace()
{
    ScreenScope& scope = m_parts.scope;
    if (scope.replacing() || !scope.mounted())
        return false;
    scope.markReplacing();
    m_parts.watchdog.stop();
    m_parts.sequencer.retireCurrentChange();
    stopListeningForInternetChanges();
    stopOtherTimers();
    return true;
}

void ScreenLifecycle::haltForStandby()
{
    m_parts.sequencer.retireCurrentChange();
    // Every timer stops (the counter flush among them); the plays counted so far go out once.
    stopTimers();
    m_parts.counting.postOfflineCounterData(true);
    m_parts.media.cancelQueuedDownloads();
    m_parts.players.haltForStandby();
    m_parts.stage.clearLive();
    m_parts.scope.requestFrame();
}

// ---- Application lifecycle ----

void ScreenLifecycle::onAppLifecycle(Qt::ApplicationState state)
{
    if (!m_parts.scope.mounted())
        return;
    PlayCounting& counting = m_parts.counting;
    switch (state) {
    case Qt::ApplicationSuspended:
    case Qt::ApplicationHidden:
        appPrint(QStringLiteral("📴 App is in background or paused. Pausing counter tracking."));
        counting.pauseTracking();
        break;
    case Qt::ApplicationActive: {
        appPrint(QStringLiteral("🔄 App resumed. Resuming counter tracking."));
        counting.resumeTracking();
        const QDateTime now = m_parts.services.serverClock.appNow();
        counting.setLastEndTime(now);
        appPrint(QStringLiteral("🕒 lastEndTime reset to: ") + logTime(now));
        counting.postOfflineCounterData(true);
        break;
    }
    case Qt::ApplicationInactive:
        break;
    }
}

// ---- Connectivity ----

void ScreenLifecycle::listenForInternetChanges()
{
    stopListeningForInternetChanges();
    m_connectivityConnection = QObject::connect(&m_parts.services.connectivity, &Connectivity::changed,
                                                &m_parts.scope, [this] { onConnectivityChanged(); });
}

void ScreenLifecycle::stopListeningForInternetChanges()
{
    QObject::disconnect(m_connectivityConnection);
    m_connectivityConnection = {};
}

QCoro::Task<> ScreenLifecycle::onConnectivityChanged()
{
    const StaleGuard guard = m_parts.scope.screenGuard();
    std::optional<QStringList> types;
    try {
        types = co_await m_parts.services.connectivity.connectionTypes();
    } catch (...) {
        if (!guard.isStale())
            appPrint(QStringLiteral("⚠️ Connectivity listener error: ") + currentErrorText());
        co_return;
    }
    // Nothing after the screen ends or stops listening; a system that cannot tell changes nothing.
    if (guard.isStale() || !m_connectivityConnection || !types)
        co_return;
    if (m_lastConnection == types)
        co_return;
    m_lastConnection = types;

    if (HttpAccess::hasAnyConnection(*types)) {
        appPrint(QStringLiteral("🌐 Internet Restored! Checking and posting offline data..."));
        m_parts.counting.postOfflineCounterData(true);
        if (m_wentOffline) {
            m_wentOffline = false;
            if (!m_parts.sequencer.scheduleState().scheduled())
                m_parts.playlistServices.fetchLatestSlides();
        }
    } else {
        appPrint(QStringLiteral("📴 Internet lost! Switching to offline mode..."));
        m_wentOffline = true;
    }
}

} // namespace qb
