#pragma once

#include "core/clock.h"

namespace qb {

class RandomSource;

// The delay before attempt number `step` (0 for the first retry) with full jitter:
// min(max, min + random(0, min(max, min × 2^step))), the step capped at 31.
Duration backoffDelay(int step, Duration min, Duration max, RandomSource& random);

} // namespace qb
