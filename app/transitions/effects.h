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

// Building blocks shared by the effect files.
FrameLayer picture(FrameLayer::Source source, const QSizeF& size);
FrameLayer fill(const QColor& colour, const QRectF& rect, qreal opacity = 1.0);
// A full-size layer moved by (a×W, b×H).
FrameLayer moved(FrameLayer layer, const QSizeF& size, double a, double b);

void crossfade(const EffectInput& in, std::vector<FrameLayer>& out);

} // namespace qb::effects
