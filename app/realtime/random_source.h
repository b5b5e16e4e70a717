#pragma once

#include <QtGlobal>

namespace qb {

// Where the real-time channel takes its randomness from (back-off jitter, retry jitter, command
// delays): the system's generator in production, a scripted or seeded one in tests.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly chosen whole number from low to high, both included (low when high < low).
    virtual qint64 between(qint64 low, qint64 high) = 0;
};

// Over QRandomGenerator::global(): jitter, not secrets.
class SystemRandom final : public RandomSource {
public:
    qint64 between(qint64 low, qint64 high) override;
};

} // namespace qb
