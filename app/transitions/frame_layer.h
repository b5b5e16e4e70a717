#pragma once

#include <QColor>
#include <QGradientStops>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

namespace qb {

// How the boundary of a clip shape is drawn.
enum class ClipEdge {
    Hard,         // pixels are either in or out
    Antialiased,  // boundary pixels are partly covered
};

// A rectangle with its corners rounded by `radius` (circular corners; a radius of half the
// shorter side makes a square a circle).
struct RoundedBox {
    QRectF rect;
    qreal radius = 0.0;
};

struct FrameClip {
    QPainterPath path;  // in layer coordinates (the same space as FrameLayer::rect)
    ClipEdge edge = ClipEdge::Hard;
    // Set when `path` is exactly this rounded rectangle: the renderer then draws the pixels
    // wholly inside it directly and blends only those along its edge.
    std::optional<RoundedBox> box;
};

// A soft mask multiplied into a layer's alpha: a linear gradient from `start` to `end`, or a
// radial one around `center` with `radius`. Coordinates are frame pixels; stops are colours
// whose alpha is the kept fraction.
struct GradientMask {
    enum class Kind { Linear, Radial };
    Kind kind = Kind::Linear;
    QPointF start;
    QPointF end;
    QPointF center;
    qreal radius = 0.0;
    QGradientStops stops;
};

// A ring drawn just inside a layer's rectangle, above its content, with square corners or
// corners rounded by `radius` (half the shorter side makes a square a circle).
struct FrameBorder {
    QPen pen;
    qreal radius = 0.0;
};

// One thing to draw in a transition frame.
//
// Geometry: every layer lives in frame pixel coordinates. `rect` is the part of the frame the
// layer covers before its transform (the whole frame for a full-size layer, a piece's rectangle
// for a piece). A picture layer stretches `sourceRect` of its picture into `rect`; `sourceRect`
// is normalised to the picture (0,0 1x1 is the whole picture), so the same frame works for
// pictures of any pixel size. A fill layer paints `rect` with `fill`. `transform` then maps
// the layer into the frame (a projective QTransform for the 3D turns).
struct FrameLayer {
    enum class Source { Outgoing, Incoming, Fill };

    Source source = Source::Fill;
    QColor fill = Qt::black;
    QRectF sourceRect{0.0, 0.0, 1.0, 1.0};
    QRectF rect;
    QTransform transform;
    qreal opacity = 1.0;
    std::optional<FrameClip> clip;
    qreal blurSigma = 0.0;
    std::optional<GradientMask> mask;
    std::optional<FrameBorder> border;
};

// The layers of one frame, bottom first; everything is clipped to `size`. No layers at all
// means a fully transparent frame.
struct TransitionFrame {
    QSize size;
    std::vector<FrameLayer> layers;
};

// What to draw: the transition `name` (a catalogue name or an internal variant) at raw
// progress `t` (clamped to 0..1) for a frame of `size`.
struct FrameRequest {
    QString name;
    QSize size;
    double t = 0.0;
    // Seed of every pseudo-random pattern of the transition.
    quint32 seed = 0;
    // The outgoing picture is drawn beneath by another layer: only the incoming is animated,
    // over a transparent background.
    bool overStatic = false;
    // Draw only the outgoing picture being taken away.
    bool outOnly = false;
    // Whether there is an outgoing picture at all; without one the outgoing is black (and an
    // out-only frame is empty).
    bool hasOutgoing = true;
    // Zoom of the outgoing picture about its centre (1.08 after a Ken Burns slide).
    double outgoingScale = 1.0;
    // Zoom of the incoming picture about its centre (the slow Ken Burns zoom, 1 … 1.08).
    double incomingScale = 1.0;
};

} // namespace qb
