#pragma once

#include "transitions/frame_layer.h"

#include <QImage>
#include <QRect>
#include <QRegion>

// Which frame pixels a layer affects how: the areas of a soft mask and the part of the frame an
// opaque layer replaces entirely, in whole frame pixels.
namespace qb {

// Where a soft mask keeps its layer whole (`whole`, drawn directly) and where partly (`partly`,
// drawn through an offscreen image), in frame pixels; the rest of the frame it drops.
struct MaskAreas {
    QRegion whole;
    QRegion partly;
};

MaskAreas maskAreas(const GradientMask& mask, const QRect& frame);

// The whole frame pixels a layer drawn without blur replaces entirely: an opaque picture
// (`picture`, null for a fill) or fill at full opacity, without clip or mask, placed along the
// axes or turned about one axis in front of the eye; a pixel or more inside its edges for the
// turns. Empty when not known.
QRect opaqueCover(const FrameLayer& layer, const QRectF& frameRect, const QImage* picture);

} // namespace qb
