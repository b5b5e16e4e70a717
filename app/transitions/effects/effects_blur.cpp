#include "transitions/effects/effects.h"

#include <algorithm>
#include <array>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

// The strongest blur, in pixels of sigma, reached by a picture fully out of focus.
constexpr double kMaxSigma = 8.0;
constexpr double kMinSigma = 0.01;

FrameLayer blurred(Source source, const QSizeF& size, double focus, double opacity)
{
    FrameLayer layer = picture(source, size);
    layer.blurSigma = std::max(kMaxSigma * focus, kMinSigma);
    layer.opacity = opacity;
    return layer;
}

// The outgoing goes out of focus and fades while the incoming comes into focus over it.
void blurDissolve(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(blurred(Source::Outgoing, in.size, in.x, in.u));
    out.push_back(blurred(Source::Incoming, in.size, in.u, in.x));
}

void blurIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    out.push_back(blurred(Source::Incoming, in.size, in.u, in.x));
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 2> kBlurs{{
    {"blurDissolve", &blurDissolve},
    {"_blurIn", &blurIn},
}};

} // namespace

EffectFn blurEffect(const QString& name)
{
    for (const Named& entry : kBlurs) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
