/*
 * Keeps the memory figures exactly as handed in and the last input time, which starts at
 * construction so that it is never unset.
 */
#include "memory_and_input.h"

#include "core/clock.h"

namespace qb {

MemoryAndInput::MemoryAndInput(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_lastUserInputAt(clock.now())
{
}

void MemoryAndInput::setMemory(int deviceRamMb, bool lowRamMode)
{
    m_deviceRamMb = deviceRamMb;
    m_lowRamMode = lowRamMode;
}

QDateTime MemoryAndInput::markUserActivity()
{
    m_lastUserInputAt = m_clock.now();
    return m_lastUserInputAt;
}

} // namespace qb
