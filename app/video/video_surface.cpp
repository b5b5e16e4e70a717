/*
 * Draws the latest picture of a VideoFrames as a Qt Quick item. A published picture schedules an
 * update, and updatePaintNode() then picks one of three nodes: a wrapped texture under OpenGL, a
 * painter node under the software renderer, or an image node with an uploaded texture. The serial
 * read with the picture is marked as presented once the node has it. In cover mode the picture is
 * cropped around its centre to fill the item.
 */
#include "video_surface.h"

#include "gl_video_picture.h"
#include "video_frames.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QtQuick/qsgtexture_platform.h>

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
        // Tells the scene graph that the content changed; the new members alone would not cause a
        // repaint.
        markDirty(QSGNode::DirtyMaterial);
    }

    StateFlags changedStates() const override { return {}; }
    // Promises that render() stays inside rect() and fills it with opaque pixels, which lets the
    // renderer skip what lies beneath.
    RenderingFlags flags() const override { return BoundedRectRendering | OpaqueRendering; }
    QRectF rect() const override { return m_area; }

    void render(const RenderState* state) override
    {
        auto* painter = static_cast<QPainter*>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter || m_picture.isNull())
            return;
        // The painter belongs to the scene's renderer and is used for other nodes too, so its
        // state is put back afterwards.
        painter->save();
        // The clip is in window coordinates: set before the node's transform.
        if (state && state->clipRegion() && !state->clipRegion()->isEmpty())
            painter->setClipRegion(*state->clipRegion(), Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->setOpacity(inheritedOpacity());
        // An uncropped picture at the item's rounded size, such as 1280x720 in a 1280x720 area, is
        // copied pixel for pixel; otherwise it is scaled.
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

// Shows a texture the mk renderer drew with OpenGL in a context of its own (same share group). It
// holds the picture while it is shown, so the renderer does not draw into it meanwhile; the GPU
// waits for the renderer's drawing before sampling it, and the renderer for this context's last
// use before drawing into it again (fences, no CPU waits).
class TexturePictureNode final : public QSGNode {
public:
    explicit TexturePictureNode(QQuickWindow* window)
        : m_window(window)
        , m_image(window->createImageNode())
    {
        // The image node deletes the QSGTexture wrapper when it gets another one. The OpenGL
        // texture inside is not owned by the wrapper and stays with the picture.
        m_image->setOwnsTexture(true);
        m_image->setFiltering(QSGTexture::Linear);
        appendChildNode(m_image);
    }

    ~TexturePictureNode() override
    {
        // The wrapper goes before the picture it wraps.
        removeChildNode(m_image);
        delete m_image;
        letGo();
    }

    void set(std::shared_ptr<GlVideoPicture> picture, QRectF area, QRectF source)
    {
        // The same picture again, as after a resize, needs no new wrapper or fence, just the new
        // rectangles.
        if (picture != m_picture) {
            QOpenGLContext* gl = QOpenGLContext::currentContext();
            if (gl && picture->drawn)
                gl->extraFunctions()->glWaitSync(picture->drawn, 0, GL_TIMEOUT_IGNORED);
            m_image->setTexture(QNativeInterface::QSGOpenGLTexture::fromNative(picture->texture, m_window, picture->size));
            // Comes after setTexture(): until then the image node still refers to the old
            // picture's texture, which must not go back to the renderer.
            letGo();
            m_picture = std::move(picture);
        }
        m_image->setRect(area);
        m_image->setSourceRect(source);
    }

private:
    void letGo()
    {
        if (!m_picture)
            return;
        QOpenGLContext* gl = QOpenGLContext::currentContext();
        if (gl && m_picture->drawn && !m_picture->released) {
            QOpenGLExtraFunctions* f = gl->extraFunctions();
            // Stored before the reference is dropped, because the renderer may take the picture
            // back as soon as the last holder lets go.
            m_picture->released = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            f->glFlush(); // the renderer's context waits for it
        }
        m_picture.reset();
    }

    QQuickWindow* m_window;
    QSGImageNode* m_image;
    std::shared_ptr<GlVideoPicture> m_picture;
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

// Null, or an object of another type, clears the surface.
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
    // Queued, since pictureReady() comes from the publishing thread and update() must run on the
    // item's own.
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
    // Also keeps the divisions below from dividing by zero.
    if (picture.isEmpty() || area.isEmpty())
        return QRectF(QPointF(0, 0), QSizeF(picture));
    // The larger ratio fills both directions. A 1920x1080 picture in a 1000x1000 area gives
    // max(0.52, 0.926) = 0.926, so 1080x1080 source pixels are shown, starting at x = (1920 -
    // 1080) / 2 = 420 and y = 0.
    const qreal scale = std::max(area.width() / picture.width(), area.height() / picture.height());
    // The minimum keeps rounding in the division from reaching past the picture's edge.
    const QSizeF shown(std::min<qreal>(picture.width(), area.width() / scale),
                       std::min<qreal>(picture.height(), area.height() / scale));
    return QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
}

// With a threaded render loop this runs on the render thread while the UI thread is blocked, so
// the item's members can be read without a lock.
QSGNode* VideoSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    const QRectF area = boundingRect();
    QQuickWindow* win = window();
    quint64 serial = 0;
    if (std::shared_ptr<GlVideoPicture> texture = m_frames ? m_frames->latestTexture(&serial) : nullptr;
        texture && !area.isEmpty() && win && win->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL) {
        // The old node may be of another kind, for example when images follow textures; the cast
        // then gives null and the node is replaced.
        auto* node = dynamic_cast<TexturePictureNode*>(old);
        if (!node) {
            delete old;
            node = new TexturePictureNode(win);
        }
        const QRectF source = m_cover ? coverSource(texture->size, area.size()) : QRectF(QPointF(0, 0), QSizeF(texture->size));
        node->set(std::move(texture), area, source);
        m_frames->markPresented(serial);
        return node;
    }
    // Reads the serial anew along with the image, so the two match even if a picture was published
    // since the texture lookup.
    QImage picture = m_frames ? m_frames->latest(&serial) : QImage();
    // Returning null after deleting the old node leaves the item blank, as when the frames were
    // cleared.
    if (picture.isNull() || area.isEmpty()) {
        delete old;
        return nullptr;
    }
    const QRectF source = m_cover ? coverSource(picture.size(), area.size()) : QRectF(picture.rect());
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
    // Each update uploads the image as a new texture; as the node owns its texture, the previous
    // one is freed here.
    node->setTexture(win->createTextureFromImage(picture));
    node->setFiltering(QSGTexture::Linear);
    node->setRect(area);
    node->setSourceRect(source);
    m_frames->markPresented(serial);
    return node;
}

} // namespace qb
