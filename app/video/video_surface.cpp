#include "video_surface.h"

#include "video_frames.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGTexture>

namespace qb {

namespace {

// Paints the picture with the software renderer's painter: no texture, no extra copy.
class PaintedPictureNode final : public QSGRenderNode {
public:
    explicit PaintedPictureNode(QQuickWindow* window) : m_window(window) {}

    void set(QImage picture, QRectF area, QRectF source)
    {
        m_picture = std::move(picture);
        m_area = area;
        m_source = source;
        markDirty(QSGNode::DirtyMaterial);
    }

    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering | OpaqueRendering; }
    QRectF rect() const override { return m_area; }

    void render(const RenderState* state) override
    {
        auto* painter = static_cast<QPainter*>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter || m_picture.isNull())
            return;
        painter->save();
        // The clip is in window coordinates: set before the node's transform.
        if (state && state->clipRegion() && !state->clipRegion()->isEmpty())
            painter->setClipRegion(*state->clipRegion(), Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->setOpacity(inheritedOpacity());
        if (m_source == QRectF(m_picture.rect()) && m_picture.size() == m_area.size().toSize())
            painter->drawImage(m_area.topLeft(), m_picture);
        else
            painter->drawImage(m_area, m_picture, m_source);
        painter->restore();
    }

private:
    QQuickWindow* m_window;
    QImage m_picture;
    QRectF m_area;
    QRectF m_source;
};

bool paintsWithPainter(const QQuickWindow* window)
{
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

} // namespace

VideoSurface::VideoSurface(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

VideoSurface::~VideoSurface() = default;

QObject* VideoSurface::framesObject() const
{
    return m_frames.get();
}

void VideoSurface::setFramesObject(QObject* frames)
{
    auto* typed = qobject_cast<VideoFrames*>(frames);
    if (typed == m_frames.get())
        return;
    // Only the player's own shared pointer can be adopted; the controller hands those out.
    setFrames(typed ? typed->sharedFromThisOrNull() : nullptr);
}

void VideoSurface::setFrames(std::shared_ptr<VideoFrames> frames)
{
    if (frames == m_frames)
        return;
    QObject::disconnect(m_ready);
    m_frames = std::move(frames);
    if (m_frames)
        m_ready = connect(m_frames.get(), &VideoFrames::pictureReady, this, &QQuickItem::update, Qt::QueuedConnection);
    update();
    Q_EMIT framesChanged();
}

void VideoSurface::setCover(bool cover)
{
    if (cover == m_cover)
        return;
    m_cover = cover;
    update();
    Q_EMIT coverChanged();
}

QRectF VideoSurface::coverSource(QSize picture, QSizeF area)
{
    if (picture.isEmpty() || area.isEmpty())
        return QRectF(QPointF(0, 0), QSizeF(picture));
    const qreal scale = std::max(area.width() / picture.width(), area.height() / picture.height());
    const QSizeF shown(std::min<qreal>(picture.width(), area.width() / scale),
                       std::min<qreal>(picture.height(), area.height() / scale));
    return QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
}

QSGNode* VideoSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    quint64 serial = 0;
    QImage picture = m_frames ? m_frames->latest(&serial) : QImage();
    const QRectF area = boundingRect();
    if (picture.isNull() || area.isEmpty()) {
        delete old;
        return nullptr;
    }
    const QRectF source = m_cover ? coverSource(picture.size(), area.size()) : QRectF(picture.rect());
    QQuickWindow* win = window();
    if (paintsWithPainter(win)) {
        auto* node = dynamic_cast<PaintedPictureNode*>(old);
        if (!node) {
            delete old;
            node = new PaintedPictureNode(win);
        }
        node->set(std::move(picture), area, source);
        m_frames->markPresented(serial);
        return node;
    }
    auto* node = dynamic_cast<QSGImageNode*>(old);
    if (!node) {
        delete old;
        node = win->createImageNode();
        node->setOwnsTexture(true);
    }
    node->setTexture(win->createTextureFromImage(picture));
    node->setFiltering(QSGTexture::Linear);
    node->setRect(area);
    node->setSourceRect(source);
    m_frames->markPresented(serial);
    return node;
}

} // namespace qb
