#include "transitions/effects/effects.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr double kSoftEdge = 0.35;
constexpr double kIrisReach = 0.85;
constexpr double kIrisSolid = 0.6;
constexpr double kIrisMinimum = 0.01;

const QColor kKept(255, 255, 255, 255);
const QColor kDropped(255, 255, 255, 0);

// Gradient stops in order; a stop at the position of the one before it is left out, so the
// gradient never holds two colours at one point (only ever the frame's edge here).
QGradientStops ordered(std::initializer_list<QGradientStop> stops)
{
    QGradientStops result;
    for (const QGradientStop& stop : stops) {
        if (!result.isEmpty() && stop.first <= result.back().first)
            continue;
        result.push_back(stop);
    }
    return result;
}

// The incoming, at full frame size and anchored at the left, shown only left of W×x.
void wipe(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    FrameLayer incoming = picture(Source::Incoming, in.size);
    QPainterPath band;
    band.addRect(QRectF(0, 0, in.size.width() * in.x, in.size.height()));
    incoming.clip = FrameClip{band, ClipEdge::Hard};
    out.push_back(incoming);
}

// A soft edge 0.35 of the width wide travels from the left across the frame, the incoming
// fully shown behind it.
void softWipe(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double s = (1.0 + kSoftEdge) * in.x - kSoftEdge;
    const double a = std::clamp(s, 0.0, 1.0);
    const double b = std::clamp(s + kSoftEdge, 0.0, 1.0);
    out.push_back(picture(Source::Outgoing, in.size));
    if (b <= 0.0)
        return;
    GradientMask mask;
    mask.kind = GradientMask::Kind::Linear;
    mask.start = QPointF(0, 0);
    mask.end = QPointF(in.size.width(), 0);
    mask.stops = ordered({{0.0, kKept}, {a, kKept}, {std::max(a, b), kDropped}, {1.0, kDropped}});
    FrameLayer incoming = picture(Source::Incoming, in.size);
    incoming.mask = mask;
    out.push_back(incoming);
}

// The incoming opens from the centre in a soft-edged circle that ends past the corners.
void softIris(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    if (in.x < kIrisMinimum)
        return;
    const double w = in.size.width();
    const double h = in.size.height();
    GradientMask mask;
    mask.kind = GradientMask::Kind::Radial;
    mask.center = QPointF(w / 2, h / 2);
    mask.radius = kIrisReach * std::sqrt(w * w + h * h) * in.x;
    mask.stops = ordered({{0.0, kKept}, {kIrisSolid, kKept}, {1.0, kDropped}});
    FrameLayer incoming = picture(Source::Incoming, in.size);
    incoming.mask = mask;
    out.push_back(incoming);
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 3> kWipes{{
    {"wipe", &wipe},
    {"softWipe", &softWipe},
    {"softIris", &softIris},
}};

} // namespace

EffectFn wipeEffect(const QString& name)
{
    for (const Named& entry : kWipes) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
