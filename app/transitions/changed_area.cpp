#include "transitions/changed_area.h"

#include "transitions/layer_areas.h"

#include <QPainterPath>

#include <algorithm>
#include <iterator>
#include <tuple>
#include <cmath>
#include <optional>

namespace qb {

namespace {

// Pixels around every shape that antialiasing, smooth scaling or rounding may touch.
constexpr int kEdge = 1;
// Below this w a corner of a turned layer is taken to reach behind the eye.
constexpr qreal kNearEye = 1e-6;

QRect outer(const QRectF& rect)
{
    return rect.toAlignedRect().adjusted(-kEdge, -kEdge, kEdge, kEdge);
}

// The pixels wholly inside `rect`, less the antialiased edge.
QRect inner(const QRectF& rect)
{
    const int left = int(std::ceil(rect.left())) + kEdge;
    const int top = int(std::ceil(rect.top())) + kEdge;
    const int right = int(std::floor(rect.right())) - kEdge;
    const int bottom = int(std::floor(rect.bottom())) - kEdge;
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The pixels surely inside both rectangles, or covered by both alike: along a side where the
// two meet exactly, the partly covered pixels are covered the same.
QRect commonInner(const QRectF& a, const QRectF& b)
{
    const auto low = [](qreal p, qreal q) {
        return p == q ? int(std::floor(p)) - kEdge : int(std::ceil(std::max(p, q))) + kEdge;
    };
    const auto high = [](qreal p, qreal q) {
        return p == q ? int(std::ceil(p)) + kEdge : int(std::floor(std::min(p, q))) - kEdge;
    };
    const int left = low(a.left(), b.left());
    const int top = low(a.top(), b.top());
    const int right = high(a.right(), b.right());
    const int bottom = high(a.bottom(), b.bottom());
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The bounds of `rect` placed by `transform` in the frame, or none when a corner of a turned
// layer reaches behind the eye (where the projection has no meaningful bounds).
std::optional<QRectF> placed(const QRectF& rect, const QTransform& transform)
{
    if (transform.type() < QTransform::TxProject)
        return transform.mapRect(rect);
    const QPointF corners[] = {rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()};
    qreal left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    for (const QPointF& c : corners) {
        const qreal w = transform.m13() * c.x() + transform.m23() * c.y() + transform.m33();
        if (!(w > kNearEye))
            return std::nullopt;
        const QPointF p = transform.map(c);
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return std::nullopt;
        left = first ? p.x() : std::min(left, p.x());
        right = first ? p.x() : std::max(right, p.x());
        top = first ? p.y() : std::min(top, p.y());
        bottom = first ? p.y() : std::max(bottom, p.y());
        first = false;
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// How far a blur spreads a layer's pixels: a Gaussian's reach and the rounding of a blur
// computed at a reduced size.
int blurSpread(const FrameLayer& layer)
{
    if (!(layer.blurSigma > 0.0) || !std::isfinite(layer.blurSigma))
        return 0;
    return int(std::ceil(4.0 * layer.blurSigma)) + 8;
}

// The layer's placed rectangle within its clip's bounds, widened by its blur; before its mask.
// None when its placement is not known.
std::optional<QRect> placedBounds(const FrameLayer& layer, const QRect& frame, bool withClip)
{
    const QRectF rect = layer.rect.isNull() ? QRectF(frame) : layer.rect;
    std::optional<QRectF> bounds = placed(rect, layer.transform);
    if (!bounds)
        return std::nullopt;
    if (withClip && layer.clip) {
        const std::optional<QRectF> clip = placed(layer.clip->path.boundingRect(), layer.transform);
        if (!clip)
            return std::nullopt;
        *bounds = bounds->intersected(*clip);
        if (bounds->isEmpty())
            return QRect();
    }
    const int spread = blurSpread(layer);
    return outer(*bounds).adjusted(-spread, -spread, spread, spread) & frame;
}

QRegion keptByMask(const GradientMask& mask, const QRect& frame)
{
    const MaskAreas areas = maskAreas(mask, frame);
    return areas.whole + areas.partly;
}

bool sameBox(const std::optional<RoundedBox>& a, const std::optional<RoundedBox>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->rect == b->rect && a->radius == b->radius);
}

bool sameClip(const std::optional<FrameClip>& a, const std::optional<FrameClip>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->edge == b->edge && a->path == b->path && sameBox(a->box, b->box));
}

bool sameMask(const std::optional<GradientMask>& a, const std::optional<GradientMask>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a
           || (a->kind == b->kind && a->start == b->start && a->end == b->end && a->center == b->center
               && a->radius == b->radius && a->stops == b->stops);
}

bool sameBorder(const std::optional<FrameBorder>& a, const std::optional<FrameBorder>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->pen == b->pen && a->radius == b->radius);
}

// Everything but the clip and the mask.
bool samePlacement(const FrameLayer& a, const FrameLayer& b)
{
    return a.source == b.source && a.fill == b.fill && a.sourceRect == b.sourceRect && a.rect == b.rect
           && a.transform == b.transform && a.opacity == b.opacity && a.blurSigma == b.blurSigma
           && sameBorder(a.border, b.border);
}

// The subpaths of a path, as ranges of its elements.
struct Subpath {
    int begin = 0;
    int end = 0;
};

std::vector<Subpath> subpaths(const QPainterPath& path)
{
    std::vector<Subpath> result;
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).isMoveTo() || result.empty())
            result.push_back({i, i});
        result.back().end = i + 1;
    }
    return result;
}

bool sameSubpath(const QPainterPath& a, Subpath sa, const QPainterPath& b, Subpath sb)
{
    if (sa.end - sa.begin != sb.end - sb.begin)
        return false;
    for (int i = 0; i < sa.end - sa.begin; ++i) {
        const QPainterPath::Element& ea = a.elementAt(sa.begin + i);
        const QPainterPath::Element& eb = b.elementAt(sb.begin + i);
        if (ea.type != eb.type || ea.x != eb.x || ea.y != eb.y)
            return false;
    }
    return true;
}

QRectF subpathBounds(const QPainterPath& path, Subpath s)
{
    qreal left = path.elementAt(s.begin).x, right = left;
    qreal top = path.elementAt(s.begin).y, bottom = top;
    for (int i = s.begin + 1; i < s.end; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        left = std::min(left, e.x);
        right = std::max(right, e.x);
        top = std::min(top, e.y);
        bottom = std::max(bottom, e.y);
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// A subpath that is a rectangle along the axes (as QPainterPath::addRect makes it).
std::optional<QRectF> axisRect(const QPainterPath& path, Subpath s)
{
    if (s.end - s.begin != 5)
        return std::nullopt;
    for (int i = s.begin + 1; i < s.end; ++i) {
        if (!path.elementAt(i).isLineTo())
            return std::nullopt;
    }
    const auto at = [&](int k) { return QPointF(path.elementAt(s.begin + k)); };
    const QPointF p0 = at(0), p1 = at(1), p2 = at(2), p3 = at(3), p4 = at(4);
    // Sides along the axes by turns, back to the start.
    const bool acrossFirst = p0.y() == p1.y() && p1.x() == p2.x() && p2.y() == p3.y() && p3.x() == p0.x();
    const bool downFirst = p0.x() == p1.x() && p1.y() == p2.y() && p2.x() == p3.x() && p3.y() == p0.y();
    if (p4 != p0 || !(acrossFirst || downFirst))
        return std::nullopt;
    return subpathBounds(path, s);
}

// Where a subpath was or is, in frame pixels; the whole frame when unknown.
QRegion subpathArea(const QPainterPath& path, Subpath s, const QTransform& transform, const QRect& frame)
{
    const std::optional<QRectF> bounds = placed(subpathBounds(path, s), transform);
    return bounds ? QRegion(outer(*bounds) & frame) : QRegion(frame);
}

// Curved shapes whose outline changed are compared pixel by pixel up to this many a frame;
// beyond, by their bounds.
constexpr int kShapesCompared = 8;
// Changed outlines of curved shapes are compared on cells of this many pixels a side.
constexpr int kShapeCell = 8;

QPainterPath subpathOf(const QPainterPath& path, Subpath s)
{
    QPainterPath result;
    for (int i = s.begin; i < s.end; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo()) {
            result.moveTo(e);
        } else if (e.isLineTo()) {
            result.lineTo(e);
        } else if (e.isCurveTo() && i + 2 < s.end) {
            result.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
            i += 2;
        }
    }
    return result;
}

// Cells of kShapeCell pixels over a part of the frame (`cells`, in cells), each on or off.
class CellGrid {
public:
    explicit CellGrid(const QRect& cells)
        : m_origin(cells.topLeft()), m_columns(std::max(0, cells.width())), m_rows(std::max(0, cells.height())),
          m_cells(std::size_t(m_columns) * std::size_t(m_rows), 0)
    {
    }

    void set(int x, int y)
    {
        x -= m_origin.x();
        y -= m_origin.y();
        if (x >= 0 && y >= 0 && x < m_columns && y < m_rows)
            m_cells[std::size_t(y * m_columns + x)] = 1;
    }
    bool at(int x, int y) const { return m_cells[std::size_t(y * m_columns + x)] != 0; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

    // The cells whose centres lie inside a region given in cells.
    void fill(const QRegion& cells)
    {
        for (const QRect& r : cells.translated(-m_origin)) {
            for (int y = std::max(0, r.top()); y <= std::min(m_rows - 1, r.bottom()); ++y) {
                for (int x = std::max(0, r.left()); x <= std::min(m_columns - 1, r.right()); ++x)
                    m_cells[std::size_t(y * m_columns + x)] = 1;
            }
        }
    }

    // Every cell the outline passes through, and its neighbours.
    void trace(const QPolygonF& outline)
    {
        for (qsizetype i = 0; i + 1 < outline.size(); ++i) {
            const QPointF from = outline[i];
            const QPointF to = outline[i + 1];
            const qreal length = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
            if (!std::isfinite(length))
                continue;
            const int steps = int(std::ceil(length)) + 1;
            for (int k = 0; k <= steps; ++k) {
                const QPointF p = from + (to - from) * (qreal(k) / steps);
                const int cx = int(std::floor(p.x()));
                const int cy = int(std::floor(p.y()));
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx)
                        set(cx + dx, cy + dy);
                }
            }
        }
    }

private:
    QPoint m_origin;
    int m_columns;
    int m_rows;
    std::vector<quint8> m_cells;
};

// A shape in cells: its filled outline and where the outline runs.
struct ShapeCells {
    CellGrid inside;
    CellGrid edge;
};

ShapeCells shapeCells(const QPolygonF& outline, Qt::FillRule rule, const QRect& area)
{
    ShapeCells cells{CellGrid(area), CellGrid(area)};
    cells.inside.fill(QRegion(outline.toPolygon(), rule));
    cells.edge.trace(outline);
    if (!outline.isEmpty() && !outline.isClosed())
        cells.edge.trace(QPolygonF({outline.last(), outline.first()}));
    return cells;
}

// The pixels that may be on different sides of a shape's outline before and after: a cell of
// kShapeCell pixels changes where either outline passes through it or next to it, or where
// it is inside one shape and outside the other (away from both outlines a cell is wholly in or
// out, as its centre). Fine enough to choose what to repaint, and cheap for large or
// many-sided shapes. None when a shape cannot be placed.
std::optional<QRegion> shapeChange(const QPainterPath& a, Subpath sa, const QPainterPath& b, Subpath sb,
                                   const QTransform& transform, const QRect& frame)
{
    const QPainterPath before = subpathOf(a, sa);
    const QPainterPath after = subpathOf(b, sb);
    if (!placed(before.boundingRect(), transform) || !placed(after.boundingRect(), transform))
        return std::nullopt;
    const QTransform toCells = transform * QTransform::fromScale(1.0 / kShapeCell, 1.0 / kShapeCell);
    const QPolygonF outlineBefore = toCells.map(before).toFillPolygon();
    const QPolygonF outlineAfter = toCells.map(after).toFillPolygon();
    // Only the cells about the two shapes can change.
    const QRect frameCells(0, 0, (frame.width() + kShapeCell - 1) / kShapeCell,
                           (frame.height() + kShapeCell - 1) / kShapeCell);
    const QRect area = (outlineBefore.boundingRect().united(outlineAfter.boundingRect()))
                           .toAlignedRect()
                           .adjusted(-2, -2, 2, 2)
                       & frameCells;
    if (area.isEmpty())
        return QRegion();
    const ShapeCells was = shapeCells(outlineBefore, a.fillRule(), area);
    const ShapeCells is = shapeCells(outlineAfter, b.fillRule(), area);
    QRegion pixels;
    for (int y = 0; y < area.height(); ++y) {
        int runStart = -1;
        for (int x = 0; x <= area.width(); ++x) {
            const int cx = x + area.left();
            const int cy = y + area.top();
            const bool changed = x < area.width()
                                 && (was.edge.at(x, y) || is.edge.at(x, y) || was.inside.at(x, y) != is.inside.at(x, y));
            if (changed && runStart < 0)
                runStart = cx;
            if (!changed && runStart >= 0) {
                pixels += QRect(runStart * kShapeCell, cy * kShapeCell, (cx - runStart) * kShapeCell, kShapeCell);
                runStart = -1;
            }
        }
    }
    return pixels & frame;
}

// The rectangles of a clip made only of rectangles along the axes and filled by the winding
// rule (so that it is their union), in frame pixels; none for any other clip.
std::optional<std::vector<QRectF>> clipRects(const QPainterPath& path, const std::vector<Subpath>& parts,
                                             const QTransform& transform)
{
    if (path.fillRule() != Qt::WindingFill || transform.type() > QTransform::TxScale)
        return std::nullopt;
    std::vector<QRectF> rects;
    rects.reserve(parts.size());
    for (const Subpath& part : parts) {
        const std::optional<QRectF> rect = axisRect(path, part);
        if (!rect)
            return std::nullopt;
        rects.push_back(transform.mapRect(*rect));
    }
    return rects;
}

bool rectBefore(const QRectF& a, const QRectF& b)
{
    return std::make_tuple(a.top(), a.left(), a.bottom(), a.right()) < std::make_tuple(b.top(), b.left(), b.bottom(), b.right());
}

// Between two clips of rectangles: a pixel that no rectangle of one clip alone may touch is
// covered by the same rectangles in both, so only those that came, went or moved count, less
// what is surely inside both clips.
QRegion rectClipChange(std::vector<QRectF> a, std::vector<QRectF> b)
{
    QRegion insideA, insideB;
    for (const QRectF& r : a)
        insideA += inner(r);
    for (const QRectF& r : b)
        insideB += inner(r);
    std::sort(a.begin(), a.end(), rectBefore);
    std::sort(b.begin(), b.end(), rectBefore);
    std::vector<QRectF> only;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only), rectBefore);
    QRegion touched;
    for (const QRectF& r : only)
        touched += outer(r);
    return touched - (insideA & insideB);
}

QRegion clipChange(const QPainterPath& a, const QPainterPath& b, const QTransform& transform, const QRect& frame)
{
    const std::vector<Subpath> sa = subpaths(a);
    const std::vector<Subpath> sb = subpaths(b);
    // Rectangles that come and go (cells of a grid) are compared as areas, whatever their order.
    if (std::optional<std::vector<QRectF>> ra = clipRects(a, sa, transform)) {
        if (std::optional<std::vector<QRectF>> rb = clipRects(b, sb, transform))
            return rectClipChange(std::move(*ra), std::move(*rb)) & frame;
    }
    QRegion changed;
    const std::size_t common = std::min(sa.size(), sb.size());
    int shapes = 0;
    for (std::size_t i = 0; i < common; ++i) {
        if (sameSubpath(a, sa[i], b, sb[i]))
            continue;
        const std::optional<QRectF> ra = axisRect(a, sa[i]);
        const std::optional<QRectF> rb = axisRect(b, sb[i]);
        if (ra && rb && transform.type() <= QTransform::TxScale) {
            const QRectF fa = transform.mapRect(*ra);
            const QRectF fb = transform.mapRect(*rb);
            changed += (QRegion(outer(fa)) + outer(fb)) - commonInner(fa, fb);
            continue;
        }
        if (shapes < kShapesCompared) {
            ++shapes;
            if (const std::optional<QRegion> shape = shapeChange(a, sa[i], b, sb[i], transform, frame)) {
                changed += *shape & frame;
                continue;
            }
        }
        changed += subpathArea(a, sa[i], transform, frame);
        changed += subpathArea(b, sb[i], transform, frame);
    }
    for (std::size_t i = common; i < sa.size(); ++i)
        changed += subpathArea(a, sa[i], transform, frame);
    for (std::size_t i = common; i < sb.size(); ++i)
        changed += subpathArea(b, sb[i], transform, frame);
    return changed & frame;
}

QRegion layerChange(const FrameLayer& a, const FrameLayer& b, const QRect& frame)
{
    if (!samePlacement(a, b))
        return layerFootprint(a, frame) + layerFootprint(b, frame);
    const bool clipSame = sameClip(a.clip, b.clip);
    const bool maskSame = sameMask(a.mask, b.mask);
    if (clipSame && maskSame)
        return QRegion();
    if (!(a.opacity > 0.0))
        return QRegion();
    // Only the clip or only the mask moved: the change lies where the layer's pixels could be
    // and where the clip or the mask differs.
    if (!clipSame && maskSame && a.clip && b.clip && a.clip->edge == b.clip->edge
        && a.clip->path.fillRule() == b.clip->path.fillRule()) {
        const std::optional<QRect> bounds = placedBounds(a, frame, false);
        if (!bounds)
            return QRegion(frame);
        QRegion changed = clipChange(a.clip->path, b.clip->path, a.transform, frame) & *bounds;
        if (a.mask)
            changed &= keptByMask(*a.mask, frame);
        if (const int spread = blurSpread(a); spread > 0 && !changed.isEmpty())
            changed = QRegion(changed.boundingRect().adjusted(-spread, -spread, spread, spread)) & frame;
        return changed;
    }
    if (clipSame && !maskSame && a.mask && b.mask) {
        const std::optional<QRect> bounds = placedBounds(a, frame, true);
        if (!bounds)
            return QRegion(frame);
        const MaskAreas before = maskAreas(*a.mask, frame);
        const MaskAreas after = maskAreas(*b.mask, frame);
        const QRegion kept = before.whole + before.partly + after.whole + after.partly;
        return (kept - (before.whole & after.whole)) & *bounds;
    }
    return layerFootprint(a, frame) + layerFootprint(b, frame);
}

bool coversAll(const QRegion& region, const QRect& frame)
{
    return region.rectCount() == 1 && region.boundingRect().contains(frame);
}

} // namespace

QRegion layerFootprint(const FrameLayer& layer, const QRect& frame)
{
    if (!(layer.opacity > 0.0))
        return QRegion();
    const std::optional<QRect> bounds = placedBounds(layer, frame, true);
    if (!bounds)
        return QRegion(frame);
    QRegion area(*bounds);
    if (layer.mask && !area.isEmpty())
        area &= keptByMask(*layer.mask, frame);
    return area;
}

QRect layerBounds(const FrameLayer& layer, const QRect& frame)
{
    if (!(layer.opacity > 0.0))
        return QRect();
    return placedBounds(layer, frame, true).value_or(frame);
}

QRegion changedArea(const TransitionFrame& before, const TransitionFrame& after)
{
    const QRect frame(QPoint(0, 0), after.size);
    if (before.size != after.size)
        return QRegion(frame);
    QRegion changed;
    const std::size_t count = std::max(before.layers.size(), after.layers.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= before.layers.size())
            changed += layerFootprint(after.layers[i], frame);
        else if (i >= after.layers.size())
            changed += layerFootprint(before.layers[i], frame);
        else
            changed += layerChange(before.layers[i], after.layers[i], frame);
        if (coversAll(changed, frame))
            return QRegion(frame);
    }
    return changed & frame;
}

} // namespace qb
