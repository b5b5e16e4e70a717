/*
 * Checks on a repeating timer whether a slideshow still makes progress, and gets it going again
 * when it does not. Each tick compares the age of the sequencer's progress mark with the time
 * allowed for it, then has the sequencer move on or the application restarted. Strikes are carried
 * from tick to tick and lapse after a quiet spell. A tick does nothing while the screen is
 * unmounted or being replaced.
 */
#include "slideshow_watchdog.h"

#include "app_restarter.h"
#include "core/print.h"
#include "screen_scope.h"
#include "shell/navigator.h"
#include "shell/memory_and_input.h"
#include "slide_sequencer.h"

#include <QPointer>

namespace qb {

SlideshowWatchdog::SlideshowWatchdog(Parts parts)
    : m_parts(parts)
    , m_timer(parts.scope.clock())
{
}

void SlideshowWatchdog::start()
{
    m_timer.stop();
    // Without a fresh mark, the time before the start would count as a stall.
    m_parts.sequencer.markSlideProgress(60);
    m_timer.startPeriodic(kTick, [this] { tick(); });
}

void SlideshowWatchdog::stop()
{
    m_timer.stop();
}

void SlideshowWatchdog::tick()
{
    ScreenScope& scope = m_parts.scope;
    if (!scope.mounted() || scope.replacing())
        return;
    Clock& clock = scope.clock();

    // A menu, dialog or sheet left open above the slideshow.
    Navigator& navigator = m_parts.navigator;
    const int routeId = scope.routeId();
    if (navigator.currentId() != routeId
        && m_parts.shell.lastUserInputAt().msecsTo(clock.now()) > qint64(kForgottenOverlay.count())) {
        appPrint(QStringLiteral("🧹 Closing menu/dialog left open"));
        navigator.closeRoutesAbove(routeId);
        m_parts.shell.markUserActivity();
    }

    const qint64 nowMs = clock.monotonicMs();
    // Counted from the latest strike: a stall found 901 s after it begins again at strike 1, one
    // found at exactly 900 s still adds up.
    if (m_strikes > 0 && m_lastStrikeAtMs && nowMs - *m_lastStrikeAtMs > qint64(kStrikeMemory.count()))
        m_strikes = 0;

    const SlideSequencer::Progress& progress = m_parts.sequencer.progress();
    const qint64 stuckMs = nowMs - progress.atMs;
    // With 60 s allowed, the first strike falls on the first tick at or after 60 + 90 = 150 s
    // without progress.
    if (stuckMs < qint64(progress.allowedSeconds) * 1000 + qint64(kGrace.count()))
        return;

    ++m_strikes;
    m_lastStrikeAtMs = nowMs;
    appPrint(QStringLiteral("🐶 Watchdog: slideshow stuck for ") + QString::number(stuckMs / 1000) + QStringLiteral("s (strike ")
             + QString::number(m_strikes) + QStringLiteral(")"));
    Q_EMIT struck(m_strikes, int(stuckMs / 1000));
    // Strikes 1 and 2 go straight to moving on. The third also asks for a restart, and if that
    // returns with the screen still mounted, the slideshow is moved on as well.
    if (m_strikes > kStrikesBeforeRestart) {
        m_strikes = 0;
        // A restart may take the whole view tree, this screen included, down at once.
        const QPointer<ScreenScope> alive(&scope);
        m_parts.restarter.hardRestartApp(QStringLiteral("watchdog: slideshow stuck"));
        if (!alive || !alive->mounted())
            return;
    }
    m_parts.sequencer.moveOnFromStuckSlide();
}

} // namespace qb
