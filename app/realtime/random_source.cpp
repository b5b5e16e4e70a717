#include "random_source.h"

#include <QRandomGenerator>

namespace qb {

qint64 SystemRandom::between(qint64 low, qint64 high)
{
    if (high <= low)
        return low;
    // bounded() takes an exclusive upper end; the span of our ranges never comes near the limit.
    return QRandomGenerator::global()->bounded(low, high + 1);
}

} // namespace qb
