/*
 * Derives the zoom's progress from the start time and length that ensure() stores for the current
 * key.
 */
#include "transitions/ken_burns.h"

#include <algorithm>

namespace qb {

Duration KenBurns::zoomDuration(int seconds)
{
    return std::chrono::seconds(std::clamp(seconds, kMinSeconds, kMaxSeconds));
}

void KenBurns::ensure(quint64 key, int seconds, qint64 nowMs)
{
    // Under the same key a changed `seconds` is ignored too.
    if (m_key == key)
        return;
    m_key = key;
    m_startedAtMs = nowMs;
    m_duration = zoomDuration(seconds);
}

double KenBurns::progress(qint64 nowMs) const
{
    if (!m_key)
        return 0.0;
    const double elapsed = double(nowMs - m_startedAtMs);
    // A time before the start gives 0, not a negative.
    return std::clamp(elapsed / double(m_duration.count()), 0.0, 1.0);
}

} // namespace qb
