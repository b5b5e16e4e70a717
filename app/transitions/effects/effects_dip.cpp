#include "transitions/easing.h"
#include "transitions/effects/effects.h"

namespace qb::effects {

namespace {

constexpr QRgb kBrandColour = 0xFFF7BB27;
constexpr double kFlashPeak = 0.35;

QColor dipColour(const QString& name)
{
    if (name == QLatin1String("fadeWhite"))
        return Qt::white;
    if (name == QLatin1String("brandDip"))
        return QColor::fromRgba(kBrandColour);
    return Qt::black;
}

// The outgoing fades into a solid colour over the first half, the incoming comes out of it over
// the second half.
void dip(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double t = in.t;
    out.push_back(picture(FrameLayer::Source::Outgoing, in.size));
    const qreal fillOpacity = t < 0.5 ? Easing::easeIn(2 * t) : 1.0;
    out.push_back(fill(dipColour(in.name), QRectF(QPointF(0, 0), in.size), fillOpacity));
    if (t >= 0.5) {
        FrameLayer incoming = picture(FrameLayer::Source::Incoming, in.size);
        incoming.opacity = Easing::easeOut(2 * (t - 0.5));
        out.push_back(incoming);
    }
}

// A white flash peaking at 35 % of the way, where the pictures swap.
void flash(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double t = in.t;
    const QRectF frame(QPointF(0, 0), in.size);
    if (t < kFlashPeak) {
        out.push_back(picture(FrameLayer::Source::Outgoing, in.size));
        out.push_back(fill(Qt::white, frame, Easing::easeInOutCubic(t / kFlashPeak)));
    } else {
        out.push_back(picture(FrameLayer::Source::Incoming, in.size));
        out.push_back(fill(Qt::white, frame,
                           1.0 - Easing::easeInOutCubic((t - kFlashPeak) / (1.0 - kFlashPeak))));
    }
}

} // namespace

EffectFn dipEffect(const QString& name)
{
    if (name == QLatin1String("dipBlack") || name == QLatin1String("fadeWhite")
        || name == QLatin1String("brandDip"))
        return &dip;
    if (name == QLatin1String("flash"))
        return &flash;
    return nullptr;
}

} // namespace qb::effects
