/*
 * Holds the device's RAM figure with its low-RAM flag, and the time of the last activity, counted
 * from construction until the first mark.
 */
#include "shell_state.h"

#include "core/clock.h"

namespace qb {

ShellState::ShellState(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_lastUserInputAt(clock.now())
{
}

void ShellState::setMemory(int deviceRamMb, bool lowRamMode)
{
    m_deviceRamMb = deviceRamMb;
    m_lowRamMode = lowRamMode;
}

QDateTime ShellState::markUserActivity()
{
    m_lastUserInputAt = m_clock.now();
    return m_lastUserInputAt;
}

} // namespace qb
