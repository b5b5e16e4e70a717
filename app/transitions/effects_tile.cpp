/*
 * The tile lookup returns null for every name.
 */
#include "transitions/effects.h"

namespace qb::effects {

EffectFn tileEffect(const QString&)
{
    return nullptr;
}

} // namespace qb::effects
