#include "slideshow_session.h"

#include "ad_limits.h"
#include "ad_play_counting.h"
#include "black_player_slides.h"
#include "image_slides.h"
#include "logging_menu_handler.h"
#include "media/media_lookup.h"
#include "net/server_clock.h"
#include "network_media_lookup.h"
#include "screen_lifecycle.h"
#include "shell/navigator.h"
#include "slide_sequencer.h"
#include "slideshow_watchdog.h"
#include "transitions/transition_controller.h"

#include <QLocale>
#include <QPointer>

namespace qb {

SlideshowSession::SlideshowSession(const SlideshowServices& services, SlideshowConfig config, int routeId,
                                   QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_routeId(routeId)
    , m_transition(std::make_unique<TransitionController>(services.clock))
    , m_frameFallback(services.clock)
{
    m_state.slides = std::move(config.slides);
    m_state.orientationDegrees = config.orientationDegrees;
    m_state.globalAutorefresh = config.globalAutorefresh;
    m_state.defaultAutorefresh = config.defaultAutorefresh;
    m_state.pairingCode = config.pairingCode;
    m_state.initialLastEndTime = config.initialLastEndTime;
    m_state.lastProgressAtMs = services.clock.monotonicMs();

    m_media = services.makeMediaLookup ? services.makeMediaLookup(m_state.slides) : nullptr;
    if (!m_media)
        m_media = std::make_unique<NetworkMediaLookup>();
    m_menu = services.makeMenuHandler ? services.makeMenuHandler() : nullptr;
    if (!m_menu)
        m_menu = std::make_unique<LoggingMenuHandler>();
    m_ads = std::make_unique<AdLimits>();
    m_counting = std::make_unique<AdPlayCounting>(*m_ads);
    m_sequencer = std::make_unique<SlideSequencer>(*this);
    m_images = std::make_unique<ImageSlides>(*this);
    m_watchdog = std::make_unique<SlideshowWatchdog>(*this);
    m_screen = std::make_unique<ScreenLifecycle>(*this);
    m_players = services.makePlayers ? services.makePlayers(*this) : nullptr;
    if (!m_players)
        m_players = std::make_unique<BlackPlayerSlides>(*this);
}

SlideshowSession::~SlideshowSession()
{
    dispose();
}

void SlideshowSession::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_screen->start();
}

void SlideshowSession::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Pending steps of every slide change become stale at once.
    m_state.slideGeneration.advance();
    m_screen->dispose();
    m_frameFallback.stop();
    m_frameSteps.clear();
}

bool SlideshowSession::mounted() const
{
    return !m_disposed && m_services.navigator.contains(m_routeId);
}

QDateTime SlideshowSession::appNow() const
{
    return m_services.serverClock.appNow();
}

QString SlideshowSession::logTime(const QDateTime& time)
{
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void SlideshowSession::update()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void SlideshowSession::afterNextFrame(std::function<void()> step)
{
    if (m_disposed)
        return;
    m_frameSteps.push_back(std::move(step));
    if (!m_frameFallback.isActive())
        m_frameFallback.start(kFrameFallback, [this] { runFrameSteps(); });
    Q_EMIT frameRequested();
}

void SlideshowSession::frameSwapped()
{
    runFrameSteps();
}

void SlideshowSession::requestFrame()
{
    if (!m_disposed)
        Q_EMIT frameRequested();
}

void SlideshowSession::requestFocus()
{
    if (!m_disposed)
        Q_EMIT focusRequested();
}

void SlideshowSession::runFrameSteps()
{
    m_frameFallback.stop();
    if (!mounted()) {
        // The screen has gone (or is leaving the navigator): its frames are no longer drawn.
        m_frameSteps.clear();
        return;
    }
    if (m_frameSteps.empty())
        return;
    const QPointer<SlideshowSession> self(this);
    std::vector<std::function<void()>> steps;
    steps.swap(m_frameSteps);
    for (auto& step : steps) {
        // A step may end the screen (a replacement); the rest then no longer apply.
        if (!self || !mounted())
            return;
        step();
    }
}

StaleGuard SlideshowSession::slideGuard() const
{
    return StaleGuard(this, &m_state.slideGeneration, [this] { return mounted() && !m_state.replacing; });
}

StaleGuard SlideshowSession::screenGuard() const
{
    return StaleGuard(this, nullptr, [this] { return mounted(); });
}

void SlideshowSession::setPlayCounting(std::unique_ptr<PlayCounting> counting)
{
    if (counting)
        m_counting = std::move(counting);
}

} // namespace qb
