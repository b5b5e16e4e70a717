#include "pairing_delays.h"

#include <algorithm>

namespace qb {

Duration PairingDelays::failDelay()
{
    ++m_failureCount;
    // Doubling stops well before it could overflow: the cap is reached at the fifth failure.
    const int doublings = std::min(m_failureCount - 1, 8);
    return std::min(kFirstFailure * (1 << doublings), kMaxFailure);
}

Duration PairingDelays::unpairedDelay(Duration base)
{
    m_failureCount = 0;
    if (!m_waitingSinceMs)
        m_waitingSinceMs = m_clock.monotonicMs();
    if (m_clock.monotonicMs() - *m_waitingSinceMs >= kLongWait.count())
        return kSlowPoll;
    return base;
}

} // namespace qb
