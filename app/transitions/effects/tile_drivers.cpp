/*
 * Turns a grid of cells into the layers of one transition frame. Each driver pushes the bottom
 * layer first, then walks the cells row by row, derives a cell's own progress from the shared t
 * and that cell's start, and appends its piece, so later cells lie over earlier ones. pieceTiles
 * and overTiles leave the look to a callback and drop pieces that end up outside the frame, while
 * flipTiles does its own turning. The random lists advance the generator the caller passes in, so
 * the order of those calls matters.
 */
#include "transitions/effects/tile_drivers.h"

#include "transitions/easing.h"

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr double kSeam = 0.5;
constexpr double kHalfTurn = 180.0;
constexpr double kQuarterTurn = 90.0;
constexpr double kBubbleBorderFrom = 0.01;
constexpr double kBubbleBorderWidth = 2.0;
constexpr double kBubbleBorderAlpha = 0.7;

// Calls `visit` for every cell of the grid, row by row.
template <typename Visit>
void forEachTile(const TileGrid& grid, Visit visit)
{
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = 0; column < grid.columns; ++column)
            visit(Tile{column, row, column + grid.columns * row, grid.cell(column, row)});
    }
}

// Turns a piece about its own centre; a piece at no angle keeps its plain placement.
bool turnTile(FrameLayer& layer, const Tile& tile, TurnAxis axis, double degrees)
{
    if (degrees == 0.0)
        return true;
    return turnInPerspective(layer, axis, degrees, tile.rect.center(), Easing::kDefaultPerspective);
}

// Whether a placed layer still reaches into the frame; one that has flown or fallen out of it
// is left out rather than drawn where nobody sees it.
bool touchesFrame(const FrameLayer& layer, const QSizeF& size)
{
    // This tests the bounding box of the transformed piece, so a rotated piece can be kept
    // although its actual outline misses the frame. One that merely shares an edge with the frame
    // is left out.
    const QRectF placed = layer.transform.mapRect(layer.rect);
    return placed.right() > 0.0 && placed.bottom() > 0.0 && placed.left() < size.width()
        && placed.top() < size.height();
}

} // namespace

QRectF TileGrid::cell(int column, int row) const
{
    const double cw = cellWidth();
    const double ch = cellHeight();
    // The extra half pixel applies to the last column and row too, which therefore reach past the
    // frame. With 8 columns over 800 pixels, column 2 spans 200 to 300.5.
    return QRectF(column * cw, row * ch, cw + kSeam, ch + kSeam);
}

double tileProgress(double t, double start, double span)
{
    return Easing::seg(t, start, span);
}

void pieceTiles(std::vector<FrameLayer>& out, const TileGrid& grid, Source base, Source source, double t,
                double span, const GridStart& start, const PieceLook& look)
{
    out.push_back(picture(base, grid.size));
    forEachTile(grid, [&](const Tile& tile) {
        const double p = tileProgress(t, start(tile), span);
        if (p <= 0.0)
            return;
        FrameLayer layer = piece(source, grid.size, tile.rect);
        // The look has to run before the frame test, because it may move the piece out of the
        // frame or into it.
        look(layer, p, tile);
        if (touchesFrame(layer, grid.size))
            out.push_back(std::move(layer));
    });
}

void overTiles(std::vector<FrameLayer>& out, const TileGrid& grid, Source base, Source source, double t,
               double span, const GridStart& start, const OverLook& look)
{
    out.push_back(picture(base, grid.size));
    forEachTile(grid, [&](const Tile& tile) {
        const double p = tileProgress(t, start(tile), span);
        std::optional<FrameLayer> layer = look(PieceOf{source, grid.size, tile.rect}, tile, p);
        if (layer && touchesFrame(*layer, grid.size))
            out.push_back(std::move(*layer));
    });
}

void flipTiles(std::vector<FrameLayer>& out, const TileGrid& grid, double t, double span,
               const GridStart& start, TurnAxis axis, bool staticPrev)
{
    if (staticPrev)
        out.push_back(picture(Source::Outgoing, grid.size));
    else
        out.push_back(fill(Qt::black, QRectF(QPointF(0, 0), grid.size)));
    forEachTile(grid, [&](const Tile& tile) {
        double p = tileProgress(t, start(tile), span);
        // The end values bypass the easing, so a resting tile has exactly 0 or 1 and turnTile's
        // comparison with 0.0 leaves it flat.
        if (p > 0.0 && p < 1.0)
            p = Easing::easeInOut(p);
        if (staticPrev) {
            if (p <= 0.0)
                return;
            FrameLayer next = piece(Source::Incoming, grid.size, tile.rect);
            if (turnTile(next, tile, axis, (1.0 - p) * kQuarterTurn))
                out.push_back(std::move(next));
            return;
        }
        const bool showsPrevious = p < 0.5;
        FrameLayer layer = piece(showsPrevious ? Source::Outgoing : Source::Incoming, grid.size, tile.rect);
        // The outgoing piece turns from 0 towards 90 degrees and the incoming one from -90 to 0,
        // so the swap at p = 0.5 happens edge-on. For example, p = 0.25 gives 45 and p = 0.75
        // gives -45.
        const double degrees = showsPrevious ? p * kHalfTurn : (p - 1.0) * kHalfTurn;
        if (turnTile(layer, tile, axis, degrees))
            out.push_back(std::move(layer));
    });
}

FrameLayer bubble(const PieceOf& pieceOf, qreal radius, double border, double scale, double dx, double dy)
{
    FrameLayer layer = pieceOf(radius);
    if (border > kBubbleBorderFrom) {
        QColor white(Qt::white);
        white.setAlphaF(float(std::min(kBubbleBorderAlpha * border, 1.0)));
        layer.border = FrameBorder{QPen(white, kBubbleBorderWidth), radius};
    }
    // The right-hand factor is applied last, so the piece is scaled first and then moved; dx and
    // dy stay in frame pixels whatever the scale.
    layer.transform = layer.transform * aboutCentre(pieceOf.rect, scale);
    if (dx != 0.0 || dy != 0.0)
        layer.transform = layer.transform * QTransform::fromTranslate(dx, dy);
    return layer;
}

std::vector<double> drawList(SeededRandom& random, int count, double factor)
{
    // A negative count gives an empty list and leaves the generator untouched.
    std::vector<double> list(std::size_t(std::max(count, 0)));
    for (double& value : list)
        value = random.draw() * factor;
    return list;
}

std::vector<double> signList(SeededRandom& random, int count)
{
    std::vector<double> list(std::size_t(std::max(count, 0)));
    for (double& value : list)
        value = random.coin() ? 1.0 : -1.0;
    return list;
}

} // namespace qb::effects
