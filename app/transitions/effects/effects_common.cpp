/*
 * Builds the layers and transforms that effects are composed from, with rectangles and anchors in
 * frame pixels. Full pictures, fills and cut-out pieces start as plain FrameLayer values, which
 * moved, aboutCentre and turnInPerspective then place. Multiplication order matters throughout: in
 * a QTransform product the left factor acts first, while in a QMatrix4x4 product the right factor
 * does.
 */
#include "transitions/easing.h"
#include "transitions/effects/effects.h"

#include <cmath>
#include <numbers>

namespace qb::effects {

namespace {

// A plane turned this close to edge-on covers no pixel and is left out.
constexpr double kEdgeOn = 1e-9;
constexpr double kRoundedFrom = 0.5;

// The standard right-handed rotations about the vertical and the horizontal axis.
QMatrix4x4 rotation(TurnAxis axis, double degrees)
{
    const double radians = degrees * std::numbers::pi / 180.0;
    const float c = static_cast<float>(std::cos(radians));
    const float s = static_cast<float>(std::sin(radians));
    if (axis == TurnAxis::Vertical) {
        return QMatrix4x4(c, 0, s, 0,
                          0, 1, 0, 0,
                          -s, 0, c, 0,
                          0, 0, 0, 1);
    }
    return QMatrix4x4(1, 0, 0, 0,
                      0, c, -s, 0,
                      0, s, c, 0,
                      0, 0, 0, 1);
}

// The plane z = 0 seen through `m`: the columns for x, y and w of the rows for x, y and w.
QTransform planeOf(const QMatrix4x4& m)
{
    // QTransform multiplies row vectors, so the entries go in transposed. The z column drops out
    // because the layer lies at z = 0; the w row stays because it carries the perspective divide.
    return QTransform(m(0, 0), m(1, 0), m(3, 0),
                      m(0, 1), m(1, 1), m(3, 1),
                      m(0, 3), m(1, 3), m(3, 3));
}

} // namespace

FrameLayer picture(FrameLayer::Source source, const QSizeF& size)
{
    FrameLayer layer;
    layer.source = source;
    layer.rect = QRectF(QPointF(0, 0), size);
    return layer;
}

FrameLayer fill(const QColor& colour, const QRectF& rect, qreal opacity)
{
    FrameLayer layer;
    layer.source = FrameLayer::Source::Fill;
    layer.fill = colour;
    layer.rect = rect;
    layer.opacity = opacity;
    return layer;
}

FrameLayer moved(FrameLayer layer, const QSizeF& size, double a, double b)
{
    // Multiplied on the right, so the shift follows the existing placement and isn't scaled or
    // turned by it.
    layer.transform = layer.transform * QTransform::fromTranslate(a * size.width(), b * size.height());
    return layer;
}

FrameLayer piece(FrameLayer::Source source, const QSizeF& size, const QRectF& rect, qreal radius)
{
    FrameLayer layer;
    layer.source = source;
    layer.rect = rect;
    if (size.width() > 0 && size.height() > 0) {
        // Stored as fractions of the picture: x = 480 and width 960 in a 1920-wide frame give 0.25
        // and 0.5. An empty size skips this and avoids dividing by zero.
        layer.sourceRect = QRectF(rect.x() / size.width(), rect.y() / size.height(),
                                  rect.width() / size.width(), rect.height() / size.height());
    }
    if (radius > kRoundedFrom) {
        QPainterPath corners;
        corners.addRoundedRect(rect, radius, radius);
        layer.clip = FrameClip{corners, ClipEdge::Antialiased, RoundedBox{rect, radius}};
    }
    return layer;
}

QTransform aboutCentre(const QRectF& rect, double scale, double degrees)
{
    const QPointF c = rect.center();
    // The centre goes to the origin and back, so it stays fixed. With scale 0.5 about (100, 50),
    // the point (200, 50) lands on (150, 50).
    QTransform m = QTransform::fromTranslate(-c.x(), -c.y());
    if (degrees != 0.0)
        m *= QTransform().rotate(degrees);
    m *= QTransform::fromScale(scale, scale);
    m *= QTransform::fromTranslate(c.x(), c.y());
    return m;
}

bool turnInPerspective(FrameLayer& layer, TurnAxis axis, double degrees, QPointF anchor, double perspective)
{
    if (std::abs(std::cos(degrees * std::numbers::pi / 180.0)) < kEdgeOn)
        return false;
    QMatrix4x4 m;
    // Read from the last factor to the first: anchor to origin, turn, perspective, back. With a
    // vertical axis, 60 degrees and perspective 0.0012, a point 100 right of the anchor gets x =
    // 50 and w of about 0.896, landing about 55.8 right of it.
    m.translate(static_cast<float>(anchor.x()), static_cast<float>(anchor.y()));
    m *= Easing::persp(perspective);
    m *= rotation(axis, degrees);
    m.translate(static_cast<float>(-anchor.x()), static_cast<float>(-anchor.y()));
    // The turn happens in the layer's plane, before whatever placed the layer.
    layer.transform = planeOf(m) * layer.transform;
    return true;
}

} // namespace qb::effects
