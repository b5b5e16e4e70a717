/*
 * Keeps the spinner running until tick kTicksPerMinute - 1, then only on multiples of
 * kTicksPerMinute, signalling just the changes.
 */
#include "calm_spinner.h"

namespace qb {

CalmSpinner::CalmSpinner(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_timer(clock)
{
    m_timer.startPeriodic(kTick, [this] { tick(); });
}

void CalmSpinner::tick()
{
    ++m_ticks;
    const bool running = m_ticks < kTicksPerMinute || m_ticks % kTicksPerMinute == 0;
    if (running == m_running)
        return;
    m_running = running;
    Q_EMIT runningChanged();
}

} // namespace qb
