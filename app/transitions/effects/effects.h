#pragma once

#include "transitions/frame_layer.h"

#include <QSizeF>

namespace qb::effects {

// What every effect gets: the frame size, raw progress t, eased progress x (ease-in-out of t)
// and u = 1 - x, and the seed of its pseudo-random patterns.
struct EffectInput {
    QString name;
    QSizeF size;
    double t = 0.0;
    double x = 0.0;
    double u = 1.0;
    quint32 seed = 0;
};

// Appends the layers of one effect, bottom first, to `out`.
using EffectFn = void (*)(const EffectInput& in, std::vector<FrameLayer>& out);

// Each family file answers the names it draws, or nullptr.
EffectFn fadeEffect(const QString& name);
EffectFn dipEffect(const QString& name);
EffectFn moveEffect(const QString& name);
EffectFn zoomEffect(const QString& name);
EffectFn wipeEffect(const QString& name);
EffectFn turnEffect(const QString& name);
EffectFn blurEffect(const QString& name);
// Card stack, split and page turn.
EffectFn sheetEffect(const QString& name);
// Glitch and ripple.
EffectFn bandEffect(const QString& name);
// Masked reveals: circles, checkers, dissolve, heart, honeycomb, spiral, doors, grow-rects, slats.
EffectFn shapeEffect(const QString& name);
// Flipping, incoming and outgoing tiles and the bubbles.
EffectFn tileEffect(const QString& name);
// Stripes, combs and domino.
EffectFn stripEffect(const QString& name);
// Jigsaw and shatter.
EffectFn pieceEffect(const QString& name);

// Building blocks shared by the effect files.
FrameLayer picture(FrameLayer::Source source, const QSizeF& size);
FrameLayer fill(const QColor& colour, const QRectF& rect, qreal opacity = 1.0);
// A full-size layer moved by (a×W, b×H).
FrameLayer moved(FrameLayer layer, const QSizeF& size, double a, double b);
// The part of a full-size picture under `rect` (frame pixels), placed at `rect`: the picture is
// painted under a clip, nothing is copied. Corners are rounded (anti-aliased) when radius > 0.5.
// A rectangle reaching past the frame shows only the picture's own pixels.
FrameLayer piece(FrameLayer::Source source, const QSizeF& size, const QRectF& rect, qreal radius = 0.0);
// Scales by `scale` and turns by `degrees` (clockwise on screen) about the centre of `rect`.
// Apply it to a layer with `layer.transform = aboutCentre(...) * layer.transform` to act in the
// layer's own plane, or `layer.transform *= aboutCentre(...)` to act after its placement.
QTransform aboutCentre(const QRectF& rect, double scale, double degrees = 0.0);

enum class TurnAxis { Vertical, Horizontal };
// Turns the layer in its own plane by `degrees` about the vertical (Y) or horizontal (X) line
// through `anchor`, seen through the perspective matrix persp(perspective): the standard
// right-handed 4x4 rotation, mapped to a projective transform. Returns false (and leaves the
// layer alone) when the layer is exactly edge-on and covers no pixel.
bool turnInPerspective(FrameLayer& layer, TurnAxis axis, double degrees, QPointF anchor, double perspective);

void crossfade(const EffectInput& in, std::vector<FrameLayer>& out);

} // namespace qb::effects
