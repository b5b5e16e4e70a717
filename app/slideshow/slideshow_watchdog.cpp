#include "slideshow_watchdog.h"

#include "app_restarter.h"
#include "bad_media_record.h"
#include "core/print.h"
#include "shell/navigator.h"
#include "shell/shell_state.h"
#include "slide_sequencer.h"
#include "slideshow_session.h"

#include <QPointer>

namespace qb {

SlideshowWatchdog::SlideshowWatchdog(SlideshowSession& session)
    : m_session(session)
    , m_timer(session.clock())
{
}

void SlideshowWatchdog::start()
{
    m_timer.stop();
    m_session.sequencer().markSlideProgress(60);
    m_timer.startPeriodic(kTick, [this] { tick(); });
}

void SlideshowWatchdog::stop()
{
    m_timer.stop();
}

void SlideshowWatchdog::tick()
{
    SlideshowState& s = m_session.state();
    if (!m_session.mounted() || s.replacing)
        return;
    const SlideshowServices& services = m_session.services();
    Clock& clock = m_session.clock();

    // A menu, dialog or sheet left open above the slideshow.
    Navigator& navigator = services.navigator;
    const int routeId = m_session.routeId();
    if (navigator.currentId() != routeId
        && services.shell.lastUserInputAt().msecsTo(clock.now()) > qint64(kForgottenOverlay.count())) {
        appPrint(QStringLiteral("🧹 Closing menu/dialog left open"));
        navigator.closeRoutesAbove(routeId);
        services.shell.markUserActivity();
    }

    const qint64 nowMs = clock.monotonicMs();
    if (s.watchdogStrikes > 0 && s.lastStrikeAtMs && nowMs - *s.lastStrikeAtMs > qint64(kStrikeMemory.count()))
        s.watchdogStrikes = 0;

    const qint64 stuckMs = nowMs - s.lastProgressAtMs;
    if (stuckMs < qint64(s.allowedStallSeconds) * 1000 + qint64(kGrace.count()))
        return;

    ++s.watchdogStrikes;
    s.lastStrikeAtMs = nowMs;
    appPrint(QStringLiteral("🐶 Watchdog: slideshow stuck for ") + QString::number(stuckMs / 1000) + QStringLiteral("s (strike ")
             + QString::number(s.watchdogStrikes) + QStringLiteral(")"));
    if (s.watchdogStrikes > kStrikesBeforeRestart) {
        s.watchdogStrikes = 0;
        // A restart may take the whole view tree, this screen included, down at once.
        const QPointer<SlideshowSession> session(&m_session);
        services.restarter.hardRestartApp(QStringLiteral("watchdog: slideshow stuck"));
        if (!session || !session->mounted())
            return;
    }

    const int count = int(s.slides.size());
    if (count > 0 && s.currentIndex >= 0 && s.currentIndex < count)
        services.badMedia.markBadMedia(PlaylistRecords::url(s.slides[size_t(s.currentIndex)]));
    m_session.sequencer().markSlideProgress(60);
    s.currentIndex = count > 0 ? (s.currentIndex + 1) % count : 0;
    m_session.sequencer().scheduleNextSlide();
}

} // namespace qb
