#pragma once

#include "transitions/effects/effects.h"
#include "transitions/seeded_random.h"

#include <functional>
#include <optional>
#include <vector>

// The bookkeeping shared by the tile effects: which tile starts when, how far along it is and
// where it sits. Each effect supplies only its grid, its start times and the look of one tile.
namespace qb::effects {

// A grid of equal cells over the frame, listed row by row (row 0 first, columns left to right).
struct TileGrid {
    int columns = 1;
    int rows = 1;
    QSizeF size;

    int count() const { return columns * rows; }
    double cellWidth() const { return size.width() / columns; }
    double cellHeight() const { return size.height() / rows; }
    // The cell's rectangle, half a pixel wider and higher so that neighbours close their seam.
    QRectF cell(int column, int row) const;
};

// One cell of a grid.
struct Tile {
    int column = 0;
    int row = 0;
    int index = 0;  // column + columns × row
    QRectF rect;    // the cell's rectangle in frame pixels
};

// How far a tile that starts at `start` and takes `span` is at raw progress t, in 0..1; a tile
// without a span jumps from 0 to 1 at its start.
double tileProgress(double t, double start, double span);

// The piece of a tile's picture at its cell, corners rounded by `radius` when above 0.5.
struct PieceOf {
    FrameLayer::Source source = FrameLayer::Source::Outgoing;
    QSizeF size;
    QRectF rect;

    FrameLayer operator()(qreal radius = 0.0) const { return piece(source, size, rect, radius); }
};

using GridStart = std::function<double(const Tile&)>;
// Changes the placed piece of a started tile (usually its transform) at tile progress p.
using PieceLook = std::function<void(FrameLayer& piece, double p, const Tile&)>;
// The layer a tile shows at tile progress p, or nothing to leave the base showing.
using OverLook = std::function<std::optional<FrameLayer>(const PieceOf& pieceOf, const Tile&, double p)>;

// The base picture, then every started tile's piece of `source` with the look applied. Tiles
// that have not started are not drawn, so the base shows through.
void pieceTiles(std::vector<FrameLayer>& out, const TileGrid& grid, FrameLayer::Source base,
                FrameLayer::Source source, double t, double span, const GridStart& start,
                const PieceLook& look);

// The base picture, then whatever the look makes of every tile, untouched tiles included
// (p = 0), so a tile shows the source until its look lets it go.
void overTiles(std::vector<FrameLayer>& out, const TileGrid& grid, FrameLayer::Source base,
               FrameLayer::Source source, double t, double span, const GridStart& start,
               const OverLook& look);

// Tiles that turn over in perspective about their own centre, from the outgoing to the
// incoming. Over black, every tile is drawn: the outgoing's piece turning away during the
// first half of its progress, the incoming's piece turning in during the second. With
// `staticPrev` the outgoing stays still underneath and only started tiles are drawn, the
// incoming's piece turning from edge-on to flat.
void flipTiles(std::vector<FrameLayer>& out, const TileGrid& grid, double t, double span,
               const GridStart& start, TurnAxis axis, bool staticPrev);

// A piece as a bubble: corners of `radius`, a 2-pixel white ring at 0.7 × border opacity on
// top when border > 0.01, the whole scaled by `scale` about its centre and moved by (dx, dy).
FrameLayer bubble(const PieceOf& pieceOf, qreal radius, double border, double scale, double dx = 0.0,
                  double dy = 0.0);

// `count` draws scaled by `factor`, taken one after the other from `random`.
std::vector<double> drawList(SeededRandom& random, int count, double factor = 1.0);
// `count` coins as +1 or -1.
std::vector<double> signList(SeededRandom& random, int count);

} // namespace qb::effects
