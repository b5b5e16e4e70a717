#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace qb {

using Duration = std::chrono::milliseconds;
using namespace std::chrono_literals;

// The one source of time and timers of the player. Production uses SystemClock; tests use
// VirtualClock and move time forward themselves.
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Device local date-time (not corrected by the server clock).
    virtual QDateTime now() const = 0;
    // The same moment as now(), in ms since the epoch (UTC): no date-time is made, so it is cheap
    // where only the instant counts.
    virtual qint64 epochMs() const { return now().toMSecsSinceEpoch(); }
    // Milliseconds on a clock that never jumps; only differences mean something.
    virtual qint64 monotonicMs() const = 0;

    // Runs fn once after delay; with a positive interval, then again every interval until cancelled.
    // The callback runs on the thread that owns the clock (the UI thread).
    virtual TimerId schedule(Duration delay, std::function<void()> fn, Duration interval = Duration::zero()) = 0;
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;
};

// Owns at most one timer of a clock: re-arming cancels the previous one, and so does destruction,
// so a timer never outlives the object it belongs to.
class ClockTimer {
public:
    explicit ClockTimer(Clock& clock) : m_clock(&clock) {}
    ~ClockTimer() { stop(); }
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;

    void start(Duration delay, std::function<void()> fn);
    void startPeriodic(Duration interval, std::function<void()> fn);
    void stop();
    bool isActive() const;
    Clock& clock() const { return *m_clock; }

private:
    Clock* m_clock;
    Clock::TimerId m_id = 0;
};

} // namespace qb
