#pragma once

#include "transitions/frame_layer.h"

namespace qb {

// The frame laid out again at `pixels` (the device pixels of a frame built at logical size on a
// display whose device-pixel ratio is not 1), so that it is drawn one frame pixel per device
// pixel and the renderer's direct paths apply. Lengths in frame units (rectangles, transforms,
// clips, masks, border widths and radii, blur sigmas) are scaled; picture source rectangles are
// normalised and stay. The frame itself unchanged when the sizes are equal.
TransitionFrame framePixels(TransitionFrame frame, QSize pixels);

} // namespace qb
