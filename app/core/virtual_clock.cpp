/*
 * Simulates time that a caller moves by hand. A monotonic count decides when timers fall due; the
 * wall clock is a second count that moves along with it but can also be set alone. advance() steps
 * both from one due timer to the next and runs the callback, then the event queue, at each stop,
 * so a callback reads its own due time and not the end of the jump.
 */
#include "virtual_clock.h"

#include "off_thread.h"

#include <QCoreApplication>

#include <algorithm>

namespace qb {

VirtualClock::VirtualClock(const QDateTime& start)
    : m_epochMs(start.toMSecsSinceEpoch())
{
}

QDateTime VirtualClock::now() const
{
    if (m_hasZone)
        return QDateTime::fromMSecsSinceEpoch(m_epochMs, m_zone);
    return QDateTime::fromMSecsSinceEpoch(m_epochMs);
}

Clock::TimerId VirtualClock::schedule(Duration delay, std::function<void()> fn, Duration interval)
{
    const TimerId id = m_nextId++;
    m_timers.emplace(id, Timer{m_monoMs + std::max<qint64>(0, delay.count()), m_seq++,
                               std::max<qint64>(0, interval.count()),
                               std::make_shared<std::function<void()>>(std::move(fn))});
    return id;
}

void VirtualClock::cancel(TimerId id)
{
    m_timers.erase(id);
}

bool VirtualClock::isActive(TimerId id) const
{
    return m_timers.count(id) != 0;
}

void VirtualClock::drainEvents()
{
    if (!QCoreApplication::instance())
        return;
    // Repeated because one round can post events or hand out work for the next.
    for (int i = 0; i < 3; ++i) {
        // Work handed to a worker takes no virtual time: it ends, and its result is delivered,
        // before the clock moves on.
        offThreadPool().waitForDone();
        QCoreApplication::sendPostedEvents();
        // Without a running event loop processEvents() leaves deferred deletes pending, so they
        // are sent by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void VirtualClock::advance(Duration d)
{
    const qint64 target = m_monoMs + std::max<qint64>(0, d.count());
    drainEvents();
    for (;;) {
        // Searched afresh at each step, since the last callback may have scheduled or cancelled
        // timers; a new one due by the target still fires in this call.
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.dueMs > target)
                continue;
            if (next == m_timers.end() || it->second.dueMs < next->second.dueMs
                || (it->second.dueMs == next->second.dueMs && it->second.seq < next->second.seq))
                next = it;
        }
        if (next == m_timers.end())
            break;
        const qint64 due = next->second.dueMs;
        // Adds the difference, which keeps any offset made by setWallClock().
        m_epochMs += due - m_monoMs;
        m_monoMs = due;
        auto fn = next->second.fn;
        if (next->second.intervalMs > 0) {
            next->second.dueMs += next->second.intervalMs;
            // A new sequence number puts the repeat behind timers already waiting for the same
            // moment. With delay and interval 10, advance(25) from 0 fires at 10 and 20 and stops
            // at 25.
            next->second.seq = m_seq++;
        } else {
            m_timers.erase(next);
        }
        (*fn)();
        drainEvents();
    }
    m_epochMs += target - m_monoMs;
    m_monoMs = target;
    drainEvents();
}

void VirtualClock::advanceTo(const QDateTime& when)
{
    const qint64 delta = when.toMSecsSinceEpoch() - m_epochMs;
    if (delta > 0)
        advance(Duration(delta));
}

void VirtualClock::setWallClock(const QDateTime& when)
{
    m_epochMs = when.toMSecsSinceEpoch();
}

void VirtualClock::setTimeZone(const QTimeZone& zone)
{
    m_zone = zone;
    m_hasZone = zone.isValid();
}

} // namespace qb
