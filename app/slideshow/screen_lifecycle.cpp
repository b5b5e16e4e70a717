#include "screen_lifecycle.h"

#include "core/async_wait.h"
#include "core/print.h"
#include "image_slides.h"
#include "media/media_lookup.h"
#include "menu_handler.h"
#include "monitoring/screen_power.h"
#include "net/connectivity.h"
#include "net/http_access.h"
#include "player_slides.h"
#include "shell/navigator.h"
#include "slide_sequencer.h"
#include "slideshow_session.h"
#include "slideshow_watchdog.h"
#include "transitions/transition_controller.h"

#include <QGuiApplication>
#include <QPointer>

#include <exception>

namespace qb {

namespace {

void call(const SlideshowHooks::Step& step, SlideshowSession& session)
{
    if (step)
        step(session);
}

QCoro::Task<> logFailure(QCoro::Task<> task, QString prefix)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        appPrint(prefix + QString::fromUtf8(e.what()));
    } catch (...) {
        appPrint(prefix + QStringLiteral("unknown error"));
    }
}

} // namespace

ScreenLifecycle::ScreenLifecycle(SlideshowSession& session)
    : m_session(session)
    , m_remoteAutoRefreshTimer(session.clock())
    , m_fullScreenTimer(session.clock())
    , m_firstFetchTimer(session.clock())
    , m_immediateCheckTimer(session.clock())
    , m_scheduleCheckTimer(session.clock())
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
    SlideshowState& s = m_session.state();
    const SlideshowServices& services = m_session.services();
    const SlideshowHooks& hooks = services.hooks;

    // 1. The keys go to this screen once it is drawn.
    m_session.afterNextFrame([this] { m_session.requestFocus(); });
    // 2. Application lifecycle.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycleConnection = QObject::connect(app, &QGuiApplication::applicationStateChanged, &m_session,
                                                 [this](Qt::ApplicationState state) { onAppLifecycle(state); });
    }
    // 3. Display power, now and on every change.
    m_powerConnection = QObject::connect(&services.screenPower, &ScreenPower::onChanged, &m_session,
                                         [this] { onScreenPower(); });
    m_session.afterNextFrame([this] { onScreenPower(); });
    // 4, 5.
    services.process.activePairingCode = s.pairingCode;
    if (s.initialLastEndTime) {
        s.lastEndTime = s.initialLastEndTime;
        appPrint(QStringLiteral("DEBUG: lastEndTime set from initialLastEndTime: ")
                 + SlideshowSession::logTime(*s.initialLastEndTime));
    }
    // 6 – 9.
    call(hooks.startPairedServices, m_session);
    if (services.process.socketAutoRefreshMinutes > 0)
        startRemoteAutoRefresh(services.process.socketAutoRefreshMinutes);
    call(hooks.startUpdaterAndSetup, m_session);
    call(hooks.loadCounterQueue, m_session);
    // 10 – 12.
    s.currentIndex = 0;
    s.scheduledMode = false;
    s.scheduleListShown = false;
    call(hooks.startStatusCheck, m_session);
    // 13, 14.
    listenForInternetChanges();
    noteOfflineAtStart();
    // 15.
    int degrees = s.orientationDegrees;
    if (services.process.orientationOverride) {
        degrees = *services.process.orientationOverride;
        s.manualOrientation = true;
    }
    applyOrientation(degrees);
    // 17.
    m_session.afterNextFrame([this] {
        m_fullScreenTimer.start(kFullScreenDelay, [this] {
            if (m_session.mounted())
                call(m_session.services().hooks.forceFullScreen, m_session);
        });
    });
    // 18.
    call(hooks.startApiRefreshTimer, m_session);
    m_session.watchdog().start();
    // 19.
    m_firstFetchTimer.start(kFirstFetchDelay, [this] {
        if (m_session.mounted() && !m_session.state().scheduledMode)
            call(m_session.services().hooks.fetchLatestSlides, m_session);
    });
    // 20, 21.
    appPrint(QStringLiteral("DEBUG: Starting normal slideshow immediately."));
    m_immediateCheckTimer.start(kImmediateCheckDelay, [this] { immediateScheduleCheck(); });
    m_scheduleCheckTimer.start(kSecondScheduleCheck, [this] {
        if (!m_session.mounted() || m_session.state().replacing)
            return;
        appPrint(QStringLiteral("DEBUG: Checking schedule after 3-second delay."));
        laterScheduleCheck();
    });
    // 22 – 24.
    call(hooks.attachSocketHandler, m_session);
    m_session.afterNextFrame([this] {
        logFailure(m_session.media().calculateCacheUsage(), QStringLiteral("⚠️ Cache usage calc failed: "));
    });
    call(hooks.loadMenuConfig, m_session);
}

QCoro::Task<> ScreenLifecycle::noteOfflineAtStart()
{
    const StaleGuard guard = m_session.screenGuard();
    bool offline = false;
    try {
        offline = co_await m_session.services().http.isDeviceOffline();
    } catch (...) {
        offline = false;
    }
    if (offline && !guard.isStale())
        m_session.state().wentOffline = true;
}

QCoro::Task<> ScreenLifecycle::immediateScheduleCheck()
{
    if (!m_session.mounted())
        co_return;
    appPrint(QStringLiteral("🔍 Performing immediate schedule check..."));
    const StaleGuard guard = m_session.screenGuard();
    const auto& check = m_session.services().hooks.fetchAndHandleSchedule;
    if (check) {
        try {
            co_await withTimeout(m_session.clock(), check(m_session), kScheduleCheckLimit);
        } catch (...) {
            // A failed or slow schedule check leaves the normal slideshow to start.
        }
    }
    if (guard.isStale())
        co_return;
    if (m_session.state().scheduledMode) {
        appPrint(QStringLiteral("✅ Schedule mode activated. Skipping normal slideshow."));
    } else {
        appPrint(QStringLiteral("✅ No schedule found. Starting normal slideshow."));
        m_session.sequencer().startSlideshow();
    }
}

QCoro::Task<> ScreenLifecycle::laterScheduleCheck()
{
    const auto& check = m_session.services().hooks.fetchAndHandleSchedule;
    if (!check)
        co_return;
    try {
        co_await check(m_session);
    } catch (...) {
    }
}

void ScreenLifecycle::startRemoteAutoRefresh(int minutes)
{
    m_remoteAutoRefreshTimer.startPeriodic(std::chrono::minutes(minutes), [this] {
        if (!m_session.mounted() || m_session.state().replacing)
            return;
        if (const auto& refresh = m_session.services().hooks.refreshFromServerAndRestart)
            refresh(m_session, false);
    });
}

// ---- Disposal ----

void ScreenLifecycle::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_session.media().cancelQueuedDownloads();
    call(m_session.services().hooks.detachSocketHandler, m_session);
    m_session.transitionController().stop();
    stopTimers();
    m_session.players().releaseAll();
    m_session.menu().dispose();
    QObject::disconnect(m_powerConnection);
    QObject::disconnect(m_lifecycleConnection);
}

void ScreenLifecycle::stopTimers()
{
    stopListeningForInternetChanges();
    m_session.sequencer().stopSlideTimer();
    m_session.watchdog().stop();
    m_session.imageSlides().cancelLiveDrop();
    m_remoteAutoRefreshTimer.stop();
    m_fullScreenTimer.stop();
    m_firstFetchTimer.stop();
    m_immediateCheckTimer.stop();
    m_scheduleCheckTimer.stop();
    call(m_session.services().hooks.stopOtherTimers, m_session);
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
    const SlideshowState& s = m_session.state();
    const QPointer<SlideshowSession> session(&m_session);
    MenuRequest request;
    request.routeId = m_session.routeId();
    request.onRefresh = [session](bool force) {
        if (session && session->services().hooks.refreshFromServerAndRestart)
            session->services().hooks.refreshFromServerAndRestart(*session, force);
    };
    request.onOrientation = [session](int degrees) {
        if (!session)
            return;
        session->state().manualOrientation = true;
        session->update();
        session->services().process.orientationOverride = degrees;
        session->screen().applyOrientation(degrees);
    };
    request.apiAutorefresh = PlaylistRecords::autorefreshMinutes(s.header);
    request.onAutoRefreshChanged = [session] {
        if (!session)
            return;
        session->update();
        call(session->services().hooks.startApiRefreshTimer, *session);
    };
    request.onAutoStartChanged = [session] {
        if (session)
            session->update();
    };
    request.pairingCode = s.pairingCode;
    m_session.menu().showMenu(request);
}

void ScreenLifecycle::applyOrientation(int degrees)
{
    m_session.state().orientation = degrees;
    m_session.update();
    appPrint(QStringLiteral("UI Orientation changed to ") + QString::number(degrees) + QStringLiteral("°"));
}

// ---- Stand-by ----

void ScreenLifecycle::onScreenPower()
{
    if (!m_session.mounted() || m_session.services().screenPower.on())
        return;
    if (!beginReplace())
        return;
    m_session.state().trackingPaused = true;
    appPrint(QStringLiteral("🌙 TV standby: slideshow band — koi video / download / ginti nahi, screen on hote hi wapas"));
    haltForStandby();
    // Replacing the route ends this screen: nothing may follow it here.
    Navigator& navigator = m_session.services().navigator;
    const int routeId = m_session.routeId();
    navigator.closeRoutesAbove(routeId);
    navigator.replace(routeId, QStringLiteral("StandbyScreen"));
}

bool ScreenLifecycle::beginReplace()
{
    SlideshowState& s = m_session.state();
    if (s.replacing || !m_session.mounted())
        return false;
    s.replacing = true;
    m_session.watchdog().stop();
    s.slideGeneration.advance();
    stopListeningForInternetChanges();
    call(m_session.services().hooks.stopOtherTimers, m_session);
    return true;
}

void ScreenLifecycle::haltForStandby()
{
    SlideshowState& s = m_session.state();
    const SlideshowHooks& hooks = m_session.services().hooks;
    s.slideGeneration.advance();
    // Every timer stops (the counter flush among them); the plays counted so far go out once.
    stopTimers();
    if (hooks.postOfflineCounterData)
        hooks.postOfflineCounterData(m_session, true);
    m_session.media().cancelQueuedDownloads();
    m_session.players().haltForStandby();
    s.liveDropUrl.reset();
    s.liveUrl.reset();
    s.liveReady = false;
    if (m_session.mounted())
        m_session.update();
    m_session.requestFrame();
}

// ---- Application lifecycle ----

void ScreenLifecycle::onAppLifecycle(Qt::ApplicationState state)
{
    if (!m_session.mounted())
        return;
    SlideshowState& s = m_session.state();
    switch (state) {
    case Qt::ApplicationSuspended:
    case Qt::ApplicationHidden:
        appPrint(QStringLiteral("📴 App is in background or paused. Pausing counter tracking."));
        s.trackingPaused = true;
        break;
    case Qt::ApplicationActive: {
        appPrint(QStringLiteral("🔄 App resumed. Resuming counter tracking."));
        s.trackingPaused = false;
        s.lastEndTime = m_session.appNow();
        appPrint(QStringLiteral("🕒 lastEndTime reset to: ") + SlideshowSession::logTime(*s.lastEndTime));
        if (const auto& post = m_session.services().hooks.postOfflineCounterData)
            post(m_session, true);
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
    m_connectivityConnection = QObject::connect(&m_session.services().connectivity, &Connectivity::changed,
                                                &m_session, [this] { onConnectivityChanged(); });
}

void ScreenLifecycle::stopListeningForInternetChanges()
{
    QObject::disconnect(m_connectivityConnection);
    m_connectivityConnection = {};
}

QCoro::Task<> ScreenLifecycle::onConnectivityChanged()
{
    const StaleGuard guard = m_session.screenGuard();
    std::optional<QStringList> types;
    try {
        types = co_await m_session.services().connectivity.connectionTypes();
    } catch (const std::exception& e) {
        if (!guard.isStale())
            appPrint(QStringLiteral("⚠️ Connectivity listener error: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Nothing after the screen ends or stops listening; a system that cannot tell changes nothing.
    if (guard.isStale() || !m_connectivityConnection || !types)
        co_return;
    if (m_lastConnection == types)
        co_return;
    m_lastConnection = types;

    SlideshowState& s = m_session.state();
    const SlideshowHooks& hooks = m_session.services().hooks;
    if (HttpAccess::hasAnyConnection(*types)) {
        appPrint(QStringLiteral("🌐 Internet Restored! Checking and posting offline data..."));
        if (hooks.postOfflineCounterData)
            hooks.postOfflineCounterData(m_session, true);
        if (s.wentOffline) {
            s.wentOffline = false;
            if (!s.scheduledMode)
                call(hooks.fetchLatestSlides, m_session);
        }
    } else {
        appPrint(QStringLiteral("📴 Internet lost! Switching to offline mode..."));
        s.wentOffline = true;
    }
}

} // namespace qb
