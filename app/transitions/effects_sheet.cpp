/*
 * The sheet lookup returns null for every name.
 */
#include "transitions/effects.h"

namespace qb::effects {

EffectFn sheetEffect(const QString&)
{
    return nullptr;
}

} // namespace qb::effects
