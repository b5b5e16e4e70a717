#include "transitions/easing.h"
#include "transitions/effects/effects.h"

#include <array>
#include <cmath>
#include <numbers>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

// Depth of the perspective as a fraction of the frame width: the eye is W / 0.8 away.
constexpr double kPerspectiveReach = 0.8;
constexpr double kQuarterTurn = 90.0;
// The layer turned by `degrees` about the vertical line through `anchor`, seen in perspective.
// Returns false when the layer is edge-on and shows nothing.
bool turn(FrameLayer& layer, const QSizeF& size, double degrees, QPointF anchor)
{
    if (size.width() <= 0.0)
        return false;
    return turnInPerspective(layer, TurnAxis::Vertical, degrees, anchor, kPerspectiveReach / size.width());
}

QPointF centre(const QSizeF& size)
{
    return {size.width() / 2, size.height() / 2};
}

void pushTurned(std::vector<FrameLayer>& out, FrameLayer layer, const QSizeF& size, double degrees,
                QPointF anchor)
{
    if (turn(layer, size, degrees, anchor))
        out.push_back(layer);
}

// The outgoing turns away to edge-on, then the incoming turns in from edge-on, over black.
void flip(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const QRectF frame(QPointF(0, 0), in.size);
    out.push_back(fill(Qt::black, frame));
    if (in.t < 0.5) {
        pushTurned(out, picture(Source::Outgoing, in.size), in.size,
                   -Easing::easeIn(2 * in.t) * kQuarterTurn, centre(in.size));
    } else {
        pushTurned(out, picture(Source::Incoming, in.size), in.size,
                   (1.0 - Easing::easeOut(2 * (in.t - 0.5))) * kQuarterTurn, centre(in.size));
    }
}

void flipIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    pushTurned(out, picture(Source::Incoming, in.size), in.size,
               (1.0 - Easing::easeOut(in.t)) * kQuarterTurn, centre(in.size));
}

// The incoming face of the cube: hinged on its left edge, which travels from the right.
void cubeIncoming(const EffectInput& in, std::vector<FrameLayer>& out)
{
    FrameLayer incoming = picture(Source::Incoming, in.size);
    if (turn(incoming, in.size, -in.u * kQuarterTurn, QPointF(0, in.size.height() / 2)))
        out.push_back(moved(incoming, in.size, in.u, 0));
}

// Two faces of a cube turning left: the outgoing hinged on its right edge, the incoming on its
// left edge, the shared edge travelling from the right to the left of the frame.
void cube(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(fill(Qt::black, QRectF(QPointF(0, 0), in.size)));
    FrameLayer outgoing = picture(Source::Outgoing, in.size);
    if (turn(outgoing, in.size, in.x * kQuarterTurn, QPointF(in.size.width(), in.size.height() / 2)))
        out.push_back(moved(outgoing, in.size, -in.x, 0));
    cubeIncoming(in, out);
}

void cubeIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(Source::Outgoing, in.size));
    cubeIncoming(in, out);
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 4> kTurns{{
    {"flip3d", &flip},
    {"_flipIn", &flipIn},
    {"cube3d", &cube},
    {"_cubeIn", &cubeIn},
}};

} // namespace

EffectFn turnEffect(const QString& name)
{
    for (const Named& entry : kTurns) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
