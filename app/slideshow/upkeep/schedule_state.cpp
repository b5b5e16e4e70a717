/*
 * Keeps a window as two flags and an optional end, and compares times with that end cut to its
 * whole minute.
 */
#include "schedule_state.h"

namespace qb {

QDateTime ScheduleState::wholeMinute(const QDateTime& t)
{
    QDateTime minute = t;
    minute.setTime(QTime(t.time().hour(), t.time().minute()));
    return minute;
}

bool ScheduleState::endedAt(const QDateTime& now) const
{
    // With no end known, this and runningAt are both false.
    return m_endTime && now >= wholeMinute(*m_endTime);
}

bool ScheduleState::runningAt(const QDateTime& now) const
{
    return m_endTime && now < wholeMinute(*m_endTime);
}

void ScheduleState::enterWindow(const QDateTime& end)
{
    m_endTime = end;
    m_listShown = true;
    m_scheduled = true;
}

void ScheduleState::moveEnd(const QDateTime& end)
{
    m_endTime = end;
}

// The end and listShown stay, so late end events can still be posted.
void ScheduleState::endWindow()
{
    m_scheduled = false;
}

void ScheduleState::leaveWindow()
{
    m_scheduled = false;
    m_listShown = false;
}

void ScheduleState::reset()
{
    *this = ScheduleState{};
}

} // namespace qb
