#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace qb {

// The clip shapes of the masked reveals, in frame pixels, recomputed from their inputs on every
// frame. Paths made of several cells use the winding fill rule with every cell traced the same
// way round, so cells that overlap (by the half pixel that closes seams, or the honeycomb's
// slight overlap) stay inside instead of cancelling out. A shape with nothing in it is an empty
// path.
class ShapePaths {
public:
    // Circle centred in the frame with diameter progress × √(W² + H²) × 1.02.
    static QPainterPath circle(const QSizeF& size, double progress);

    // 8 × 5 cells in two waves: cells with an even column + row grow during the first half of
    // the progress, the odd ones during the second, each from its centre with an ease-out.
    static QPainterPath checker(const QSizeF& size, double progress);

    // 16 × 9 cells, each present once the progress reaches 0.9 × its own draw (drawn row by
    // row from a generator seeded with `seed`); all present from 0.9 on.
    static QPainterPath dissolve(const QSizeF& size, double progress, quint32 seed);

    // The heart of the heart reveal at `scale` pixels per unit, centred a little below the
    // frame's centre.
    static QPainterPath heart(const QSizeF& size, double scale);
    // The heart's scale for eased progress x.
    static double heartScale(const QSizeF& size, double x);

    // A honeycomb growing outward from the centre with a little randomness and a springy
    // overshoot; every cell full size at t = 1.
    static QPainterPath honeycomb(const QSizeF& size, quint32 seed, double t);

    // 8 × 5 cells appearing one after the other along a clockwise spiral from the top-left.
    static QPainterPath spiral(const QSizeF& size, double t);
    // The cells (column, row) of a columns × rows grid in clockwise spiral order from the
    // top-left cell inward.
    static std::vector<QPoint> spiralOrder(int columns, int rows);

    // The reveal rectangle of a directional wipe ("wipeTop", "explodeTopLeft", ...); any other
    // name grows from the centre.
    static QRectF growRect(const QString& name, const QSizeF& size, double x);

    // 10 slats, each growing from its left edge (vertical) or its top edge (horizontal).
    static QPainterPath slats(const QSizeF& size, double x, bool vertical);
};

} // namespace qb
