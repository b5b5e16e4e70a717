#include "transitions/effects/effects_piece.h"

#include "transitions/easing.h"
#include "transitions/effects/effects.h"
#include "transitions/seeded_random.h"
#include "transitions/effects/tile_drivers.h"

#include <QPolygonF>

#include <array>
#include <cmath>
#include <numbers>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;


// Qt's arc angles count counter-clockwise on screen from three o'clock; a negative sweep runs
// clockwise on screen, which on a piece traced clockwise bulges out of it (a tab).
void halfCircle(QPainterPath& path, QPointF centre, double r, double startAngle, bool tab)
{
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), startAngle, tab ? -180.0 : 180.0);
}

// Whether a placed layer still reaches into the frame; pieces flying or falling outside it are
// left out instead of being drawn where nobody sees them.
bool touchesFrame(const FrameLayer& layer, const QSizeF& size)
{
    const QRectF placed = layer.transform.mapRect(layer.rect);
    return placed.right() > 0.0 && placed.bottom() > 0.0 && placed.left() < size.width()
        && placed.top() < size.height();
}

// Pieces that sit unmoved in place, one directly after the other in drawing order, are drawn as
// one layer: the picture under the union of their outlines. The pixels are the same as piece by
// piece, but the renderer sets up one clip instead of one per piece.
class StillRun {
public:
    StillRun(Source source, const QSizeF& size, std::vector<FrameLayer>& out)
        : m_source(source), m_size(size), m_out(out)
    {
    }

    // An unmoved piece: the picture under `region`, clipped hard to `outline` (frame pixels).
    void add(const QRectF& region, const QPainterPath& outline)
    {
        if (m_count == 0) {
            m_outline = QPainterPath();
            m_outline.setFillRule(Qt::WindingFill);
            m_region = region;
        } else {
            m_region = m_region.united(region);
        }
        m_outline.addPath(outline);
        ++m_count;
    }

    // Draws the pieces gathered so far; call before drawing anything that lies above them.
    void flush()
    {
        if (m_count == 0)
            return;
        FrameLayer layer = piece(m_source, m_size, m_region);
        layer.clip = FrameClip{m_outline, ClipEdge::Hard};
        m_out.push_back(std::move(layer));
        m_count = 0;
    }

private:
    Source m_source;
    QSizeF m_size;
    std::vector<FrameLayer>& m_out;
    QPainterPath m_outline;
    QRectF m_region;
    int m_count = 0;
};

QTransform turnAbout(QPointF centre, double radians)
{
    QTransform m = QTransform::fromTranslate(-centre.x(), -centre.y());
    m *= QTransform().rotateRadians(radians);
    m *= QTransform::fromTranslate(centre.x(), centre.y());
    return m;
}

// 24 jigsaw pieces of the incoming fly in from 0.9 of the width away in random directions,
// spinning, and lock into place over the outgoing.
void puzzle(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double w = in.size.width();
    const double cw = w / kPuzzleColumns;
    const double ch = in.size.height() / kPuzzleRows;
    const double r = 0.16 * std::min(cw, ch);
    constexpr int kPieces = kPuzzleColumns * kPuzzleRows;
    SeededRandom random(in.seed);
    const std::vector<double> starts = drawList(random, kPieces, 0.5);
    const std::vector<double> directions = drawList(random, kPieces, 2.0 * std::numbers::pi);
    const std::vector<double> spins = drawList(random, kPieces, 1.0);

    out.push_back(picture(Source::Outgoing, in.size));
    StillRun locked(Source::Incoming, in.size, out);
    for (int k = 0; k < kPieces; ++k) {
        const std::size_t i = std::size_t(k);
        double m = Easing::seg(in.t, starts[i], 0.5);
        if (m <= 0.0)
            continue;
        m = Easing::easeOutCubic(m);
        const int column = k % kPuzzleColumns;
        const int row = k / kPuzzleColumns;
        const QRectF region(column * cw - r, row * ch - r, cw + 2 * r, ch + 2 * r);
        const QPainterPath outline = puzzlePath(column, row, cw, ch, r).translated(region.topLeft());
        const double away = 0.9 * w * (1.0 - m);
        if (away == 0.0) {
            locked.add(region, outline);
            continue;
        }
        FrameLayer layer = piece(Source::Incoming, in.size, region);
        layer.clip = FrameClip{outline, ClipEdge::Hard};
        layer.transform = turnAbout(region.center(), (spins[i] - 0.5) * 2.5 * (1.0 - m))
            * QTransform::fromTranslate(std::cos(directions[i]) * away, std::sin(directions[i]) * away);
        if (!touchesFrame(layer, in.size))
            continue;
        locked.flush();
        out.push_back(std::move(layer));
    }
    locked.flush();
}

// The outgoing breaks into 48 triangular shards over the incoming; shards near the centre
// break away first, drift sideways, spin and fall with growing speed.
void shatter(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const double w = in.size.width();
    const double h = in.size.height();
    constexpr int kColumns = 6;
    constexpr int kRows = 4;
    SeededRandom random(in.seed);

    // The corners of the shards: a 7 x 5 lattice whose inner points are jittered.
    std::array<std::array<QPointF, kColumns + 1>, kRows + 1> points;
    for (int i = 0; i <= kRows; ++i) {
        for (int j = 0; j <= kColumns; ++j) {
            const double a = random.draw();
            const double b = random.draw();
            QPointF p(j * w / kColumns, i * h / kRows);
            if (i > 0 && i < kRows && j > 0 && j < kColumns)
                p += QPointF((a - 0.5) * w / kColumns * 0.7, (b - 0.5) * h / kRows * 0.7);
            points[std::size_t(i)][std::size_t(j)] = p;
        }
    }

    out.push_back(picture(Source::Incoming, in.size));
    StillRun whole(Source::Outgoing, in.size, out);
    const QPointF centre(w / 2, h / 2);
    const double halfDiagonal = std::sqrt(w * w + h * h) / 2;
    for (int i = 0; i < kRows; ++i) {
        for (int j = 0; j < kColumns; ++j) {
            const auto at = [&points](int row, int column) {
                return points[std::size_t(row)][std::size_t(column)];
            };
            const std::array<std::array<QPointF, 3>, 2> shards{{
                {at(i, j), at(i, j + 1), at(i + 1, j + 1)},
                {at(i, j), at(i + 1, j + 1), at(i + 1, j)},
            }};
            for (const std::array<QPointF, 3>& corners : shards) {
                const double a6 = random.draw();
                const double a7 = random.draw();
                const double a8 = random.draw();
                const QPointF centroid = (corners[0] + corners[1] + corners[2]) / 3.0;
                const QPointF fromCentre = centroid - centre;
                const double distance = std::hypot(fromCentre.x(), fromCentre.y());
                const double start = (halfDiagonal > 0 ? distance / halfDiagonal : 0.0) * 0.35 + 0.1 * a6;
                const double s = Easing::seg(in.t, start, 0.6);
                const QPolygonF triangle(QList<QPointF>(corners.begin(), corners.end()));
                const QRectF box = triangle.boundingRect();
                if (s >= 1.0 || box.width() < 1.0 || box.height() < 1.0)
                    continue;
                QPainterPath outline;
                outline.addPolygon(triangle);
                outline.closeSubpath();
                if (s <= 0.0) {
                    whole.add(box, outline);
                    continue;
                }
                FrameLayer layer = piece(Source::Outgoing, in.size, box);
                layer.clip = FrameClip{outline, ClipEdge::Hard};
                layer.transform = turnAbout(centroid, (a8 - 0.5) * 3.0 * s)
                    * QTransform::fromTranslate((a7 - 0.5) * 0.14 * w * s, s * s * 1.3 * h);
                if (!touchesFrame(layer, in.size))
                    continue;
                whole.flush();
                out.push_back(std::move(layer));
            }
        }
    }
    whole.flush();
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 2> kPieces{{
    {"puzzle", &puzzle},
    {"shatter", &shatter},
}};

} // namespace

QPainterPath puzzlePath(int column, int row, double cellWidth, double cellHeight, double r)
{
    const double cw = cellWidth;
    const double ch = cellHeight;
    const bool topAndBottomTabs = (column + row) % 2 == 1;
    const bool rightTab = column % 2 == 1 || row % 2 == 1;
    const bool leftTab = column % 2 == 1 && row % 2 == 0;

    QPainterPath path(QPointF(r, r));
    if (row > 0) {
        path.lineTo(cw / 2, r);
        halfCircle(path, QPointF(cw / 2 + r, r), r, 180.0, topAndBottomTabs);
    }
    path.lineTo(cw + r, r);
    if (column < kPuzzleColumns - 1) {
        path.lineTo(cw + r, ch / 2);
        halfCircle(path, QPointF(cw + r, ch / 2 + r), r, 90.0, rightTab);
    }
    path.lineTo(cw + r, ch + r);
    if (row < kPuzzleRows - 1) {
        path.lineTo(cw / 2 + 2 * r, ch + r);
        halfCircle(path, QPointF(cw / 2 + r, ch + r), r, 0.0, topAndBottomTabs);
    }
    path.lineTo(r, ch + r);
    if (column > 0) {
        path.lineTo(r, ch / 2 + 2 * r);
        halfCircle(path, QPointF(r, ch / 2 + r), r, 270.0, leftTab);
    }
    path.closeSubpath();
    return path;
}

EffectFn pieceEffect(const QString& name)
{
    for (const Named& entry : kPieces) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
