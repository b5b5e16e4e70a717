/*
 * Draws two pictures and the transition between them as one Qt Quick item. Setters and the
 * controller's signals only request an update; when the window makes a frame, zoomFrameStarting
 * fixes its time, and updatePaintNode then has slideFrame gather name, progress, zoom and scaled
 * pictures into one SlideFrame. On the software backend that goes to a SlideLayerNode, otherwise
 * it is painted into an image and uploaded as a texture. A Ken Burns zoom outlasts the
 * controller's run, so the item has a pacer of its own that takes over asking for frames.
 * renderNow paints the same content outside the scene graph.
 */
#include "transitions/transition_item.h"

#include "transitions/frame_scaling.h"
#include "transitions/painter_renderer.h"
#include "transitions/slide_nodes.h"
#include "transitions/transition_controller.h"
#include "transitions/transition_model.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <cmath>

namespace qb {

namespace {

const QString kKenBurns = QStringLiteral("kenBurns");

quint32 seedOf(double value)
{
    // Converting NaN or infinity to an integer is undefined, so these become seed 0.
    if (!std::isfinite(value))
        return 0;
    // Going through the signed 64-bit type gives negative values a defined result: the low 32 bits
    // are kept, so -1 becomes 4294967295 and 4294967297 becomes 1.
    return quint32(qint64(value) & 0xFFFFFFFF);
}

// The slide layer on a GPU backend: the frame drawn into an image and uploaded as a texture.
class TextureSlideNode final : public QSGSimpleTextureNode {
public:
    void show(std::unique_ptr<QSGTexture> texture)
    {
        // The node is switched to the new texture before the assignment below frees the old one,
        // so it never points at a deleted texture.
        setTexture(texture.get());
        m_texture = std::move(texture);
    }

private:
    // Owned here because QSGSimpleTextureNode does not own its texture by default.
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

TransitionItem::TransitionItem(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag Qt Quick does not call updatePaintNode.
    setFlag(ItemHasContents, true);
    connect(&m_pictures, &PreparedPictures::ready, this, [this] { update(); });
    connect(this, &TransitionItem::zoomFrameWanted, this, [this] { update(); });
}

TransitionItem::~TransitionItem() = default;

void TransitionItem::setController(TransitionController* controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_valueConnection);
    QObject::disconnect(m_frameConnection);
    // The pacer runs on the old controller's clock, so it goes with that controller and a new one
    // is made below.
    m_zoomPacer.reset();
    m_controller = controller;
    if (controller) {
        controller->followFrames(window());
        m_zoomPacer = std::make_unique<FramePacer>(controller->clock(), [this] { emit zoomFrameWanted(); });
        // Each progress step redraws the item; updateZoom also stops the zoom's pacer if there is
        // nothing left to zoom.
        m_valueConnection = connect(controller, &TransitionController::valueChanged, this, [this] {
            updateZoom();
            update();
        });
        m_frameConnection = connect(controller, &TransitionController::frameWanted, this, [this] { update(); });
    }
    updateZoom();
    emit controllerChanged();
    update();
}

void TransitionItem::setTransition(const QString& transition)
{
    if (m_transition == transition)
        return;
    m_transition = transition;
    // Leaving Ken Burns drops the zoom's state, so that a later Ken Burns slide starts a fresh
    // one.
    if (transition != kKenBurns)
        m_kenBurns.clear();
    updateZoom();
    emit transitionChanged();
    update();
}

void TransitionItem::setIncoming(const QImage& image)
{
    // Compares the identity of the image data, not its pixels: a shared copy counts as the same
    // picture, while a separate image with equal pixels counts as new.
    if (m_incoming.cacheKey() == image.cacheKey())
        return;
    m_incoming = image;
    // Its copy at the item's size is started now, to be ready by the time it is drawn.
    m_pictures.prepare(m_incoming, pixelSize());
    emit incomingChanged();
    update();
}

void TransitionItem::setOutgoing(const QImage& image)
{
    if (m_outgoing.cacheKey() == image.cacheKey())
        return;
    m_outgoing = image;
    m_pictures.prepare(m_outgoing, pixelSize());
    emit outgoingChanged();
    update();
}

void TransitionItem::setSeed(double seed)
{
    if (m_seed == seed)
        return;
    m_seed = seed;
    emit seedChanged();
    update();
}

void TransitionItem::setZoomKey(double key)
{
    if (m_zoomKey == key)
        return;
    m_zoomKey = key;
    emit zoomKeyChanged();
    update();
}

void TransitionItem::setDataTiming(int seconds)
{
    if (m_dataTiming == seconds)
        return;
    // No redraw is requested; the value is read when the next Ken Burns frame is computed.
    m_dataTiming = seconds;
    emit dataTimingChanged();
}

void TransitionItem::setOutgoingScale(double scale)
{
    if (m_outgoingScale == scale)
        return;
    m_outgoingScale = scale;
    emit outgoingScaleChanged();
    update();
}

void TransitionItem::setOverStatic(bool on)
{
    if (m_overStatic == on)
        return;
    m_overStatic = on;
    emit overStaticChanged();
    update();
}

void TransitionItem::setOutOnly(bool on)
{
    if (m_outOnly == on)
        return;
    m_outOnly = on;
    // Drawing only the outgoing picture ends the zoom, so its pacer must not go on asking for
    // frames.
    updateZoom();
    emit outOnlyChanged();
    update();
}

double TransitionItem::incomingScale(qint64 atMs)
{
    if (m_outOnly || m_transition != kKenBurns || !m_controller)
        return 1.0;
    // ensure() comes first because the zoom may not have begun; this is also why the method is not
    // const. The key passes through a signed integer so that a negative one converts in a defined
    // way.
    m_kenBurns.ensure(quint64(qint64(m_zoomKey)), m_dataTiming, atMs);
    return m_kenBurns.scale(atMs);
}

double TransitionItem::frameIncomingScale()
{
    if (!m_controller)
        return 1.0;
    // Uses the time fixed at the start of the frame, so the answer matches what that frame draws;
    // before the first frame it falls back to the present time.
    return incomingScale(m_frameMs.value_or(m_controller->clock().monotonicMs()));
}

// A Ken Burns zoom that has not reached its end (or has not begun: its first frame starts it).
bool TransitionItem::zooming() const
{
    // The zoom counts as over only when it is active, a frame time is known and it has finished by
    // that time. Before its first frame this is therefore true, which keeps frames coming until
    // one starts it.
    return m_controller && !m_outOnly && m_transition == kKenBurns
           && !(m_kenBurns.isActive() && m_frameMs && m_kenBurns.isFinished(*m_frameMs));
}

// Once the zoom has ended (or the slide is no Ken Burns one) no frame is asked for any more.
void TransitionItem::updateZoom()
{
    if (m_zoomPacer && !zooming())
        m_zoomPacer->stop();
}

void TransitionItem::zoomFrameStarting()
{
    if (!m_controller)
        return;
    const qint64 now = m_controller->clock().monotonicMs();
    // Stored for every frame, zooming or not, since updatePaintNode and frameIncomingScale read it
    // too.
    m_frameMs = now;
    if (zooming())
        m_zoomPacer->frameBegan(now);
}

// While the crossfade runs its controller asks for the frames; after it, the zoom does, at the
// display's rate, until the frame that draws its end.
void TransitionItem::zoomFrameShown()
{
    if (!m_zoomPacer)
        return;
    if (!zooming()) {
        m_zoomPacer->stop();
        return;
    }
    // The controller's run already asks for frames; asking here as well would request them twice.
    if (m_controller->isRunning())
        return;
    // Taken anew each time because the period changes when the controller follows a window on
    // another display.
    m_zoomPacer->setPeriodMs(m_controller->framePeriodMs());
    m_zoomPacer->frameShown();
}

void TransitionItem::followWindow(QQuickWindow* window)
{
    // The old window's connections go first, also when the item leaves its window and the new one
    // is null.
    QObject::disconnect(m_windowFrameStarting);
    QObject::disconnect(m_windowFrameShown);
    if (!window)
        return;
    // afterAnimating comes before the scene graph's synchronisation, so the frame's time is set by
    // the time updatePaintNode reads it.
    m_windowFrameStarting = connect(window, &QQuickWindow::afterAnimating, this, &TransitionItem::zoomFrameStarting);
    // frameSwapped may be emitted on a render thread; the queued connection brings the call back
    // to the item's thread.
    m_windowFrameShown =
        connect(window, &QQuickWindow::frameSwapped, this, &TransitionItem::zoomFrameShown, Qt::QueuedConnection);
}

qreal TransitionItem::pixelRatio() const
{
    const QQuickWindow* w = window();
    return w ? w->effectiveDevicePixelRatio() : 1.0;
}

QSize TransitionItem::pixelSize(qreal ratio) const
{
    // Each side is rounded on its own: 101 units at a ratio of 1.5 are 151.5 and give 152 pixels.
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

bool TransitionItem::picturesReady() const
{
    const QSize size = pixelSize();
    return m_pictures.isReady(m_incoming, size) && m_pictures.isReady(m_outgoing, size);
}

SlideFrame TransitionItem::slideFrame(QSize pixels, double t, qint64 zoomMs)
{
    SlideFrame slide;
    slide.logicalSize = QSizeF(width(), height());
    const QSize logical(qRound(width()), qRound(height()));
    // With no area there is nothing to compute; the returned frame has null pictures, and the Ken
    // Burns zoom is not started.
    if (pixels.isEmpty() || logical.isEmpty())
        return slide;
    FrameRequest request;
    request.name = m_transition;
    request.size = logical;
    request.t = t;
    request.seed = seedOf(m_seed);
    request.overStatic = m_overStatic;
    request.outOnly = m_outOnly;
    request.hasOutgoing = !m_outgoing.isNull();
    request.outgoingScale = m_outgoingScale;
    request.incomingScale = incomingScale(zoomMs);
    // The effect is computed in item units and then converted to device pixels, so its geometry
    // doesn't depend on the pixel ratio.
    slide.frame = framePixels(TransitionModel::frame(request), pixels);
    slide.outgoing = m_pictures.at(m_outgoing, pixels);
    slide.incoming = m_pictures.at(m_incoming, pixels);
    slide.resting = !m_controller || !m_controller->isRunning();
    return slide;
}

// Runs while the item's thread waits (the scene graph's synchronisation), so the item's state
// may be read here; the software node then draws from its own copy of the frame.
QSGNode* TransitionItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    QQuickWindow* w = window();
    // The item owns the node returned earlier, so it must be deleted here before null is returned
    // in its place.
    if (!w || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    // Without a controller the transition is drawn at its end.
    double t = 1.0;
    if (m_controller) {
        // The progress of the frame being made, taken when the frame began.
        t = m_controller->frameValue();
        // A hidden item leaves the label alone, so the log line names a transition that can be
        // seen.
        if (isVisible())
            m_controller->setFrameLabel(m_transition);
    }
    const QSize pixels = pixelSize(w->effectiveDevicePixelRatio());
    const qint64 zoomMs = m_frameMs.value_or(m_controller ? m_controller->clock().monotonicMs() : 0);
    SlideFrame slide = slideFrame(pixels, t, zoomMs);
    if (w->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        // The old node's type follows from the backend: this branch only creates SlideLayerNode
        // and the one below only TextureSlideNode, which is what makes the static_casts valid.
        auto* node = static_cast<SlideLayerNode*>(old);
        if (!node)
            node = new SlideLayerNode(w);
        node->show(std::move(slide));
        m_repainted = node->repainted();
        return node;
    }
    auto* node = static_cast<TextureSlideNode*>(old);
    if (!node) {
        node = new TextureSlideNode;
        node->setFiltering(QSGTexture::Linear);
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the effect need not cover every pixel.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read for the upload.
        QPainter painter(&image);
        PainterRenderer::render(painter, slide.frame, slide.outgoing, slide.incoming, &m_blurCache);
    }
    if (slide.resting)
        m_blurCache.clear();
    // The caller owns the texture createTextureFromImage returns; show() passes it on to the node.
    node->show(std::unique_ptr<QSGTexture>(w->createTextureFromImage(image)));
    // The rectangle is in item units while the texture is in device pixels, so one texel falls on
    // one device pixel, up to rounding.
    node->setRect(QRectF(0, 0, width(), height()));
    return node;
}

void TransitionItem::releaseResources()
{
    m_blurCache.clear();
    QQuickItem::releaseResources();
}

void TransitionItem::itemChange(ItemChange change, const ItemChangeData& data)
{
    // The window is null when the item leaves its scene; both calls then just drop their
    // connections.
    if (change == ItemSceneChange) {
        if (m_controller)
            m_controller->followFrames(data.window);
        followWindow(data.window);
    }
    if (change == ItemDevicePixelRatioHasChanged) {
        // The scaled copies were made for the old pixel size, so new ones are started before the
        // redraw.
        m_pictures.prepare(m_incoming, pixelSize());
        m_pictures.prepare(m_outgoing, pixelSize());
        update();
    }
    QQuickItem::itemChange(change, data);
}

void TransitionItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move needs no new frame, because the contents depend only on the size.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QImage TransitionItem::renderNow(qreal ratio)
{
    const QSize size = pixelSize(ratio);
    if (size.isEmpty())
        return QImage();
    // Reads the progress and the time of this moment instead of the frame's, since no window frame
    // is being made here. With Ken Burns this call can itself start the zoom.
    const SlideFrame slide = slideFrame(size, m_controller ? m_controller->value() : 1.0,
                                        m_controller ? m_controller->clock().monotonicMs() : 0);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter must end before the image is returned, hence the block.
        QPainter painter(&image);
        PainterRenderer::render(painter, slide.frame, slide.outgoing, slide.incoming, &m_blurCache);
    }
    if (slide.resting)
        m_blurCache.clear();
    return image;
}

} // namespace qb
