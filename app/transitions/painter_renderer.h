#pragma once

#include "transitions/frame_layer.h"

#include <QImage>
#include <QPainter>

namespace qb {

// Draws transition frames with QPainter into any paint device. The frame occupies
// (0, 0, frame.size) in the painter's current coordinates and nothing is drawn outside it.
// Pictures are stretched to the frame; a null outgoing picture draws black, a null incoming
// picture draws nothing. A layer with a blur sigma is drawn alone, blurred with a Gaussian of
// that sigma on both axes (the frame's edge pixels repeat beyond it), then laid on the frame.
class PainterRenderer {
public:
    static void render(QPainter& painter, const TransitionFrame& frame, const QImage& outgoing,
                       const QImage& incoming);

    // Convenience: the frame drawn into a new premultiplied ARGB image of the frame's size,
    // transparent where no layer draws.
    static QImage renderImage(const TransitionFrame& frame, const QImage& outgoing, const QImage& incoming);
};

} // namespace qb
