#pragma once

#include "clock.h"

#include <QTimeZone>

#include <map>
#include <memory>

namespace qb {

// Time that only moves when told to. advance() fires every timer that falls due, in the order of
// their due times (equal times in the order they were scheduled), and lets queued events and
// coroutine continuations run after each one, so minutes and days of behaviour run instantly.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(const QDateTime& start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)));

    QDateTime now() const override;
    qint64 epochMs() const override { return m_epochMs; }
    qint64 monotonicMs() const override { return m_monoMs; }
    TimerId schedule(Duration delay, std::function<void()> fn, Duration interval = Duration::zero()) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

    void advance(Duration d);
    // Advances to the given wall-clock time (no-op when it lies in the past).
    void advanceTo(const QDateTime& when);
    // Moves the wall clock without passing monotonic time or firing timers (a clock change).
    void setWallClock(const QDateTime& when);
    // The zone now() reports its date-times in; the process's local zone by default.
    void setTimeZone(const QTimeZone& zone);
    // Runs queued events and continuations without moving time, once the work handed to a worker
    // (core/off_thread.h) has ended.
    static void drainEvents();

    int pendingTimers() const { return static_cast<int>(m_timers.size()); }

private:
    struct Timer {
        qint64 dueMs;
        quint64 seq;
        qint64 intervalMs;
        std::shared_ptr<std::function<void()>> fn;
    };

    qint64 m_monoMs = 0;
    qint64 m_epochMs; // wall clock in ms since the epoch (UTC)
    quint64 m_seq = 0;
    TimerId m_nextId = 1;
    std::map<TimerId, Timer> m_timers;
    bool m_hasZone = false;
    QTimeZone m_zone;
};

} // namespace qb
