#include "transitions/easing.h"
#include "transitions/effects/effects.h"
#include "transitions/effects/tile_drivers.h"

#include <array>
#include <cmath>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

constexpr double kHalfTurn = 180.0;

// ---- Flipping tiles -------------------------------------------------------------------------

// A diagonal wave over 6 x 3 tiles: the top-left tile first, the bottom-right one at 0.45.
double diagonalStart(const Tile& tile)
{
    return (tile.column + tile.row) / 7.0 * 0.45;
}

// 8 slats, the top one first.
double slatStart(const Tile& tile)
{
    return tile.row / 7.0 * 0.3;
}

// Distance of a 7 x 4 tile from the grid's centre (3, 1.5), the farthest corner starting at 0.5.
double centreOutStart(const Tile& tile)
{
    const double dc = tile.column - 3.0;
    const double dr = tile.row - 1.5;
    return std::sqrt(dc * dc + dr * dr) / 3.354 * 0.5;
}

void flipGrid(const EffectInput& in, std::vector<FrameLayer>& out, bool staticPrev)
{
    flipTiles(out, TileGrid{6, 3, in.size}, in.t, 0.55, &diagonalStart, TurnAxis::Vertical, staticPrev);
}

void flipSlats(const EffectInput& in, std::vector<FrameLayer>& out, bool staticPrev)
{
    flipTiles(out, TileGrid{1, 8, in.size}, in.t, 0.7, &slatStart, TurnAxis::Horizontal, staticPrev);
}

void flipFromCentre(const EffectInput& in, std::vector<FrameLayer>& out, bool staticPrev)
{
    flipTiles(out, TileGrid{7, 4, in.size}, in.t, 0.5, &centreOutStart, TurnAxis::Vertical, staticPrev);
}

void tilesFlip(const EffectInput& in, std::vector<FrameLayer>& out) { flipGrid(in, out, false); }
void tilesFlipIn(const EffectInput& in, std::vector<FrameLayer>& out) { flipGrid(in, out, true); }
void blinds(const EffectInput& in, std::vector<FrameLayer>& out) { flipSlats(in, out, false); }
void blindsIn(const EffectInput& in, std::vector<FrameLayer>& out) { flipSlats(in, out, true); }
void centerOut(const EffectInput& in, std::vector<FrameLayer>& out) { flipFromCentre(in, out, false); }
void centerOutIn(const EffectInput& in, std::vector<FrameLayer>& out) { flipFromCentre(in, out, true); }

// ---- Incoming tiles over the outgoing -------------------------------------------------------

void incomingTiles(const EffectInput& in, std::vector<FrameLayer>& out, const TileGrid& grid, double span,
                   const GridStart& start, const PieceLook& look)
{
    pieceTiles(out, grid, Source::Outgoing, Source::Incoming, in.t, span, start, look);
}

void scaleAboutCentre(FrameLayer& layer, const Tile& tile, double scale, double degrees = 0.0)
{
    layer.transform = layer.transform * aboutCentre(tile.rect, scale, degrees);
}

void moveBy(FrameLayer& layer, double dx, double dy)
{
    layer.transform = layer.transform * QTransform::fromTranslate(dx, dy);
}

void popIn(FrameLayer& layer, double p, const Tile& tile)
{
    scaleAboutCentre(layer, tile, Easing::easeOutBack(p));
}

// The tiles rise into place from a little more than a cell below, in a diagonal wave.
void boxesRise(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const TileGrid grid{6, 3, in.size};
    incomingTiles(in, out, grid, 0.55, &diagonalStart, [&grid](FrameLayer& layer, double p, const Tile&) {
        moveBy(layer, 0.0, (1.0 - Easing::easeOutCubic(p)) * 1.1 * grid.cellHeight());
    });
}

void wavePop(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const auto start = [](const Tile& tile) { return (tile.column + tile.row) / 7.0 * 0.5; };
    incomingTiles(in, out, TileGrid{6, 3, in.size}, 0.5, start, &popIn);
}

void mosaicPop(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    const std::vector<double> starts = drawList(random, 18, 0.5);
    const auto start = [&starts](const Tile& tile) { return starts[std::size_t(tile.index)]; };
    incomingTiles(in, out, TileGrid{6, 3, in.size}, 0.5, start, &popIn);
}

// Each tile grows from nothing while turning half a turn, clockwise or not by a coin.
void spinIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    const std::vector<double> starts = drawList(random, 18, 0.5);
    const std::vector<double> signs = signList(random, 18);
    const auto start = [&starts](const Tile& tile) { return starts[std::size_t(tile.index)]; };
    const auto look = [&signs](FrameLayer& layer, double p, const Tile& tile) {
        const double e = Easing::easeOutCubic(p);
        scaleAboutCentre(layer, tile, e, (1.0 - e) * kHalfTurn * signs[std::size_t(tile.index)]);
    };
    incomingTiles(in, out, TileGrid{6, 3, in.size}, 0.5, start, look);
}

// The tiles fall from above the frame, the left columns and the bottom row first, and bounce.
void dropBounce(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    const std::vector<double> jitter = drawList(random, 18, 0.06);
    const auto start = [&jitter](const Tile& tile) {
        return tile.column / 5.0 * 0.28 + (2 - tile.row) * 0.08 + jitter[std::size_t(tile.index)];
    };
    const auto look = [](FrameLayer& layer, double p, const Tile& tile) {
        moveBy(layer, 0.0, -(1.0 - Easing::bounceOut(p)) * (tile.rect.top() + 1.2 * tile.rect.height()));
    };
    incomingTiles(in, out, TileGrid{6, 3, in.size}, 0.5, start, look);
}

// Ten full-height strips drop in from above, left to right.
void stripsFall(const EffectInput& in, std::vector<FrameLayer>& out)
{
    const auto start = [](const Tile& tile) { return tile.column / 9.0 * 0.4; };
    const auto look = [](FrameLayer& layer, double p, const Tile& tile) {
        moveBy(layer, 0.0, -(1.0 - Easing::easeOutCubic(p)) * tile.rect.height());
    };
    incomingTiles(in, out, TileGrid{10, 1, in.size}, 0.6, start, look);
}

// ---- Outgoing tiles leaving over the incoming -----------------------------------------------

using MaybeLayer = std::optional<FrameLayer>;

void outgoingTiles(const EffectInput& in, std::vector<FrameLayer>& out, const std::vector<double>& starts,
                   double span, const OverLook& look)
{
    const auto start = [&starts](const Tile& tile) { return starts[std::size_t(tile.index)]; };
    overTiles(out, TileGrid{6, 3, in.size}, Source::Incoming, Source::Outgoing, in.t, span, start, look);
}

// The tile swells by 8 % over the first quarter of its time, then shrinks away.
MaybeLayer swellAndShrink(const PieceOf& pieceOf, const Tile& tile, double p)
{
    if (p >= 1.0)
        return std::nullopt;
    const double g = p < 0.25 ? 1.0 + 0.08 * p / 0.25
                              : 1.08 * (1.0 - Easing::easeInCubic((p - 0.25) / 0.75));
    if (g <= 0.01)
        return std::nullopt;
    FrameLayer layer = pieceOf();
    scaleAboutCentre(layer, tile, g);
    return layer;
}

// The tile flies away from the frame's centre while it shrinks.
MaybeLayer burstAway(const PieceOf& pieceOf, const Tile& tile, double p)
{
    const double e = Easing::easeInCubic(p);
    if (p >= 1.0 || 1.0 - e <= 0.01)
        return std::nullopt;
    FrameLayer layer = pieceOf();
    scaleAboutCentre(layer, tile, 1.0 - e);
    const QPointF frameCentre(pieceOf.size.width() / 2, pieceOf.size.height() / 2);
    const QPointF away = (tile.rect.center() - frameCentre) * (2.2 * e);
    moveBy(layer, away.x(), away.y());
    return layer;
}

// The tile falls, accelerating, until it has left below the bottom edge.
MaybeLayer fallAway(const PieceOf& pieceOf, const Tile& tile, double p)
{
    if (p >= 1.0)
        return std::nullopt;
    FrameLayer layer = pieceOf();
    const double drop = pieceOf.size.height() - tile.rect.top() + tile.rect.height();
    moveBy(layer, 0.0, Easing::easeInCubic(p) * drop);
    return layer;
}

void mosaicOut(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    outgoingTiles(in, out, drawList(random, 18, 0.5), 0.5, &swellAndShrink);
}

void burstOut(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    outgoingTiles(in, out, drawList(random, 18, 0.25), 0.75, &burstAway);
}

// Each tile shrinks away while turning half a turn, clockwise or not by a coin.
void spinOut(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    const std::vector<double> starts = drawList(random, 18, 0.5);
    const std::vector<double> signs = signList(random, 18);
    const auto look = [&signs](const PieceOf& pieceOf, const Tile& tile, double p) -> MaybeLayer {
        const double e = Easing::easeInCubic(p);
        if (p >= 1.0 || 1.0 - e <= 0.01)
            return std::nullopt;
        FrameLayer layer = pieceOf();
        scaleAboutCentre(layer, tile, 1.0 - e, e * kHalfTurn * signs[std::size_t(tile.index)]);
        return layer;
    };
    outgoingTiles(in, out, starts, 0.5, look);
}

void rain(const EffectInput& in, std::vector<FrameLayer>& out)
{
    SeededRandom random(in.seed);
    outgoingTiles(in, out, drawList(random, 18, 0.55), 0.45, &fallAway);
}

// ---- Bubbles --------------------------------------------------------------------------------

// The bubble size: its largest corner radius, half of it, makes a square tile a circle.
double bubbleSize(const QSizeF& size)
{
    return std::min(size.width() / 7.0, size.height() / 4.0);
}

// Tiles that round into bubbles and float: up and away for the outgoing ("bubblesUp"), or up
// from below into place for the incoming ("bubblesIn"). The bottom row moves first.
void floatingBubbles(const EffectInput& in, std::vector<FrameLayer>& out, bool rising)
{
    SeededRandom random(in.seed);
    const std::vector<double> jitter = drawList(random, 28, 1.0);
    const std::vector<double> phases = drawList(random, 28, 6.0);
    const auto start = [&jitter](const Tile& tile) {
        return (3 - tile.index / 7) / 4.0 * 0.45 + 0.15 * jitter[std::size_t(tile.index)];
    };
    const QSizeF size = in.size;
    const double q = bubbleSize(size);
    const auto look = [&phases, rising, size, q](const PieceOf& pieceOf, const Tile& tile,
                                                 double p) -> MaybeLayer {
        if (rising ? p >= 1.0 : p <= 0.0)
            return std::nullopt;
        const double v = rising ? p : 1.0 - p;
        const double b = (1.0 - 0.55 * v) * (1.0 - Easing::seg(v, 0.65, 0.35));
        if (b <= 0.01)
            return std::nullopt;
        const double dx = std::sin(7.0 * v + phases[std::size_t(tile.index)]) * 0.022 * size.width() * v;
        const double dy = v * v * 0.95 * size.height();
        return bubble(pieceOf, q / 2.0 * std::min(3.0 * v, 1.0), std::min(4.0 * v, 1.0), b, dx,
                      rising ? -dy : dy);
    };
    const TileGrid grid{7, 4, size};
    if (rising)
        overTiles(out, grid, Source::Incoming, Source::Outgoing, in.t, 0.45, start, look);
    else
        overTiles(out, grid, Source::Outgoing, Source::Incoming, in.t, 0.45, start, look);
}

void bubblesUp(const EffectInput& in, std::vector<FrameLayer>& out) { floatingBubbles(in, out, true); }
void bubblesIn(const EffectInput& in, std::vector<FrameLayer>& out) { floatingBubbles(in, out, false); }

// The expanding, fading ring left when a tile pops: a circle inscribed in the cell, or the
// cell's own rectangle.
FrameLayer popRing(const Tile& tile, bool round, double v)
{
    QRectF shape = tile.rect;
    qreal radius = 0.0;
    if (round) {
        const double side = std::min(shape.width(), shape.height());
        shape = QRectF(shape.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        radius = side / 2;
    }
    FrameLayer ring = fill(Qt::transparent, shape, 1.0 - v);
    ring.border = FrameBorder{QPen(Qt::white, 2.0), radius};
    ring.transform = aboutCentre(shape, 0.6 + 0.9 * v);
    return ring;
}

// Each tile swells by 14 % as a bubble (or a box), shrinks to nothing at 0.7 of its time and
// pops as a ring.
void popTiles(const EffectInput& in, std::vector<FrameLayer>& out, bool round)
{
    SeededRandom random(in.seed);
    const std::vector<double> starts = drawList(random, 28, 0.6);
    const auto start = [&starts](const Tile& tile) { return starts[std::size_t(tile.index)]; };
    const double q = bubbleSize(in.size);
    const auto look = [round, q](const PieceOf& pieceOf, const Tile& tile, double p) -> MaybeLayer {
        if (p >= 1.0)
            return std::nullopt;
        if (p >= 0.7)
            return popRing(tile, round, (p - 0.7) / 0.3);
        const double b = std::min(p / 0.45, 1.0);
        const double c = p < 0.45 ? 1.0 + 0.14 * b : 1.14 * (1.0 - (p - 0.45) / 0.25);
        if (c <= 0.01)
            return std::nullopt;
        return bubble(pieceOf, round ? q / 2.0 * b : 0.0, b, c);
    };
    overTiles(out, TileGrid{7, 4, in.size}, Source::Incoming, Source::Outgoing, in.t, 0.38, start, look);
}

void bubblePop(const EffectInput& in, std::vector<FrameLayer>& out) { popTiles(in, out, true); }
void boxPop(const EffectInput& in, std::vector<FrameLayer>& out) { popTiles(in, out, false); }

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 20> kTiles{{
    {"tilesFlip", &tilesFlip},
    {"blinds", &blinds},
    {"centerOut", &centerOut},
    {"_tilesFlipIn", &tilesFlipIn},
    {"_blindsIn", &blindsIn},
    {"_centerOutIn", &centerOutIn},
    {"boxesRise", &boxesRise},
    {"wavePop", &wavePop},
    {"mosaicPop", &mosaicPop},
    {"spinIn", &spinIn},
    {"dropBounce", &dropBounce},
    {"stripsFall", &stripsFall},
    {"mosaicOut", &mosaicOut},
    {"burstOut", &burstOut},
    {"spinOut", &spinOut},
    {"rain", &rain},
    {"bubblesUp", &bubblesUp},
    {"bubblesIn", &bubblesIn},
    {"bubblePop", &bubblePop},
    {"boxPop", &boxPop},
}};

} // namespace

EffectFn tileEffect(const QString& name)
{
    for (const Named& entry : kTiles) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
