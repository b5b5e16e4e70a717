/*
 * Rescales a finished frame to another pixel size by converting each layer's geometry in place on
 * its own copy. Horizontal and vertical factors are kept apart, and directionless lengths share
 * one mean factor.
 */
#include "transitions/frame_scaling.h"

#include <cmath>

namespace qb {

TransitionFrame framePixels(TransitionFrame frame, QSize pixels)
{
    // An empty size on either side would make a factor infinite or zero, and the inverse scale
    // needs both non-zero.
    if (frame.size == pixels || frame.size.isEmpty() || pixels.isEmpty())
        return frame;
    const qreal sx = qreal(pixels.width()) / frame.size.width();
    const qreal sy = qreal(pixels.height()) / frame.size.height();
    // The geometric mean: factors of 2 and 8 give 4.
    const qreal s = std::sqrt(sx * sy);  // for lengths that have no direction
    const QTransform scale = QTransform::fromScale(sx, sy);
    const QTransform unscale = QTransform::fromScale(1.0 / sx, 1.0 / sy);
    for (FrameLayer& layer : frame.layers) {
        if (!layer.rect.isNull())
            layer.rect = scale.mapRect(layer.rect);
        // Points now arrive in new pixels, so they go back to old units, through the transform,
        // and out again. At a factor of 2, a shift of 10 becomes 20.
        if (!layer.transform.isIdentity())
            layer.transform = unscale * layer.transform * scale;
        if (layer.clip) {
            layer.clip->path = scale.map(layer.clip->path);
            if (layer.clip->box) {
                layer.clip->box->rect = scale.mapRect(layer.clip->box->rect);
                layer.clip->box->radius *= s;
            }
        }
        if (layer.mask) {
            layer.mask->start = scale.map(layer.mask->start);
            layer.mask->end = scale.map(layer.mask->end);
            layer.mask->center = scale.map(layer.mask->center);
            layer.mask->radius *= s;
        }
        if (layer.border) {
            layer.border->pen.setWidthF(layer.border->pen.widthF() * s);
            layer.border->radius *= s;
        }
        layer.blurSigma *= s;
    }
    frame.size = pixels;
    return frame;
}

} // namespace qb
