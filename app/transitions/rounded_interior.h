#pragma once

#include <QRectF>
#include <QRegion>

namespace qb {

// The whole pixels lying entirely inside `rect` with elliptical corners of radii `rx` and `ry`
// (each at most half the side; larger ones are taken as half the side, as QPainterPath does).
// Rows near the corners are taken a few at a time, each band as wide as its narrowest row, so
// a pixel or two along a corner's curve may be left out; none outside is ever taken.
QRegion roundedInterior(const QRectF& rect, qreal rx, qreal ry);

} // namespace qb
