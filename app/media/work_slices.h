#pragma once

#include "core/clock.h"

#include <coroutine>

namespace qb {

// Long work on the UI thread in slices: a walk over many items counts them, and once a slice has
// had `items` of them or `time` of work it gives the event loop a turn (co_await nextTurn(clock))
// before it goes on, so that no walk holds up the screen however long its list.
class WorkSlices {
public:
    static constexpr int kItems = 256;
    static constexpr Duration kTime = std::chrono::milliseconds(8);

    explicit WorkSlices(Clock& clock, int items = kItems, Duration time = kTime)
        : m_clock(clock)
        , m_items(items)
        , m_time(time)
        , m_startMs(clock.monotonicMs())
    {
    }

    // Counts one item; true when the slice is spent and the walk should yield before it (the item
    // then opens the next slice).
    bool spent()
    {
        if (m_count < m_items && m_clock.monotonicMs() - m_startMs < m_time.count()) {
            ++m_count;
            return false;
        }
        m_count = 1;
        return true;
    }

    // Starts the next slice's time (after the turn).
    void next() { m_startMs = m_clock.monotonicMs(); }

private:
    Clock& m_clock;
    int m_items;
    Duration m_time;
    qint64 m_startMs;
    int m_count = 0;
};

// co_await nextTurn(clock): resumes once the event loop has had a turn (a zero-delay timer of the
// clock), on the UI thread.
struct NextTurn {
    Clock* clock;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        clock->schedule(Duration::zero(), [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

inline NextTurn nextTurn(Clock& clock)
{
    return NextTurn{&clock};
}

} // namespace qb
