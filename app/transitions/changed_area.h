#pragma once

#include "transitions/frame_layer.h"

#include <QRect>
#include <QRegion>

// Which frame pixels can differ between two frames of a transition drawn from the same pictures,
// so that a screen that keeps the last frame redraws only those.
namespace qb {

// The pixels a layer can touch, in whole frame pixels: its rectangle as placed by its
// transform, within its clip and the part of the frame its mask keeps, widened by its blur and
// by a pixel of antialiasing on every side; clipped to `frame`. Empty for a layer that draws
// nothing (no opacity); the whole frame when its placement is not known (a turn whose corners
// reach behind the eye).
QRegion layerFootprint(const FrameLayer& layer, const QRect& frame);

// The bounds of a layer's footprint before its mask: cheaper, as wide or wider.
QRect layerBounds(const FrameLayer& layer, const QRect& frame);

// The pixels that may differ between `before` and `after` (both at the same size and drawn
// from the same pictures): for each layer that differs, where it was and where it is, and for
// a layer whose only change is its clip or its soft mask, just the part of the frame where that
// clip or mask changed. Layers are matched by their place in the list; layers that only one
// frame has count wholly. Every pixel outside the result is drawn the same in both frames. The
// whole frame when the sizes differ.
QRegion changedArea(const TransitionFrame& before, const TransitionFrame& after);

} // namespace qb
