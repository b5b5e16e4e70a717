/*
 * Keeps the id of the last timer scheduled, 0 meaning none; a fired one-shot leaves its id behind,
 * so isActive() also asks the clock.
 */
#include "clock.h"

namespace qb {

void ClockTimer::start(Duration delay, std::function<void()> fn)
{
    stop();
    m_id = m_clock->schedule(delay, std::move(fn));
}

void ClockTimer::startPeriodic(Duration interval, std::function<void()> fn)
{
    stop();
    m_id = m_clock->schedule(interval, std::move(fn), interval);
}

void ClockTimer::stop()
{
    if (m_id != 0) {
        m_clock->cancel(m_id);
        m_id = 0;
    }
}

bool ClockTimer::isActive() const
{
    return m_id != 0 && m_clock->isActive(m_id);
}

} // namespace qb
