/*
 * The band lookup returns null for every name.
 */
#include "transitions/effects.h"

namespace qb::effects {

EffectFn bandEffect(const QString&)
{
    return nullptr;
}

} // namespace qb::effects
