#include "transitions/easing.h"
#include "transitions/effects/effects.h"

#include <algorithm>
#include <array>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr QRgb kCardBackdrop = 0xFF0C0D10;
// Corner radius of a card as a fraction of the frame's shorter side.
constexpr double kCardCorner = 0.067;
constexpr double kCardSink = 0.08;
constexpr double kCardShade = 0.5;
constexpr double kCardSinkLength = 0.6;
constexpr double kCardRiseStart = 0.25;
constexpr double kCardRiseLength = 0.75;

constexpr QRgb kPageShadow = 0x40000000;
constexpr QRgb kPaper = 0xFFE8E6DF;
constexpr QRgb kPaperEdge = 0x59000000;
constexpr QRgb kFoldShade = 0x1F000000;
constexpr double kShadowReach = 0.03;
constexpr double kShadowMinimum = 4.0;
constexpr double kFoldShadeReach = 0.022;
// Parts of the page narrower than this draw nothing.
constexpr double kVisibleWidth = 0.5;

constexpr double kRoundedFrom = 0.5;
constexpr double kSeam = 0.5;

QRectF frameOf(const QSizeF& size)
{
    return QRectF(QPointF(0, 0), size);
}

// The layer clipped to its rectangle with corners of radius r when r is above half a pixel.
FrameLayer rounded(FrameLayer layer, double r)
{
    if (r > kRoundedFrom) {
        QPainterPath corners;
        corners.addRoundedRect(layer.rect, r, r);
        layer.clip = FrameClip{corners, ClipEdge::Antialiased, RoundedBox{layer.rect, r}};
    }
    return layer;
}

struct CardProgress {
    double sink;    // a: the outgoing sinks back and darkens
    double rise;    // b: the incoming rises into place
    double corner;  // r: the full corner radius
};

CardProgress cardProgress(const EffectInput& in)
{
    return {Easing::easeInOutCubic(Easing::seg(in.t, 0.0, kCardSinkLength)),
            Easing::easeInOutCubic(Easing::seg(in.t, kCardRiseStart, kCardRiseLength)),
            kCardCorner * std::min(in.size.width(), in.size.height())};
}

// The incoming card rises from the bottom edge, growing to full size and losing its corners as
// it lands.
void risingCard(const EffectInput& in, const CardProgress& p, std::vector<FrameLayer>& out)
{
    if (!(p.rise > 0.0))
        return;
    FrameLayer incoming = rounded(picture(Source::Incoming, in.size), p.corner * (1.0 - p.rise));
    incoming.transform = aboutCentre(incoming.rect, 1.0 - kCardSink * (1.0 - p.rise));
    out.push_back(moved(incoming, in.size, 0.0, 1.0 - p.rise));
}

// The outgoing sinks back as a darkening rounded card over a dark backdrop.
void cardStack(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const CardProgress p = cardProgress(in);
    const QRectF frame = frameOf(in.size);
    out.push_back(fill(QColor::fromRgba(kCardBackdrop), frame));
    const QTransform sunk = aboutCentre(frame, 1.0 - kCardSink * p.sink);
    FrameLayer card = rounded(picture(Source::Outgoing, in.size), p.corner * p.sink);
    card.transform = sunk;
    out.push_back(card);
    // The shade has the same corners and scale as the picture, so the two make one card.
    if (p.sink > 0.0) {
        FrameLayer shade = rounded(fill(Qt::black, frame, kCardShade * p.sink), p.corner * p.sink);
        shade.transform = sunk;
        out.push_back(shade);
    }
    risingCard(in, p, out);
}

// Over a still background only the darkening is left of the outgoing's part.
void cardIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const CardProgress p = cardProgress(in);
    out.push_back(picture(Source::Outgoing, in.size));
    if (p.sink > 0.0)
        out.push_back(fill(Qt::black, frameOf(in.size), kCardShade * p.sink));
    risingCard(in, p, out);
}

// The outgoing's halves part from the centre line, uncovering the incoming.
void split(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double w = in.size.width();
    const double h = in.size.height();
    const double shift = in.x * w / 2;
    out.push_back(picture(Source::Incoming, in.size));
    // The left half reaches half a pixel further to hide the seam. A half is left out once no
    // more than that half pixel of it is still in the frame, so nothing of the outgoing is left
    // at the edges when the halves have gone.
    if (w / 2 - shift > 0.0) {
        FrameLayer left = piece(Source::Outgoing, in.size, QRectF(0, 0, w / 2 + kSeam, h));
        left.transform = QTransform::fromTranslate(-shift, 0);
        out.push_back(left);
    }
    if (w / 2 - shift > kSeam) {
        FrameLayer right = piece(Source::Outgoing, in.size, QRectF(w / 2, 0, w / 2, h));
        right.transform = QTransform::fromTranslate(shift, 0);
        out.push_back(right);
    }
}

// The outgoing folds away from the right like a page: the fold travels left while the page's
// back grows to a third of the width and then shrinks with the fold.
void pageTurn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double w = in.size.width();
    const double h = in.size.height();
    const double fold = w * in.u;
    const double back = std::min(w * in.x / 2, w * in.u);
    const double flat = w * in.u - back;

    out.push_back(picture(Source::Incoming, in.size));
    const double shadow = (kShadowReach * w + kShadowMinimum) * in.u;
    if (shadow > 0.0)
        out.push_back(fill(QColor::fromRgba(kPageShadow), QRectF(fold, 0, shadow, h)));
    if (flat > kVisibleWidth)
        out.push_back(piece(Source::Outgoing, in.size, QRectF(0, 0, flat, h)));
    if (back > kVisibleWidth) {
        FrameLayer paper = fill(QColor::fromRgba(kPaper), QRectF(flat, 0, back, h));
        paper.border = FrameBorder{QPen(QColor::fromRgba(kPaperEdge), 1.0), 0.0};
        out.push_back(paper);
        out.push_back(fill(QColor::fromRgba(kFoldShade), QRectF(flat, 0, std::min(kFoldShadeReach * w, back), h)));
    }
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 4> kSheets{{
    {"cardStack", &cardStack},
    {"_cardIn", &cardIn},
    {"split", &split},
    {"pageTurn", &pageTurn},
}};

} // namespace

EffectFn sheetEffect(const QString& name)
{
    for (const Named& entry : kSheets) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
