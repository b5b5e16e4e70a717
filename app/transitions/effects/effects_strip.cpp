#include "transitions/easing.h"
#include "transitions/effects/effects.h"

#include <algorithm>
#include <array>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr double kSeam = 0.5;

// Six horizontal stripes of the incoming slide in from the left edge, the top one first.
void stripeWipe(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double w = in.size.width();
    const double h = in.size.height();
    out.push_back(picture(Source::Outgoing, in.size));
    constexpr int kStripes = 6;
    for (int i = 0; i < kStripes; ++i) {
        const double s = Easing::seg(in.t, 0.07 * i, 0.65);
        if (s <= 0.0)
            continue;
        const QRectF band(0, i * h / kStripes, w, h / kStripes + kSeam);
        FrameLayer stripe = piece(Source::Incoming, in.size, band);
        stripe.transform = QTransform::fromTranslate(-(1.0 - Easing::easeInOutCubic(s)) * w, 0);
        out.push_back(std::move(stripe));
    }
}

// Bands of the incoming come in from alternating sides (even bands from the left or top, odd
// ones from the right or bottom) and meet in place.
void comb(const EffectInput& in, std::vector<FrameLayer>& out, bool vertical)
{
    const double w = in.size.width();
    const double h = in.size.height();
    const int bands = vertical ? 10 : 8;
    out.push_back(picture(Source::Outgoing, in.size));
    const double travel = (vertical ? h : w) * in.u;
    // At the very start every band is still a whole frame away.
    if (in.u >= 1.0)
        return;
    for (int i = 0; i < bands; ++i) {
        const QRectF band = vertical ? QRectF(i * w / bands, 0, w / bands + kSeam, h)
                                     : QRectF(0, i * h / bands, w, h / bands + kSeam);
        const double d = i % 2 == 1 ? 1.0 : -1.0;
        FrameLayer layer = piece(Source::Incoming, in.size, band);
        layer.transform = vertical ? QTransform::fromTranslate(0, d * travel)
                                   : QTransform::fromTranslate(d * travel, 0);
        out.push_back(std::move(layer));
    }
}

void combHorizontal(const EffectInput& in, std::vector<FrameLayer>& out) { comb(in, out, false); }
void combVertical(const EffectInput& in, std::vector<FrameLayer>& out) { comb(in, out, true); }

// Ten strips of the outgoing darken, topple to the right about their bottom-right corner and
// drop away, the leftmost first, uncovering the incoming.
void domino(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double w = in.size.width();
    const double h = in.size.height();
    constexpr int kStrips = 10;
    out.push_back(picture(Source::Incoming, in.size));
    // Right to left, so that a toppling strip lies on top of its right neighbour.
    for (int n = kStrips - 1; n >= 0; --n) {
        const double s = Easing::seg(in.t, 0.055 * n, 0.45);
        if (s >= 1.0)
            continue;
        const QRectF strip(n * w / kStrips, 0, w / kStrips + kSeam, h);
        const QPointF corner = strip.bottomRight();
        QTransform toppled = QTransform::fromTranslate(-corner.x(), -corner.y());
        toppled *= QTransform().rotate(s * s * 90.0);
        toppled *= QTransform::fromTranslate(corner.x(), corner.y());
        toppled *= QTransform::fromTranslate(0, std::clamp((s - 0.7) / 0.3, 0.0, 1.0) * (4.0 + w / kStrips));

        FrameLayer layer = piece(Source::Outgoing, in.size, strip);
        layer.transform = toppled;
        out.push_back(std::move(layer));
        if (s > 0.0) {
            FrameLayer veil = fill(Qt::black, strip, 0.35 * s);
            veil.transform = toppled;
            out.push_back(std::move(veil));
        }
    }
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 4> kStrips{{
    {"stripeWipe", &stripeWipe},
    {"combHorizontal", &combHorizontal},
    {"combVertical", &combVertical},
    {"domino", &domino},
}};

} // namespace

EffectFn stripEffect(const QString& name)
{
    for (const Named& entry : kStrips) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
