#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"

#include <QObject>

#include <functional>
#include <vector>

namespace qb {

class Navigator;

// The life of one slideshow screen as its parts see it: whether it is still mounted (its route
// is on the navigator and it has not been disposed), whether its replacement has begun, the guards
// that asynchronous steps re-check after each await, and the frames of its view (steps that wait
// for the next drawn frame, focus and redraw requests).
class ScreenScope : public QObject {
    Q_OBJECT

public:
    // Steps that wait for the next drawn frame run after this long when no frame comes.
    static constexpr Duration kFrameFallback = std::chrono::seconds(2);

    ScreenScope(Clock& clock, Navigator& navigator, int routeId, QObject* parent = nullptr);

    int routeId() const { return m_routeId; }
    Clock& clock() const { return m_clock; }

    bool mounted() const;
    bool disposed() const { return m_disposed; }
    bool replacing() const { return m_replacing; }
    // The screen is being replaced: every step stops at its next check.
    void markReplacing() { m_replacing = true; }
    // The screen has ended; frames no longer come.
    void markDisposed();

    // For a step of the screen: stale once the screen is gone or unmounted.
    StaleGuard screenGuard() const;
    // For a step of one change of `generation`: stale once the screen is gone or unmounted, its
    // replacement began, or the generation moved on.
    StaleGuard changeGuard(const Generation& generation) const;

    // Runs step after the view has drawn its next frame (at the latest after kFrameFallback).
    void afterNextFrame(std::function<void()> step);
    // Called by the view after each drawn frame.
    void frameSwapped();
    // Asks the view to draw a frame now.
    void requestFrame();
    // Asks the view to give this screen the keyboard focus.
    void requestFocus();

Q_SIGNALS:
    void focusRequested();
    void frameRequested();

private:
    void runFrameSteps();

    Clock& m_clock;
    Navigator& m_navigator;
    const int m_routeId;
    bool m_disposed = false;
    bool m_replacing = false;
    std::vector<std::function<void()>> m_frameSteps;
    ClockTimer m_frameFallback;
};

} // namespace qb
