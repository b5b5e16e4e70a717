#include "transitions/effects/effects.h"
#include "transitions/effects/shape_paths.h"

#include <array>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

// The heart stays hidden until its scale passes this many pixels per unit.
constexpr double kHeartVisibleScale = 0.2;

// The outgoing, and over it the incoming visible only inside `shape`. Each reveal is one
// incoming layer under one clip path, however many cells the shape has. An empty shape adds
// no incoming layer.
void reveal(const EffectInput& in, std::vector<FrameLayer>& out, QPainterPath shape, ClipEdge edge)
{
    out.push_back(picture(Source::Outgoing, in.size));
    if (shape.isEmpty())
        return;
    FrameLayer incoming = picture(Source::Incoming, in.size);
    incoming.clip = FrameClip{std::move(shape), edge};
    out.push_back(std::move(incoming));
}

void circleReveal(const EffectInput& in, std::vector<FrameLayer>& out)
{
    reveal(in, out, ShapePaths::circle(in.size, in.x), ClipEdge::Antialiased);
}

void checkerboard(const EffectInput& in, std::vector<FrameLayer>& out)
{
    reveal(in, out, ShapePaths::checker(in.size, in.t), ClipEdge::Hard);
}

void randomDissolve(const EffectInput& in, std::vector<FrameLayer>& out)
{
    reveal(in, out, ShapePaths::dissolve(in.size, in.t, in.seed), ClipEdge::Hard);
}

void heartReveal(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double scale = ShapePaths::heartScale(in.size, in.x);
    if (scale <= kHeartVisibleScale) {
        out.push_back(picture(Source::Outgoing, in.size));
        return;
    }
    reveal(in, out, ShapePaths::heart(in.size, scale), ClipEdge::Antialiased);
}

void hexagon(const EffectInput& in, std::vector<FrameLayer>& out)
{
    reveal(in, out, ShapePaths::honeycomb(in.size, in.seed, in.t), ClipEdge::Hard);
}

void spiral(const EffectInput& in, std::vector<FrameLayer>& out)
{
    reveal(in, out, ShapePaths::spiral(in.size, in.t), ClipEdge::Hard);
}

// A vertical band opening from the centre line.
void barnDoors(const EffectInput& in, std::vector<FrameLayer>& out)
{
    QPainterPath band;
    band.addRect(QRectF(in.size.width() / 2 * (1 - in.x), 0, in.size.width() * in.x, in.size.height()));
    reveal(in, out, band, ClipEdge::Antialiased);
}

// A triangle growing from the top-left corner; its long side reaches the bottom-right corner at
// the end.
void diagonalWipe(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double d = in.x * (in.size.width() + in.size.height());
    QPainterPath triangle;
    triangle.moveTo(0, 0);
    triangle.lineTo(d, 0);
    triangle.lineTo(0, d);
    triangle.closeSubpath();
    reveal(in, out, triangle, ClipEdge::Antialiased);
}

// Wipes from an edge and rectangles growing from a corner or the centre.
void growRect(const EffectInput& in, std::vector<FrameLayer>& out)
{
    if (!(in.x > 0.0)) {
        out.push_back(picture(Source::Outgoing, in.size));
        return;
    }
    QPainterPath rect;
    rect.addRect(ShapePaths::growRect(in.name, in.size, in.x));
    reveal(in, out, rect, ClipEdge::Hard);
}

void venetian(const EffectInput& in, std::vector<FrameLayer>& out)
{
    if (!(in.x > 0.0)) {
        out.push_back(picture(Source::Outgoing, in.size));
        return;
    }
    const bool vertical = in.name == QLatin1String("venetianVertical");
    reveal(in, out, ShapePaths::slats(in.size, in.x, vertical), ClipEdge::Hard);
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 18> kShapes{{
    {"circleReveal", &circleReveal},
    {"checkerboard", &checkerboard},
    {"randomDissolve", &randomDissolve},
    {"heartReveal", &heartReveal},
    {"hexagon", &hexagon},
    {"spiral", &spiral},
    {"barnDoors", &barnDoors},
    {"diagonalWipe", &diagonalWipe},
    {"wipeTop", &growRect},
    {"wipeBottom", &growRect},
    {"wipeRight", &growRect},
    {"explodeCenter", &growRect},
    {"explodeTopLeft", &growRect},
    {"explodeTopRight", &growRect},
    {"explodeBottomLeft", &growRect},
    {"explodeBottomRight", &growRect},
    {"venetianVertical", &venetian},
    {"venetianHorizontal", &venetian},
}};

} // namespace

EffectFn shapeEffect(const QString& name)
{
    for (const Named& entry : kShapes) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
