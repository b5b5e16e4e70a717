/*
 * The piece lookup returns null for every name.
 */
#include "transitions/effects.h"

namespace qb::effects {

EffectFn pieceEffect(const QString&)
{
    return nullptr;
}

} // namespace qb::effects
