/*
 * Runs callbacks against real time. Each entry keeps an absolute due time on the monotonic clock,
 * and its single-shot QTimer is only a way to get there: arm() starts it for what remains, and
 * fire() either arms it again or runs the callback. Due times do not consult the wall clock, so
 * changing the system date neither hurries nor delays a timer.
 */
#include "system_clock.h"

#include <QTimer>

#include <algorithm>

namespace qb {

namespace {
// 86,400,000 ms fits the int that QTimer::start() takes, whose limit is about 24.8 days.
constexpr qint64 kMaxSliceMs = 24LL * 60 * 60 * 1000;
}

struct SystemClock::Entry {
    QTimer* timer = nullptr;
    qint64 dueMs = 0;
    qint64 intervalMs = 0;
    std::shared_ptr<std::function<void()>> fn;
};

SystemClock::SystemClock()
{
    m_elapsed.start();
}

SystemClock::~SystemClock() = default; // QTimers are children of this object

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::epochMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::monotonicMs() const
{
    return m_elapsed.elapsed();
}

Clock::TimerId SystemClock::schedule(Duration delay, std::function<void()> fn, Duration interval)
{
    const TimerId id = m_nextId++;
    auto entry = std::make_unique<Entry>();
    entry->timer = new QTimer(this);
    entry->timer->setSingleShot(true);
    entry->timer->setTimerType(Qt::PreciseTimer);
    entry->dueMs = monotonicMs() + std::max<qint64>(0, delay.count());
    entry->intervalMs = std::max<qint64>(0, interval.count());
    entry->fn = std::make_shared<std::function<void()>>(std::move(fn));
    connect(entry->timer, &QTimer::timeout, this, [this, id] { fire(id); });
    m_entries.emplace(id, std::move(entry));
    arm(id);
    return id;
}

void SystemClock::arm(TimerId id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    const qint64 remaining = std::clamp<qint64>(it->second->dueMs - monotonicMs(), 0, kMaxSliceMs);
    it->second->timer->start(static_cast<int>(remaining));
}

void SystemClock::fire(TimerId id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    Entry& e = *it->second;
    if (monotonicMs() < e.dueMs) { // a slice of a long delay ended
        arm(id);
        return;
    }
    auto fn = e.fn; // keeps the callback alive even if it cancels its own timer
    if (e.intervalMs > 0) {
        // Counts from the due time, not from now, so lateness does not add up: due 1000, interval
        // 500, fired at 1007 gives 1500. Fired at 9000, 1500 has passed and the next due time
        // becomes 9500.
        e.dueMs += e.intervalMs;
        if (e.dueMs <= monotonicMs()) // fell behind (machine asleep): do not fire a burst
            e.dueMs = monotonicMs() + e.intervalMs;
        arm(id);
    } else {
        // Deleted later because this timer's timeout signal is still being delivered. The entry
        // goes before the callback runs, so isActive() is already false inside it.
        e.timer->deleteLater();
        m_entries.erase(it);
    }
    (*fn)();
}

void SystemClock::cancel(TimerId id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    it->second->timer->stop();
    it->second->timer->deleteLater();
    m_entries.erase(it);
}

bool SystemClock::isActive(TimerId id) const
{
    return m_entries.count(id) != 0;
}

} // namespace qb
