/*
 * The shape lookup returns null for every name.
 */
#include "transitions/effects.h"

namespace qb::effects {

EffectFn shapeEffect(const QString&)
{
    return nullptr;
}

} // namespace qb::effects
