/*
 * The strip lookup returns null for every name.
 */
#include "transitions/effects.h"

namespace qb::effects {

EffectFn stripEffect(const QString&)
{
    return nullptr;
}

} // namespace qb::effects
