#pragma once

#include "transitions/frame_layer.h"
#include "transitions/painter_renderer.h"

#include <QImage>
#include <QRegion>
#include <QSGNode>
#include <QSGRenderNode>

#include <memory>
#include <vector>

class QQuickWindow;

namespace qb {

// What the slide layer draws in one frame: the frame at device pixels and its two pictures.
struct SlideFrame {
    TransitionFrame frame;  // at device pixels
    QImage outgoing;
    QImage incoming;
    QSizeF logicalSize;  // the item's size
    // Nothing moves (no transition runs): once the frame is drawn, the working images the
    // transition kept from frame to frame (blurred pictures, masks, turned strips) are let go.
    bool resting = false;
};

// The frame pixels a frame covers with opaque pixels (a layer without blur that replaces them).
QRegion opaqueArea(const SlideFrame& slide);

// The frame pixels that may differ between two frames of the slide layer: the frame's changed
// area when both are drawn from the same pictures at the same size, else all of it.
QRegion changedPixels(const SlideFrame& before, const SlideFrame& after);

// One part of the slide layer: a rectangle of the item (`area`, in the item's units) and the
// frame pixels it shows (`pixels`).
struct SlidePart {
    QRectF area;
    QRect pixels;
};

// The item divided into a grid of parts whose edges fall on whole device pixels (their sides a
// multiple of 4 item units, so that at a ratio of 1.5 or 2 too).
std::vector<SlidePart> slideTiles(QSizeF logicalSize, QSize pixels);

// What the parts of the slide layer draw from: the frame of the moment and the renderer's
// working memory. The parts draw one after another on the scene graph's thread.
struct SlideScene {
    SlideFrame slide;
    PainterRenderer::BlurCache cache;
    bool saidNoPainter = false;
};

// A part of the slide layer on Qt Quick's software backend: the renderer draws the frame within
// the part straight into the window's own frame with the window's painter, one frame pixel per
// device pixel, with no picture of the item made and copied on. Qt's software renderer repaints
// and flushes a render node's whole rectangle whenever it is marked dirty, so the layer is made of
// such parts and marks only those where the frame changed. It draws from the shared scene, so it
// may draw on another thread than the item's.
class PainterSlideNode final : public QSGRenderNode {
public:
    PainterSlideNode(QQuickWindow* window, std::shared_ptr<SlideScene> scene, SlidePart part);

    const SlidePart& part() const { return m_part; }
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }

    void render(const RenderState* state) override;
    void releaseResources() override;
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override;
    QRectF rect() const override { return m_part.area; }

private:
    QQuickWindow* m_window;
    std::shared_ptr<SlideScene> m_scene;
    SlidePart m_part;
    bool m_opaque = false;
};

// The slide layer on Qt Quick's software backend. While most of the frame changes from one frame
// to the next it is one part covering the item; while an effect changes less (a wipe's edge,
// growing shapes, a few tiles) it is a grid of parts, and a frame repaints and flushes only the
// parts where it differs from the frame before, so the still rest of the screen costs nothing.
// It is a transform node (always the identity) because Qt's software renderer places a node
// added later by the state it keeps only for transform, clip and opacity nodes.
class SlideLayerNode final : public QSGTransformNode {
public:
    explicit SlideLayerNode(QQuickWindow* window);
    ~SlideLayerNode() override;

    // The frame to draw next: the parts where it differs from the last are marked for repainting.
    void show(SlideFrame slide);

    // What the last frame asked to repaint, in frame pixels (tests, measurements).
    const QRegion& repainted() const { return m_repainted; }
    // Whether the layer is now a grid of parts.
    bool tiled() const { return m_tiled; }

private:
    void layOut(bool tiled, const SlideFrame& slide);
    void removeParts();

    QQuickWindow* m_window;
    std::shared_ptr<SlideScene> m_scene;
    std::vector<PainterSlideNode*> m_parts;  // children of this node
    bool m_tiled = false;
    bool m_shown = false;
    QRegion m_repainted;
};

} // namespace qb
