/*
 * Builds the outlines of growing shapes, in frame coordinates, from a frame size and a progress
 * value. No state is kept between calls: each frame's path is computed afresh, and the seeded
 * patterns restart their generator from the same seed, so a cell keeps its random value
 * throughout. The cell patterns give each cell a start time, clamp its local progress to 0..1,
 * ease it and add the scaled cell to one path. Two shapes take a helper's result: the spiral walks
 * its cells in the order from `spiralOrder`, and `heart` expects a finished scale such as
 * `heartScale` returns.
 */
#include "transitions/effects/shape_paths.h"

#include "transitions/easing.h"
#include "transitions/seeded_random.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qb {

namespace {

// Adjacent cells overlap by half a pixel to hide seams.
constexpr double kSeam = 0.5;

// Slightly more than the half diagonal, so that the full circle passes the corners: for 1920 x
// 1080 the radius ends at about 1123 against a half diagonal of 1101.
constexpr double kCircleReach = 1.02;

constexpr int kCheckerColumns = 8;
constexpr int kCheckerRows = 5;
// Both the delay of the second wave and the duration of each wave, so the two fill 0..1 exactly.
constexpr double kCheckerWave = 0.5;

constexpr int kDissolveColumns = 16;
constexpr int kDissolveRows = 9;
constexpr double kDissolveEnd = 0.9;

constexpr int kHeartPoints = 80;
constexpr double kHeartWidthReach = 0.115;
constexpr double kHeartHeightReach = 0.19;

constexpr double kHexPerLongSide = 17.0;
constexpr double kHexSpread = 0.55;
constexpr double kHexJitter = 0.08;
constexpr double kHexGrowth = 0.37;
constexpr double kHexOverlap = 1.02;

constexpr int kSpiralColumns = 8;
constexpr int kSpiralRows = 5;
// Spread and growth add up to 1, so even the last cell is full by t = 1.
constexpr double kSpiralSpread = 0.72;
constexpr double kSpiralGrowth = 0.28;

constexpr int kSlats = 10;

// Winding fill is needed because neighbouring cells overlap; Qt's default odd-even rule would
// leave the overlaps as holes.
QPainterPath cellPath()
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    return path;
}

// `rect` scaled by `factor` about its centre.
QRectF scaledAbout(const QRectF& rect, double factor)
{
    const QPointF c = rect.center();
    const double w = rect.width() * factor;
    const double h = rect.height() * factor;
    return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

} // namespace

QPainterPath ShapePaths::circle(const QSizeF& size, double progress)
{
    const double w = size.width();
    const double h = size.height();
    const double radius = progress * std::sqrt(w * w + h * h) * kCircleReach / 2;
    QPainterPath path;
    if (radius > 0.0)
        path.addEllipse(QPointF(w / 2, h / 2), radius, radius);
    return path;
}

QPainterPath ShapePaths::checker(const QSizeF& size, double progress)
{
    const double cw = size.width() / kCheckerColumns;
    const double ch = size.height() / kCheckerRows;
    QPainterPath path = cellPath();
    for (int i = 0; i < kCheckerRows; ++i) {
        for (int j = 0; j < kCheckerColumns; ++j) {
            // Cells with an even sum grow during the first half, the others during the second. At
            // progress 0.75 the even ones are full and the odd ones have a linear d of 0.5 before
            // easing.
            const double start = (i + j) % 2 == 0 ? 0.0 : kCheckerWave;
            double d = std::clamp((progress - start) / kCheckerWave, 0.0, 1.0);
            if (d > 0.0 && d < 1.0)
                d = Easing::easeOut(d);
            if (d > 0.0)
                path.addRect(scaledAbout(QRectF(j * cw, i * ch, cw + kSeam, ch + kSeam), d));
        }
    }
    return path;
}

QPainterPath ShapePaths::dissolve(const QSizeF& size, double progress, quint32 seed)
{
    const double cw = size.width() / kDissolveColumns;
    const double ch = size.height() / kDissolveRows;
    SeededRandom random(seed);
    QPainterPath path = cellPath();
    for (int i = 0; i < kDissolveRows; ++i) {
        for (int j = 0; j < kDissolveColumns; ++j) {
            // The draw comes before the test, so each cell gets the same value at any progress
            // and, once shown, stays shown as progress rises. A draw of 0.5 shows its cell from
            // 0.45 on.
            const double r = random.draw();
            if (progress >= kDissolveEnd * r)
                path.addRect(QRectF(j * cw, i * ch, cw + kSeam, ch + kSeam));
        }
    }
    return path;
}

double ShapePaths::heartScale(const QSizeF& size, double x)
{
    // The larger reach wins: 1920 x 1080 gives 220.8 (from the long side) over 205.2. The height
    // term keeps the heart's notch, 3 scales above the frame's centre, at 0.57 of the height or
    // more when x = 1, beyond the top edge.
    const double longSide = std::max(size.width(), size.height());
    return x * std::max(kHeartWidthReach * longSide, kHeartHeightReach * size.height());
}

QPainterPath ShapePaths::heart(const QSizeF& size, double scale)
{
    const double cx = size.width() / 2;
    // Moves the curve down by 2 scales, leaving its notch 3 scales above the frame's centre and
    // its tip 19 below.
    const double cy = size.height() / 2 + 2 * scale;
    QPainterPath path;
    for (int i = 0; i <= kHeartPoints; ++i) {
        const double a = 2 * std::numbers::pi * i / kHeartPoints;
        const double sa = std::sin(a);
        const double px = 16 * sa * sa * sa * scale + cx;
        // Negated because y grows downwards in the frame.
        const double py = -(13 * std::cos(a) - 5 * std::cos(2 * a) - 2 * std::cos(3 * a) - std::cos(4 * a)) * scale + cy;
        if (i == 0)
            path.moveTo(px, py);
        else
            path.lineTo(px, py);
    }
    path.closeSubpath();
    return path;
}

QPainterPath ShapePaths::honeycomb(const QSizeF& size, quint32 seed, double t)
{
    const double w = size.width();
    const double h = size.height();
    // Six-sided cells with a corner at the top: centres are sqrt(3) radii apart in a row, rows 1.5
    // radii apart, and every other row is shifted by half a pitch.
    const double radius = std::max(w, h) / kHexPerLongSide;
    const double pitch = std::sqrt(3.0) * radius;
    const QPointF centre(w / 2, h / 2);
    const double halfDiagonal = std::sqrt(w * w + h * h) / 2;
    QPainterPath path = cellPath();
    // Written as a negation so that a NaN radius also ends here.
    if (!(radius > 0.0))
        return path;
    SeededRandom random(seed);
    // Rows and columns start at -1 and run past the far edges so that partial cells cover the
    // border. The number of columns sets which draw a cell receives, so changing these bounds
    // changes the pattern for a given seed.
    for (int e = -1; e * 1.5 * radius < h + radius; ++e) {
        const double y = e * 1.5 * radius;
        const double shift = e % 2 != 0 ? pitch / 2 : 0.0;  // -1 counts as odd
        for (int g = -1; g * pitch < w + pitch; ++g) {
            const QPointF cell(g * pitch + shift, y);
            // Every cell takes its draw, drawn or not, so the pattern does not depend on t.
            const double r = random.draw();
            const double distance = std::hypot(cell.x() - centre.x(), cell.y() - centre.y());
            const double start = distance / halfDiagonal * kHexSpread + kHexJitter * r;
            double o = std::clamp((t - start) / kHexGrowth, 0.0, 1.0);
            if (o == 0.0)
                continue;
            // Only unfinished cells are eased, and the overshoot is kept here, unlike in `spiral`.
            if (o < 1.0)
                o = Easing::easeOutBack(o);
            const double reach = o * radius * kHexOverlap;
            for (int k = 0; k < 6; ++k) {
                const double a = (30.0 + 60.0 * k) * std::numbers::pi / 180.0;
                const QPointF vertex(cell.x() + reach * std::cos(a), cell.y() + reach * std::sin(a));
                if (k == 0)
                    path.moveTo(vertex);
                else
                    path.lineTo(vertex);
            }
            path.closeSubpath();
        }
    }
    return path;
}

// Walks the grid clockwise in rings from the top-left cell inwards, each cell once, as (column,
// row). For 3 x 3: the top row, down the right side, back along the bottom, up to (0, 1), then (1,
// 1).
std::vector<QPoint> ShapePaths::spiralOrder(int columns, int rows)
{
    std::vector<QPoint> order;
    if (columns <= 0 || rows <= 0)
        return order;
    order.reserve(std::size_t(columns) * std::size_t(rows));
    int left = 0;
    int top = 0;
    int right = columns - 1;
    int bottom = rows - 1;
    while (left <= right && top <= bottom) {
        for (int c = left; c <= right; ++c)
            order.emplace_back(c, top);
        for (int r = top + 1; r <= bottom; ++r)
            order.emplace_back(right, r);
        // A ring one row or one column thick has no way back.
        if (top < bottom) {
            for (int c = right - 1; c >= left; --c)
                order.emplace_back(c, bottom);
        }
        // Stops above the top row, whose corner is already listed; with a single column the
        // right-hand run has covered these cells.
        if (left < right) {
            for (int r = bottom - 1; r > top; --r)
                order.emplace_back(left, r);
        }
        ++left;
        ++top;
        --right;
        --bottom;
    }
    return order;
}

QPainterPath ShapePaths::spiral(const QSizeF& size, double t)
{
    const double cw = size.width() / kSpiralColumns;
    const double ch = size.height() / kSpiralRows;
    const std::vector<QPoint> order = spiralOrder(kSpiralColumns, kSpiralRows);
    const double count = double(order.size());
    QPainterPath path = cellPath();
    for (std::size_t m = 0; m < order.size(); ++m) {
        // With 40 cells the first grows over 0..0.28 and the last over 0.702..0.982.
        double a = std::clamp((t - kSpiralSpread * double(m) / count) / kSpiralGrowth, 0.0, 1.0);
        if (a == 0.0)
            continue;
        if (a < 1.0)
            a = std::min(Easing::easeOutBack(a), 1.0);
        const QRectF cell(order[m].x() * cw, order[m].y() * ch, cw + kSeam, ch + kSeam);
        path.addRect(scaledAbout(cell, a));
    }
    return path;
}

// The named edge or corner stays fixed while the rectangle grows to the full frame at x = 1. Any
// other name falls through to growth from the centre, so a misspelt one raises no error.
QRectF ShapePaths::growRect(const QString& name, const QSizeF& size, double x)
{
    const double w = size.width();
    const double h = size.height();
    auto edges = [](double left, double top, double right, double bottom) {
        return QRectF(QPointF(left, top), QPointF(right, bottom));
    };
    if (name == QLatin1String("wipeTop"))
        return edges(0, 0, w, h * x);
    if (name == QLatin1String("wipeBottom"))
        return edges(0, h * (1 - x), w, h);
    if (name == QLatin1String("wipeRight"))
        return edges(w * (1 - x), 0, w, h);
    if (name == QLatin1String("explodeTopLeft"))
        return edges(0, 0, w * x, h * x);
    if (name == QLatin1String("explodeTopRight"))
        return edges(w * (1 - x), 0, w, h * x);
    if (name == QLatin1String("explodeBottomLeft"))
        return edges(0, h * (1 - x), w * x, h);
    if (name == QLatin1String("explodeBottomRight"))
        return edges(w * (1 - x), h * (1 - x), w, h);
    return edges(w * (1 - x) / 2, h * (1 - x) / 2, w * (1 + x) / 2, h * (1 + x) / 2);
}

// Each strip grows from its own left edge, or top edge when not vertical, so all ten open
// together; at x = 1 each reaches half a pixel into the next.
QPainterPath ShapePaths::slats(const QSizeF& size, double x, bool vertical)
{
    const double w = size.width();
    const double h = size.height();
    QPainterPath path = cellPath();
    for (int i = 0; i < kSlats; ++i) {
        if (vertical)
            path.addRect(QRectF(i * w / kSlats, 0, x * w / kSlats + kSeam, h));
        else
            path.addRect(QRectF(0, i * h / kSlats, w, x * h / kSlats + kSeam));
    }
    return path;
}

} // namespace qb
