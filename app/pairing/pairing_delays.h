#pragma once

#include "core/clock.h"

#include <optional>

namespace qb {

// The two waits of the pairing flow. Failures back off 10, 20, 40, 80 s and then stay at 120 s;
// a code that is not yet paired is asked about again after a base delay, raised to 15 s once the
// device has been waiting for ten minutes. Waiting resets the failure ladder.
class PairingDelays {
public:
    static constexpr Duration kFirstFailure = std::chrono::seconds(10);
    static constexpr Duration kMaxFailure = std::chrono::seconds(120);
    static constexpr Duration kLongWait = std::chrono::minutes(10);
    static constexpr Duration kSlowPoll = std::chrono::seconds(15);

    explicit PairingDelays(const Clock& clock) : m_clock(clock) {}

    // Counts one failure and answers the delay before the next attempt.
    Duration failDelay();
    // Resets the failures, starts the waiting watch when it does not run yet and answers base, or
    // 15 s once the watch shows ten minutes.
    Duration unpairedDelay(Duration base);
    void resetFailures() { m_failureCount = 0; }

    int failureCount() const { return m_failureCount; }
    bool waiting() const { return m_waitingSinceMs.has_value(); }

private:
    const Clock& m_clock;
    int m_failureCount = 0;
    std::optional<qint64> m_waitingSinceMs; // monotonic; never reset once started
};

} // namespace qb
