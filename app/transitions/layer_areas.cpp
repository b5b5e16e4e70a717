#include "transitions/layer_areas.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

constexpr qreal kNowhere = -1.0;
constexpr qreal kNever = 2.0;

// Gradient positions of a mask whose alpha never rises along it (kept, then fading, then
// dropped): up to `wholeTo` it keeps everything (kNowhere when nowhere), from `noneFrom` on
// nothing (kNever when it keeps some of the layer even beyond its end). False for masks of any
// other shape.
bool fadingOut(const QGradientStops& stops, qreal& wholeTo, qreal& noneFrom)
{
    if (stops.isEmpty())
        return false;
    for (qsizetype i = 1; i < stops.size(); ++i) {
        if (stops[i].first < stops[i - 1].first || stops[i].second.alpha() > stops[i - 1].second.alpha())
            return false;
    }
    wholeTo = kNowhere;
    for (const QGradientStop& stop : stops) {
        if (stop.second.alpha() < 255)
            break;
        wholeTo = stop.first;
    }
    noneFrom = kNever;
    for (qsizetype i = stops.size() - 1; i >= 0 && stops[i].second.alpha() == 0; --i)
        noneFrom = stops[i].first;
    return true;
}


// Rows of a circle are taken this many at a time.
constexpr int kCircleBand = 8;

// The pixels of `frame` inside the circle about `centre` of `radius` (by their centres), as
// bands of kCircleBand rows: each band as wide as the circle at the band's row farthest from the
// centre (`outward` false: every pixel taken lies inside) or nearest to it (`outward` true:
// every pixel inside is taken).
QRegion circleBands(QPointF centre, qreal radius, const QRect& frame, bool outward)
{
    QRegion bands;
    if (!(radius > 0.0))
        return bands;
    const int top = std::max(frame.top(), int(std::floor(centre.y() - radius)));
    const int bottom = std::min(frame.bottom(), int(std::ceil(centre.y() + radius)));
    for (int y = top; y <= bottom; y += kCircleBand) {
        const int last = std::min(y + kCircleBand - 1, bottom);
        const qreal dyFirst = y + 0.5 - centre.y();
        const qreal dyLast = last + 0.5 - centre.y();
        qreal dy = outward ? std::min(std::abs(dyFirst), std::abs(dyLast))
                           : std::max(std::abs(dyFirst), std::abs(dyLast));
        if (outward && dyFirst <= 0.0 && dyLast >= 0.0)
            dy = 0.0;
        if (dy >= radius)
            continue;
        const qreal half = std::sqrt(radius * radius - dy * dy);
        const qreal left = centre.x() - half - 0.5;
        const qreal right = centre.x() + half - 0.5;
        const int from = int(outward ? std::floor(left) : std::ceil(left));
        const int to = int(outward ? std::ceil(right) : std::floor(right));
        if (to >= from)
            bands += QRect(from, y, to - from + 1, last - y + 1).intersected(frame);
    }
    return bands;
}

} // namespace

MaskAreas maskAreas(const GradientMask& mask, const QRect& frame)
{
    MaskAreas areas;
    areas.partly = frame;
    qreal wholeTo = 0.0;
    qreal noneFrom = 0.0;
    if (!fadingOut(mask.stops, wholeTo, noneFrom))
        return areas;
    const bool dropsSome = noneFrom < kNever;
    // A pixel counts by its centre; a pixel of margin keeps the colour table QPainter builds for
    // the gradient from deciding differently at the borders.
    constexpr qreal kMargin = 1.0;
    if (mask.kind == GradientMask::Kind::Radial) {
        if (!(mask.radius > 0.0))
            return areas;
        areas.whole = circleBands(mask.center, wholeTo * mask.radius - kMargin, frame, false);
        const QRegion kept = dropsSome ? circleBands(mask.center, noneFrom * mask.radius + kMargin, frame, true)
                                       : QRegion(frame);
        areas.partly = kept.subtracted(areas.whole);
        return areas;
    }
    // Linear masks along a row or a column: kept, fading and dropped bands across the frame.
    const QPointF axis = mask.end - mask.start;
    const bool across = qFuzzyIsNull(axis.y()) && !qFuzzyIsNull(axis.x());
    const bool down = qFuzzyIsNull(axis.x()) && !qFuzzyIsNull(axis.y());
    if (!across && !down)
        return areas;
    const qreal from = across ? mask.start.x() : mask.start.y();
    const qreal length = across ? axis.x() : axis.y();
    // The pixel-centre coordinates kept whole and kept at all, as an interval along the axis.
    const qreal a = from + wholeTo * length;
    const qreal b = from + noneFrom * length;
    const auto band = [&](qreal lo, qreal hi) {
        // Pixels whose centres lie in [lo, hi] along the axis.
        const int first = int(std::ceil(lo - 0.5));
        const int last = int(std::floor(hi - 0.5));
        return across ? QRect(first, frame.top(), last - first + 1, frame.height())
                      : QRect(frame.left(), first, frame.width(), last - first + 1);
    };
    constexpr qreal kFar = 1e7;
    const qreal wholeLo = length > 0 ? -kFar : a + kMargin;
    const qreal wholeHi = length > 0 ? a - kMargin : kFar;
    const qreal partLo = length > 0 ? -kFar : b - kMargin;
    const qreal partHi = length > 0 ? b + kMargin : kFar;
    const QRect whole = wholeTo >= 0.0 ? band(wholeLo, wholeHi).intersected(frame) : QRect();
    areas.whole = whole;
    areas.partly = QRegion(dropsSome ? band(partLo, partHi).intersected(frame) : frame).subtracted(whole);
    return areas;
}


QRect opaqueCover(const FrameLayer& layer, const QRectF& frameRect, const QImage* image)
{
    if (layer.opacity < 1.0 || layer.clip || layer.mask)
        return QRect();
    if (image ? (image->isNull() || image->hasAlphaChannel()) : layer.fill.alpha() != 255)
        return QRect();
    const QRectF rect = layer.rect.isNull() ? frameRect : layer.rect;
    const QTransform& m = layer.transform;
    qreal left = 0;
    qreal right = 0;
    qreal top = 0;
    qreal bottom = 0;
    if (m.type() <= QTransform::TxScale) {
        const QRectF placed = m.mapRect(rect);
        left = placed.left();
        right = placed.right();
        top = placed.top();
        bottom = placed.bottom();
    } else if (m.type() == QTransform::TxProject) {
        for (const QPointF& p : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
            if (!(m.m13() * p.x() + m.m23() * p.y() + m.m33() > 1e-6))
                return QRect();
        }
        const QPointF tl = m.map(rect.topLeft());
        const QPointF tr = m.map(rect.topRight());
        const QPointF bl = m.map(rect.bottomLeft());
        const QPointF br = m.map(rect.bottomRight());
        constexpr qreal kSameLine = 1e-3;
        // Between the two sides that stay upright (or level), and within the two slanted edges.
        constexpr qreal kInset = 1.25;
        if (std::abs(tl.x() - bl.x()) < kSameLine && std::abs(tr.x() - br.x()) < kSameLine) {
            left = std::min(tl.x(), tr.x()) + kInset;
            right = std::max(tl.x(), tr.x()) - kInset;
            top = std::max(std::min(tl.y(), bl.y()), std::min(tr.y(), br.y())) + kInset;
            bottom = std::min(std::max(tl.y(), bl.y()), std::max(tr.y(), br.y())) - kInset;
        } else if (std::abs(tl.y() - tr.y()) < kSameLine && std::abs(bl.y() - br.y()) < kSameLine) {
            top = std::min(tl.y(), bl.y()) + kInset;
            bottom = std::max(tl.y(), bl.y()) - kInset;
            left = std::max(std::min(tl.x(), tr.x()), std::min(bl.x(), br.x())) + kInset;
            right = std::min(std::max(tl.x(), tr.x()), std::max(bl.x(), br.x())) - kInset;
        } else {
            return QRect();
        }
    } else {
        return QRect();
    }
    const QRect whole(QPoint(int(std::ceil(left)), int(std::ceil(top))),
                      QPoint(int(std::floor(right)) - 1, int(std::floor(bottom)) - 1));
    return whole.isValid() ? whole.intersected(frameRect.toAlignedRect()) : QRect();
}

} // namespace qb
