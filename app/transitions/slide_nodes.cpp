#include "transitions/slide_nodes.h"

#include "core/print.h"
#include "transitions/layer_areas.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace qb {

bool coversOpaquely(const SlideFrame& slide)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(slide.frame.size));
    const QRect whole = frameRect.toAlignedRect();
    for (const FrameLayer& layer : slide.frame.layers) {
        if (layer.blurSigma > 0.0)
            continue;
        const QImage* picture = nullptr;
        if (layer.source == FrameLayer::Source::Outgoing)
            picture = slide.outgoing.isNull() ? nullptr : &slide.outgoing;
        else if (layer.source == FrameLayer::Source::Incoming) {
            if (slide.incoming.isNull())
                continue;
            picture = &slide.incoming;
        }
        if (opaqueCover(layer, frameRect, picture).contains(whole))
            return true;
    }
    return false;
}

void PainterSlideNode::render(const RenderState* state)
{
    const QSize pixels = m_slide.frame.size;
    if (pixels.isEmpty() || m_slide.logicalSize.isEmpty())
        return;
    auto* painter = static_cast<QPainter*>(
        m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
    if (!painter) {
        if (!m_saidNoPainter)
            appPrint(QStringLiteral("⚠️ The slide layer has no painter to draw with"));
        m_saidNoPainter = true;
        return;
    }
    painter->save();
    // The scene's clip first, in window coordinates, then the item's place and its pixels.
    painter->resetTransform();
    if (const QRegion* clip = state->clipRegion(); clip && !clip->isEmpty())
        painter->setClipRegion(*clip, Qt::IntersectClip);
    painter->setTransform(matrix()->toTransform());
    painter->scale(m_slide.logicalSize.width() / pixels.width(), m_slide.logicalSize.height() / pixels.height());
    painter->setOpacity(inheritedOpacity());
    PainterRenderer::render(*painter, m_slide.frame, m_slide.outgoing, m_slide.incoming, &m_cache);
    painter->restore();
    if (m_slide.resting)
        m_cache.clear();
}

void PainterSlideNode::releaseResources()
{
    m_cache.clear();
}

QSGRenderNode::RenderingFlags PainterSlideNode::flags() const
{
    RenderingFlags flags = BoundedRectRendering;
    if (m_slide.opaque)
        flags |= OpaqueRendering;
    return flags;
}

QRectF PainterSlideNode::rect() const
{
    return QRectF(QPointF(0, 0), m_slide.logicalSize);
}

} // namespace qb
