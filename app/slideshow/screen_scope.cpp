/*
 * Tracks whether one slideshow screen is still alive and runs the steps that wait for its next
 * drawn frame. Steps queued by afterNextFrame run when the view reports a swapped frame or when
 * the fallback timer fires, whichever comes first.
 */
#include "screen_scope.h"

#include "shell/navigator.h"

#include <QPointer>

namespace qb {

ScreenScope::ScreenScope(Clock& clock, Navigator& navigator, int routeId, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_navigator(navigator)
    , m_routeId(routeId)
    , m_frameFallback(clock)
{
}

bool ScreenScope::mounted() const
{
    return !m_disposed && m_navigator.contains(m_routeId);
}

void ScreenScope::markDisposed()
{
    m_disposed = true;
    m_frameFallback.stop();
    m_frameSteps.clear();
}

StaleGuard ScreenScope::screenGuard() const
{
    return StaleGuard(this, nullptr, [this] { return mounted(); });
}

StaleGuard ScreenScope::changeGuard(const Generation& generation) const
{
    return StaleGuard(this, &generation, [this] { return mounted() && !m_replacing; });
}

void ScreenScope::afterNextFrame(std::function<void()> step)
{
    if (m_disposed)
        return;
    m_frameSteps.push_back(std::move(step));
    // The timer counts from the first waiting step; later steps do not restart it, so they cannot
    // delay the earlier ones.
    if (!m_frameFallback.isActive())
        m_frameFallback.start(kFrameFallback, [this] { runFrameSteps(); });
    Q_EMIT frameRequested();
}

void ScreenScope::frameSwapped()
{
    runFrameSteps();
}

void ScreenScope::requestFrame()
{
    if (!m_disposed)
        Q_EMIT frameRequested();
}

void ScreenScope::requestFocus()
{
    if (!m_disposed)
        Q_EMIT focusRequested();
}

void ScreenScope::runFrameSteps()
{
    m_frameFallback.stop();
    if (!mounted()) {
        // The screen has gone (or is leaving the navigator): its frames are no longer drawn.
        m_frameSteps.clear();
        return;
    }
    if (m_frameSteps.empty())
        return;
    const QPointer<ScreenScope> self(this);
    std::vector<std::function<void()>> steps;
    // Taking the queue out first lets a step call afterNextFrame: the new step waits for a later
    // run, and the vector being looped over does not change.
    steps.swap(m_frameSteps);
    for (auto& step : steps) {
        // A step may end the screen (a replacement); the rest then no longer apply.
        if (!self || !mounted())
            return;
        step();
    }
}

} // namespace qb
