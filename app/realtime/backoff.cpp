#include "backoff.h"

#include "random_source.h"

#include <algorithm>

namespace qb {

Duration backoffDelay(int step, Duration min, Duration max, RandomSource& random)
{
    const int capped = std::clamp(step, 0, 31);
    const qint64 minMs = min.count();
    const qint64 maxMs = max.count();
    // min × 2^31 stays far inside 64 bits for any delay in milliseconds a day long.
    const qint64 spread = std::min(maxMs, minMs * (qint64(1) << capped));
    return Duration(std::min(maxMs, minMs + random.between(0, spread)));
}

} // namespace qb
