#include "transitions/rounded_interior.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Rows of a corner are taken this many at a time.
constexpr int kBand = 2;
// QPainterPath draws a quarter ellipse as a cubic curve, which strays from the true ellipse by
// less than 0.03 % of the radius; the inside is taken this much smaller to stay clear of it.
constexpr qreal kCurveSlack = 0.001;
constexpr qreal kSlack = 1e-6;

} // namespace

QRegion roundedInterior(const QRectF& rect, qreal rx, qreal ry)
{
    const QRectF r = rect.normalized();
    if (!(r.width() > 0.0 && r.height() > 0.0) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
        return QRegion();
    rx = std::clamp(std::isfinite(rx) ? rx : 0.0, 0.0, r.width() / 2);
    ry = std::clamp(std::isfinite(ry) ? ry : 0.0, 0.0, r.height() / 2);
    if (rx <= 0.0 || ry <= 0.0)
        rx = ry = 0.0;
    const qreal slack = kSlack + kCurveSlack * std::max(rx, ry);
    const qreal left = r.left() + slack;
    const qreal right = r.right() - slack;
    const qreal top = r.top() + slack;
    const qreal bottom = r.bottom() - slack;
    const int firstRow = int(std::ceil(top));
    const int endRow = int(std::floor(bottom));  // rows firstRow .. endRow - 1
    if (endRow <= firstRow)
        return QRegion();
    // The corners' centres: rows between them are as wide as the rectangle.
    const qreal upper = r.top() + ry;
    const qreal lower = r.bottom() - ry;
    const qreal innerLeft = r.left() + rx;
    const qreal innerRight = r.right() - rx;
    QRegion inside;
    const auto addSpan = [&](int y, int height, qreal from, qreal to) {
        const int x0 = int(std::ceil(from));
        const int x1 = int(std::floor(to));
        if (x1 > x0 && height > 0)
            inside += QRect(x0, y, x1 - x0, height);
    };
    // Straight rows: from the first row wholly below the top corners' centres to the last above
    // the bottom ones.
    const int straightTop = std::max(firstRow, int(std::ceil(upper)));
    const int straightEnd = std::min(endRow, int(std::floor(lower)));
    if (straightEnd > straightTop)
        addSpan(straightTop, straightEnd - straightTop, left, right);
    // Corner rows, a band at a time; a band is as wide as the ellipse at its row edge farthest
    // from the corners' centre line.
    const auto cornerBand = [&](int y, int height) {
        // How far the band reaches beyond the rows between the centres.
        const qreal distance = std::max({0.0, upper - y, y + height - lower});
        if (distance >= ry - slack)
            return;
        const qreal half = rx * std::sqrt(std::max(0.0, 1.0 - (distance / ry) * (distance / ry)));
        addSpan(y, height, std::max(left, innerLeft - half + slack), std::min(right, innerRight + half - slack));
    };
    for (int y = firstRow; y < std::min(straightTop, endRow); y += kBand) {
        const int end = std::min({y + kBand, straightTop, endRow});
        cornerBand(y, end - y);
    }
    for (int y = std::max(straightEnd, firstRow); y < endRow; y += kBand) {
        const int end = std::min(y + kBand, endRow);
        cornerBand(y, end - y);
    }
    return inside;
}

} // namespace qb
