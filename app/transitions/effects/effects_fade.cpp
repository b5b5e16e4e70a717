/*
 * Draws the incoming over the outgoing and changes nothing but the incoming's opacity, which
 * follows in.x; the lookup returns nullptr for names other than crossfade.
 */
#include "transitions/effects/effects.h"

namespace qb::effects {

// Outgoing; incoming at opacity x.
void crossfade(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(FrameLayer::Source::Outgoing, in.size));
    FrameLayer incoming = picture(FrameLayer::Source::Incoming, in.size);
    incoming.opacity = in.x;
    out.push_back(incoming);
}

EffectFn fadeEffect(const QString& name)
{
    if (name == QLatin1String("crossfade"))
        return &crossfade;
    return nullptr;
}

} // namespace qb::effects
