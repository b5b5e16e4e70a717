/*
 * Builds the basic layers, a whole picture or a filled rectangle, and the crossfade made from
 * them. The lookup at the end returns the crossfade function for its exact name and null for any
 * other.
 */
#include "transitions/effects.h"

namespace qb::effects {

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
    // The shift comes after the layer's existing transform, in fractions of the frame: a = 0.5 on
    // a width of 800 moves it 400 pixels right.
    layer.transform = layer.transform * QTransform::fromTranslate(a * size.width(), b * size.height());
    return layer;
}

// Outgoing; incoming at opacity x.
void crossfade(const EffectInput& in, std::vector<FrameLayer>& out)
{
    out.push_back(picture(FrameLayer::Source::Outgoing, in.size));
    FrameLayer incoming = picture(FrameLayer::Source::Incoming, in.size);
    incoming.opacity = in.x;
    out.push_back(incoming);
}

EffectFn fadeEffect(const QString& name)
{
    if (name == QLatin1String("crossfade"))
        return &crossfade;
    return nullptr;
}

} // namespace qb::effects
