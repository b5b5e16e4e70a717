#pragma once

#include "transitions/frame_layer.h"

namespace qb {

// Computes transition frames as lists of layers. Pure: the same request always gives the same
// frame, so pseudo-random patterns are regenerated from the request's seed every time.
class TransitionModel {
public:
    // The full frame for a request, with the overStatic / outOnly build modes applied. A
    // progress of 1 or more is the incoming alone (nothing in out-only mode).
    static TransitionFrame frame(const FrameRequest& request);

    // The named effect alone between the outgoing and the incoming picture at raw progress t,
    // without any build mode. Unknown names draw the crossfade.
    static TransitionFrame effect(const QString& name, QSize size, double t, quint32 seed);
};

} // namespace qb
