#include "transitions/effects/effects.h"

#include <array>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr double kZoomStart = 0.55;
constexpr double kCrossZoomOutGrowth = 0.15;
constexpr double kCrossZoomInStart = 0.9;

// A full-size picture scaled by `scale` about the frame's centre.
FrameLayer scaled(Source source, const QSizeF& size, double scale)
{
    FrameLayer layer = picture(source, size);
    const QPointF centre(size.width() / 2, size.height() / 2);
    layer.transform = QTransform::fromTranslate(-centre.x(), -centre.y())
                      * QTransform::fromScale(scale, scale)
                      * QTransform::fromTranslate(centre.x(), centre.y());
    return layer;
}

// The incoming grows from 90 % to full size while it fades in.
FrameLayer growingIncoming(const EffectInput& in)
{
    const double scale = kCrossZoomInStart + (1.0 - kCrossZoomInStart) * in.x;
    FrameLayer incoming = scaled(Source::Incoming, in.size, scale);
    incoming.opacity = in.x;
    return incoming;
}

// The incoming grows out of the middle of the still outgoing, fading in as it comes.
void zoom(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    FrameLayer incoming = scaled(Source::Incoming, in.size, kZoomStart + (1.0 - kZoomStart) * in.x);
    incoming.opacity = in.x;
    out.push_back(incoming);
}

// The outgoing keeps zooming towards the viewer, unfaded, while the incoming settles over it.
void crossZoom(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(scaled(Source::Outgoing, in.size, 1.0 + kCrossZoomOutGrowth * in.x));
    out.push_back(growingIncoming(in));
}

void crossZoomIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    out.push_back(growingIncoming(in));
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 3> kZooms{{
    {"zoom", &zoom},
    {"crossZoom", &crossZoom},
    {"_crossZoomIn", &crossZoomIn},
}};

} // namespace

EffectFn zoomEffect(const QString& name)
{
    for (const Named& entry : kZooms) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
