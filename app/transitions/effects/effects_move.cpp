/*
 * Builds transitions by shifting whole pictures by fractions of the frame, driven by in.x and
 * in.u. Each effect appends its layers to out from bottom to top, so the order of the calls
 * decides which picture covers the other. A name lookup in a constant table hands out the effect
 * function.
 */
#include "transitions/effects/effects.h"

#include <array>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr double kShadowWidth = 8.0;
constexpr double kShadowAlpha = 0.25;
constexpr double kParallaxDepth = 0.3;
constexpr double kParallaxShade = 0.45;

// Offsets are fractions of the frame: (a, b) moves a layer by a×W and b×H.
struct Offset {
    double a;
    double b;
};

void place(std::vector<FrameLayer>& out, const EffectInput& in, Source source, Offset offset)
{
    out.push_back(moved(picture(source, in.size), in.size, offset.a, offset.b));
}

// Both pictures travel: at x = 0.25 and u = 0.75 the outgoing sits a quarter frame to the left and
// the incoming begins at 0.75×W, so their edges meet. They stay joined only while x + u is 1.
void push(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {-in.x, 0});
    place(out, in, Source::Incoming, {in.u, 0});
}

void pushUp(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, -in.x});
    place(out, in, Source::Incoming, {0, in.u});
}

void pushDown(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, in.x});
    place(out, in, Source::Incoming, {0, -in.u});
}

void slideOver(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, 0});
    place(out, in, Source::Incoming, {in.u, 0});
}

void slideFromLeft(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, 0});
    place(out, in, Source::Incoming, {-in.u, 0});
}

void slideUp(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, 0});
    place(out, in, Source::Incoming, {0, in.u});
}

void slideDown(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, 0});
    place(out, in, Source::Incoming, {0, -in.u});
}

// The outgoing slides off to the left, uncovering the still incoming; a thin shadow follows
// its right edge.
void uncover(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Incoming, {0, 0});
    place(out, in, Source::Outgoing, {-in.x, 0});
    // The band begins at u×W, which is the outgoing's right edge while x + u is 1; drawn last, it
    // darkens the incoming and weakens as u falls.
    const QRectF band(in.size.width() * in.u, 0, kShadowWidth, in.size.height());
    out.push_back(fill(Qt::black, band, kShadowAlpha * in.u));
}

// Call this after placing the outgoing: the black fill covers the whole frame, and the incoming
// goes on top to stay unshaded.
void parallaxShadeAndIncoming(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(fill(Qt::black, QRectF(QPointF(0, 0), in.size), kParallaxShade * in.x));
    place(out, in, Source::Incoming, {in.u, 0});
}

// The outgoing drifts left at a third of the incoming's speed and darkens under it.
void parallaxSlide(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {-kParallaxDepth * in.x, 0});
    parallaxShadeAndIncoming(in, out);
}

void parallaxIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    place(out, in, Source::Outgoing, {0, 0});
    parallaxShadeAndIncoming(in, out);
}

struct Named {
    const char* name;
    EffectFn fn;
};

// The size must match the entries, since a spare slot would hold a null name and a null function.
constexpr std::array<Named, 10> kMoves{{
    {"push", &push},
    {"slideOver", &slideOver},
    {"slideFromLeft", &slideFromLeft},
    {"slideUp", &slideUp},
    {"slideDown", &slideDown},
    {"pushUp", &pushUp},
    {"pushDown", &pushDown},
    {"uncover", &uncover},
    {"parallaxSlide", &parallaxSlide},
    {"_parallaxIn", &parallaxIn},
}};

} // namespace

EffectFn moveEffect(const QString& name)
{
    for (const Named& move : kMoves) {
        if (name == QLatin1String(move.name))
            return move.fn;
    }
    return nullptr;
}

} // namespace qb::effects
