#pragma once

#include "transitions/frame_layer.h"
#include "transitions/painter_renderer.h"

#include <QImage>
#include <QSGRenderNode>

class QQuickWindow;

namespace qb {

// What the slide layer draws in one frame: the frame at device pixels and its two pictures.
struct SlideFrame {
    TransitionFrame frame;  // at device pixels
    QImage outgoing;
    QImage incoming;
    QSizeF logicalSize;  // the item's size
    // The frame covers all of the item with opaque pixels: nothing beneath needs drawing.
    bool opaque = false;
    // Nothing moves (no transition runs): once the frame is drawn, the working images the
    // transition kept from frame to frame (blurred pictures, masks, turned strips) are let go.
    bool resting = false;
};

// Whether a frame covers its whole area with opaque pixels.
bool coversOpaquely(const SlideFrame& slide);

// The slide layer on Qt Quick's software backend: the renderer draws the frame straight into the
// window's own frame with the window's painter, one frame pixel per device pixel, with no picture
// of the item made and copied on. It holds everything it draws, so it may draw on another thread
// than the item's.
class PainterSlideNode final : public QSGRenderNode {
public:
    explicit PainterSlideNode(QQuickWindow* window) : m_window(window) {}

    void setFrame(SlideFrame slide) { m_slide = std::move(slide); }
    const SlideFrame& slide() const { return m_slide; }

    void render(const RenderState* state) override;
    void releaseResources() override;
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override;
    QRectF rect() const override;

private:
    QQuickWindow* m_window;
    SlideFrame m_slide;
    PainterRenderer::BlurCache m_cache;
    bool m_saidNoPainter = false;
};

} // namespace qb
