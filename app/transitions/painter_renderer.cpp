#include "transitions/painter_renderer.h"

#include "transitions/changed_area.h"
#include "transitions/gaussian_blur.h"
#include "transitions/layer_areas.h"
#include "transitions/rounded_interior.h"

#include <QBrush>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qb {

namespace {

// Below this sigma a Gaussian moves no 8-bit channel value: the layer is drawn sharp.
constexpr qreal kSharpSigma = 0.25;

bool blurs(const FrameLayer& layer)
{
    return std::isfinite(layer.blurSigma) && layer.blurSigma >= kSharpSigma;
}

// Blurs from sigma 2.5 on are computed at a reduced size (1/2 up to sigma 4.5, 1/3 from 4.5, 1/4
// from 6, …), so that the reduced blur keeps a sigma of about 1 to 2 pixels, which a bilinear
// enlargement reproduces to within a few steps of 8-bit colour at a sharp edge.
constexpr double kReducedFrom = 2.5;
constexpr double kReducedSigma = 1.5;
constexpr int kMaxReduction = 8;

int reductionFor(qreal sigma)
{
    if (!(sigma >= kReducedFrom))
        return 1;
    return std::clamp(int(sigma / kReducedSigma), 2, kMaxReduction);
}

// The sigma to use at 1/factor of the size so that, after the reduction (about a box of the
// factor's width) and the bilinear enlargement (a triangle of the same width) added their own
// spread, the result has the wanted sigma.
qreal reducedSigma(qreal sigma, int factor)
{
    if (factor == 1)
        return sigma;
    const double f2 = double(factor) * factor;
    const double own = f2 / 12.0 + f2 / 6.0;
    return std::sqrt(std::max(sigma * sigma - own, 0.25 * f2)) / factor;
}

// The layer's picture, or null for a fill.
const QImage* pictureOf(const FrameLayer& layer, const QImage& outgoing, const QImage& incoming)
{
    switch (layer.source) {
    case FrameLayer::Source::Outgoing: return &outgoing;
    case FrameLayer::Source::Incoming: return &incoming;
    case FrameLayer::Source::Fill: break;
    }
    return nullptr;
}

// A picture in a rounded rectangle with an antialiased edge, placed without rotation or
// perspective: the pixels wholly inside the shape are drawn as a plain smooth picture, and only
// the others through the antialiased fill, which costs several times as much per pixel. False,
// having drawn nothing, when the layer is placed otherwise or the shape is not its rectangle.
bool drawRoundedPicture(QPainter& painter, const RoundedBox& box, const QRectF& rect, const QImage& image,
                        const QRectF& source, const QBrush& brush)
{
    constexpr qreal kSameEdge = 1e-6;
    const auto same = [](qreal a, qreal b) { return std::abs(a - b) <= kSameEdge * std::max(1.0, std::abs(a)); };
    if (!same(box.rect.left(), rect.left()) || !same(box.rect.top(), rect.top())
        || !same(box.rect.right(), rect.right()) || !same(box.rect.bottom(), rect.bottom()))
        return false;
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale)
        return false;
    const qreal ratio = painter.device()->devicePixelRatio();
    if (!keepsWholePixels(ratio))
        return false;
    const QRectF placed = device.mapRect(rect);
    const QRegion inside = roundedInterior(placed, std::min(box.radius, rect.width() / 2) * std::abs(device.m11()),
                                           std::min(box.radius, rect.height() / 2) * std::abs(device.m22()));
    const QTransform world = painter.worldTransform();
    const QTransform devicePixels = QTransform::fromScale(1.0 / ratio, 1.0 / ratio);
    if (!inside.isEmpty()) {
        painter.save();
        painter.setWorldTransform(devicePixels);
        painter.setClipRegion(inside, Qt::IntersectClip);
        painter.setWorldTransform(world);
        painter.drawImage(rect, image, source);
        painter.restore();
    }
    painter.save();
    painter.setWorldTransform(devicePixels);
    painter.setClipRegion(QRegion(placed.toAlignedRect()).subtracted(inside), Qt::IntersectClip);
    painter.setWorldTransform(world);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(rect, box.radius, box.radius);
    painter.fillPath(shape, brush);
    painter.restore();
    return true;
}

// Fills `shape` cut to the layer's rectangle with antialiased edges. Where the rectangle falls on
// whole device pixels, a clip to it cuts exactly the pixels that intersecting the shapes would,
// without working out the intersection (costly for curves, and paid again by every part of a
// screen drawn in parts).
void fillShapeInRect(QPainter& painter, const QRectF& rect, const QPainterPath& shape, const QBrush& brush)
{
    constexpr qreal kWholePixel = 1e-6;
    const QTransform device = painter.deviceTransform();
    const QRectF placed = device.mapRect(rect);
    const QRectF aligned = QRectF(placed.toAlignedRect());
    const bool whole = device.type() <= QTransform::TxScale && std::abs(placed.left() - aligned.left()) < kWholePixel
                       && std::abs(placed.top() - aligned.top()) < kWholePixel
                       && std::abs(placed.right() - aligned.right()) < kWholePixel
                       && std::abs(placed.bottom() - aligned.bottom()) < kWholePixel;
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (whole) {
        painter.setClipRect(rect, Qt::IntersectClip);
        painter.fillPath(shape, brush);
        return;
    }
    QPainterPath area;
    area.addRect(rect);
    painter.fillPath(area.intersected(shape), brush);
}

// The layer's content in its own coordinates (the painter already carries its transform).
void drawContent(QPainter& painter, const FrameLayer& layer, const QRectF& rect, const QImage* image,
                 TurnedStrips& strips)
{
    const bool antialiased = layer.clip && layer.clip->edge == ClipEdge::Antialiased;
    if (image && !image->isNull()) {
        const QRectF& n = layer.sourceRect;
        const QRectF source(n.x() * image->width(), n.y() * image->height(), n.width() * image->width(),
                            n.height() * image->height());
        // A picture turned in perspective is drawn in strips, much faster than QPainter's own
        // projective drawing.
        if (!layer.clip && strips.draw(painter, *image, source, rect))
            return;
        if (!antialiased) {
            if (layer.clip)
                painter.setClipPath(layer.clip->path, Qt::IntersectClip);
            painter.drawImage(rect, *image, source);
            return;
        }
        // Antialiased clip: fill the clip shape with the picture as a brush so the shape's
        // boundary pixels blend.
        QBrush brush(*image);
        QTransform toRect = QTransform::fromTranslate(-source.x(), -source.y());
        toRect *= QTransform::fromScale(rect.width() / source.width(), rect.height() / source.height());
        toRect *= QTransform::fromTranslate(rect.x(), rect.y());
        brush.setTransform(toRect);
        if (layer.clip->box && drawRoundedPicture(painter, *layer.clip->box, rect, *image, source, brush))
            return;
        fillShapeInRect(painter, rect, layer.clip->path, brush);
        return;
    }
    // A fill, or a missing outgoing picture that draws black.
    const QColor colour = image ? QColor(Qt::black) : layer.fill;
    if (!layer.clip) {
        painter.fillRect(rect, colour);
        return;
    }
    if (antialiased) {
        fillShapeInRect(painter, rect, layer.clip->path, colour);
        return;
    }
    QPainterPath area;
    area.addRect(rect);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(area.intersected(layer.clip->path), colour);
}


void drawBorder(QPainter& painter, const FrameLayer& layer, const QRectF& rect)
{
    if (!layer.border)
        return;
    const qreal half = layer.border->pen.widthF() / 2.0;
    const QRectF ring = rect.adjusted(half, half, -half, -half);
    QPen pen = layer.border->pen;
    painter.setBrush(Qt::NoBrush);
    const qreal radius = std::min({layer.border->radius - half, ring.width() / 2, ring.height() / 2});
    if (radius > 0.5) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.drawRoundedRect(ring, radius, radius);
        return;
    }
    pen.setJoinStyle(Qt::MiterJoin);  // square corners
    painter.setPen(pen);
    painter.drawRect(ring);
}

QBrush maskBrush(const GradientMask& mask)
{
    if (mask.kind == GradientMask::Kind::Radial) {
        QRadialGradient gradient(mask.center, mask.radius);
        gradient.setStops(mask.stops);
        return QBrush(gradient);
    }
    QLinearGradient gradient(mask.start, mask.end);
    gradient.setStops(mask.stops);
    return QBrush(gradient);
}

void drawLayer(QPainter& painter, const FrameLayer& layer, const QRectF& frameRect,
               const QImage& outgoing, const QImage& incoming, TurnedStrips& strips)
{
    const QImage* image = pictureOf(layer, outgoing, incoming);
    // A missing incoming picture is an empty, transparent box.
    if (layer.source == FrameLayer::Source::Incoming && incoming.isNull())
        return;
    const QRectF rect = layer.rect.isNull() ? frameRect : layer.rect;
    const QTransform base = painter.transform();
    painter.setTransform(layer.transform, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The layer's own clip shapes its content; the ring is drawn along the rectangle.
    painter.save();
    drawContent(painter, layer, rect, image, strips);
    painter.restore();
    drawBorder(painter, layer, rect);
    painter.setTransform(base);
}

} // namespace

namespace {

// What the renderer keeps between frames (in a cache) or at least for one frame.
struct WorkingMemory {
    TurnedStrips& strips;
    // Frame-size images no longer shown, for new blurs to write into.
    std::vector<QImage>& spare;
    // The memory of the working image of soft masks.
    QImage& maskStore;
    // The memory of the reduced copies of a layer blurred at a reduced size, before and after.
    QImage& reducedStore;
    QImage& reducedBlurStore;
};

// A picture layer whose blurred look depends only on its picture, placement and sigma.
bool cacheable(const FrameLayer& layer)
{
    return layer.source != FrameLayer::Source::Fill && !layer.clip && !layer.mask && !layer.border;
}

qreal quantisedSigma(qreal sigma)
{
    const qreal step = sigma < 2.0 ? 0.25 : 0.5;
    return std::max(kSharpSigma, std::round(sigma / step) * step);
}

// Frame-size images kept for reuse are at most this many.
constexpr std::size_t kSpareImages = 2;
// Working memory is let go after this many frames in a row have not used it.
constexpr int kIdleFramesKept = 2;

// A premultiplied ARGB32 image of `size` whose old pixels may be overwritten: a spare one when
// there is one (its memory already mapped), else a new one.
QImage takeSpare(std::vector<QImage>& spare, QSize size)
{
    for (auto it = spare.begin(); it != spare.end(); ++it) {
        if (it->size() == size && it->format() == QImage::Format_ARGB32_Premultiplied && it->isDetached()) {
            QImage image = std::move(*it);
            spare.erase(it);
            return image;
        }
    }
    return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

// Keeps an image no longer shown for reuse, unless it is still held elsewhere.
void giveBack(std::vector<QImage>& spare, QImage&& image)
{
    if (!image.isNull() && image.isDetached() && spare.size() < kSpareImages)
        spare.push_back(std::move(image));
}

// An image of `size` on the memory of `store`, which grows when too small; it must not outlive
// the next call.
QImage scratchImage(QImage& store, QSize size)
{
    if (qsizetype(store.width()) * store.height() < qsizetype(size.width()) * size.height()) {
        store = QImage(std::max(size.width(), store.width()), std::max(size.height(), store.height()),
                       QImage::Format_ARGB32_Premultiplied);
        if (store.isNull())
            return QImage();
    }
    return QImage(store.bits(), size.width(), size.height(), qsizetype(size.width()) * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

// The layer's picture exactly as the frame shows it: the whole picture at the frame's size, not
// moved, not clipped, in a premultiplied 32-bit format.
const QImage* plainPicture(const FrameLayer& layer, const QSize& size, const QImage& outgoing,
                           const QImage& incoming)
{
    const QImage* image = pictureOf(layer, outgoing, incoming);
    const bool fillsFrame = layer.rect.isNull() || layer.rect == QRectF(QPointF(0, 0), QSizeF(size));
    if (!image || image->size() != size || layer.clip || layer.border || !layer.transform.isIdentity()
        || layer.sourceRect != QRectF(0, 0, 1, 1) || !fillsFrame)
        return nullptr;
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    return image;
}

// The layer drawn alone into a transparent frame-size image, blurred and masked.
QImage blurredLayer(const FrameLayer& layer, const QSize& size, const QImage& outgoing, const QImage& incoming,
                    WorkingMemory& memory)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(size));
    const qreal sigma = blurs(layer) ? layer.blurSigma : 0.0;
    const int factor = reductionFor(sigma);
    // A whole picture blurred at full size is read straight from the picture.
    if (factor == 1 && sigma > 0.0 && !layer.mask) {
        if (const QImage* picture = plainPicture(layer, size, outgoing, incoming))
            return gaussianBlurred(*picture, sigma, takeSpare(memory.spare, size));
    }
    // A wide blur is computed on a smaller copy: a Gaussian of sigma s at 1/f of the size,
    // enlarged again, is the same picture at a fraction of the cost. The reduced copy covers the
    // frame exactly (slightly unequal scales when the size does not divide), so no partly
    // covered column or row fades the frame's edge.
    const QSize reduced(std::max(1, size.width() / factor), std::max(1, size.height() / factor));
    const qreal sx = qreal(reduced.width()) / size.width();
    const qreal sy = qreal(reduced.height()) / size.height();
    QImage alone = factor == 1 ? takeSpare(memory.spare, size) : scratchImage(memory.reducedStore, reduced);
    alone.fill(Qt::transparent);
    {
        QPainter layerPainter(&alone);
        layerPainter.scale(sx, sy);
        drawLayer(layerPainter, layer, frameRect, outgoing, incoming, memory.strips);
    }
    if (sigma > 0.0) {
        QImage blurred = gaussianBlurred(alone, reducedSigma(sigma, factor),
                                         factor == 1 ? takeSpare(memory.spare, size)
                                                     : scratchImage(memory.reducedBlurStore, reduced));
        if (factor == 1)
            giveBack(memory.spare, std::move(alone));
        alone = std::move(blurred);
    }
    if (layer.mask) {
        QPainter layerPainter(&alone);
        layerPainter.scale(sx, sy);
        layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layerPainter.fillRect(frameRect, maskBrush(*layer.mask));
    }
    if (factor == 1)
        return alone;
    // Enlarged with bilinear interpolation, QPainter's smooth scaling.
    QImage full = takeSpare(memory.spare, size);
    QPainter enlarging(&full);
    enlarging.setCompositionMode(QPainter::CompositionMode_Source);
    enlarging.setRenderHint(QPainter::SmoothPixmapTransform, true);
    enlarging.drawImage(frameRect, alone);
    enlarging.end();
    return full;
}

// A picture or fill layer with a soft mask and no blur: drawn directly where the mask keeps it
// whole, through an offscreen image (drawn, its alpha multiplied by the mask, laid on the frame)
// only where the mask keeps it partly, not at all where the mask drops it.
void drawMaskedLayer(QPainter& painter, const FrameLayer& layer, const QSize& size, const QImage& outgoing,
                     const QImage& incoming, WorkingMemory& memory, const QRect& area)
{
    const QRect frame(QPoint(0, 0), size);
    const QRectF frameRect(frame);
    MaskAreas areas = maskAreas(*layer.mask, frame);
    if (!area.isEmpty()) {
        areas.whole &= area;
        areas.partly &= area;
    }
    const qreal opacity = painter.opacity() * std::min<qreal>(layer.opacity, 1.0);
    if (!areas.whole.isEmpty()) {
        painter.save();
        painter.setClipRegion(areas.whole, Qt::IntersectClip);
        painter.setOpacity(opacity);
        drawLayer(painter, layer, frameRect, outgoing, incoming, memory.strips);
        painter.restore();
    }
    if (areas.partly.isEmpty())
        return;
    const QRect box = areas.partly.boundingRect();
    QImage alone = scratchImage(memory.maskStore, box.size());
    if (alone.isNull())
        return;
    // The working image holds an earlier frame's pixels. A picture that covers the whole frame
    // replaces them; anything else is drawn over a cleared image.
    const bool covers = plainPicture(layer, size, outgoing, incoming) != nullptr;
    if (!covers)
        alone.fill(Qt::transparent);
    {
        QPainter layerPainter(&alone);
        layerPainter.translate(-box.topLeft());
        layerPainter.setClipRegion(areas.partly);
        if (covers)
            layerPainter.setCompositionMode(QPainter::CompositionMode_Source);
        drawLayer(layerPainter, layer, frameRect, outgoing, incoming, memory.strips);
        layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layerPainter.fillRect(box, maskBrush(*layer.mask));
    }
    painter.save();
    painter.setClipRegion(areas.partly, Qt::IntersectClip);
    painter.setOpacity(opacity);
    painter.drawImage(box.topLeft(), alone);
    painter.restore();
}

// What the layers above each layer cover entirely, so that it is not drawn there. Worked out only
// where frame pixels are the device's pixels (empty regions elsewhere).
std::vector<QRegion> coveredFromAbove(const QPainter& painter, const TransitionFrame& frame, const QImage& outgoing,
                                      const QImage& incoming)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(frame.size));
    std::vector<QRegion> hidden(frame.layers.size());
    const QTransform device = painter.deviceTransform();
    if (device.type() <= QTransform::TxTranslate && device.dx() == std::round(device.dx())
        && device.dy() == std::round(device.dy()) && painter.device()->devicePixelRatio() == 1.0) {
        QRegion above;
        for (std::size_t i = frame.layers.size(); i-- > 0;) {
            hidden[i] = above;
            const FrameLayer& layer = frame.layers[i];
            const QRect cover =
                blurs(layer) ? QRect() : opaqueCover(layer, frameRect, pictureOf(layer, outgoing, incoming));
            if (!cover.isEmpty())
                above += cover;
        }
    }
    return hidden;
}

// Clips the painter to the frame less what the layers above cover; false when nothing is left.
bool clipToShown(QPainter& painter, const QRectF& frameRect, const QRegion& covered)
{
    painter.setClipRect(frameRect, Qt::IntersectClip);
    if (covered.isEmpty())
        return true;
    const QRegion shown = QRegion(frameRect.toAlignedRect()).subtracted(covered);
    if (shown.isEmpty())
        return false;
    painter.setClipRegion(shown, Qt::IntersectClip);
    return true;
}

// The layer blurred: from the cache when a recent frame blurred it the same way (its sigma
// rounded), else blurred now (and kept in the cache when there is one and the layer's look
// depends only on its picture).
QImage blurredPicture(const FrameLayer& layer, const QSize& size, const QImage& outgoing, const QImage& incoming,
                      WorkingMemory& memory, PainterRenderer::BlurCache* cache)
{
    if (!cache || !cacheable(layer))
        return blurredLayer(layer, size, outgoing, incoming, memory);
    FrameLayer rounded = layer;
    rounded.blurSigma = quantisedSigma(layer.blurSigma);
    const QImage* source = pictureOf(layer, outgoing, incoming);
    const qint64 imageKey = source ? source->cacheKey() : 0;
    if (std::optional<QImage> recent = cache->recent(rounded, imageKey, size))
        return *std::move(recent);
    QImage blurred = blurredLayer(rounded, size, outgoing, incoming, memory);
    cache->keep(rounded, imageKey, size, blurred);
    return blurred;
}

// The layer is drawn alone, blurred, its alpha multiplied by the mask, then laid on the frame.
void drawBlurredLayer(QPainter& painter, const FrameLayer& layer, const QSize& size, const QImage& outgoing,
                      const QImage& incoming, WorkingMemory& memory, PainterRenderer::BlurCache* cache)
{
    QImage blurred = blurredPicture(layer, size, outgoing, incoming, memory, cache);
    painter.setOpacity(painter.opacity() * std::min<qreal>(layer.opacity, 1.0));
    painter.drawImage(QPointF(0, 0), blurred);
    // A blurred image no cache entry holds is memory for the next blur.
    giveBack(memory.spare, std::move(blurred));
}

// One layer within the painter's clip: sharp, through its soft mask, or blurred.
void drawShownLayer(QPainter& painter, const FrameLayer& layer, const QSize& size, const QImage& outgoing,
                    const QImage& incoming, WorkingMemory& memory, PainterRenderer::BlurCache* cache,
                    const QRect& area)
{
    if (!layer.mask && !blurs(layer)) {
        painter.setOpacity(painter.opacity() * std::min<qreal>(layer.opacity, 1.0));
        drawLayer(painter, layer, QRectF(QPointF(0, 0), QSizeF(size)), outgoing, incoming, memory.strips);
        return;
    }
    if (size.isEmpty())
        return;
    if (!blurs(layer)) {
        drawMaskedLayer(painter, layer, size, outgoing, incoming, memory, area);
        return;
    }
    drawBlurredLayer(painter, layer, size, outgoing, incoming, memory, cache);
}

} // namespace

// Working memory that frames no longer use is let go, so that a slide layer holds it only while a
// transition that needs it runs (a single frame without, such as a turn edge-on, keeps it).
void PainterRenderer::BlurCache::letIdleMemoryGo(const TransitionFrame& frame)
{
    const auto idle = [&](int& frames, auto need) {
        if (std::any_of(frame.layers.begin(), frame.layers.end(), need))
            frames = 0;
        else
            ++frames;
        return frames >= kIdleFramesKept;
    };
    const auto turned = [](const FrameLayer& l) { return l.transform.type() == QTransform::TxProject; };
    if (idle(m_stripsIdle, turned))
        m_strips.clear();
    if (idle(m_blurIdle, [](const FrameLayer& l) { return blurs(l); })) {
        m_spare.clear();
        m_reducedStore = QImage();
        m_reducedBlurStore = QImage();
    }
    if (idle(m_maskIdle, [](const FrameLayer& l) { return l.mask && !blurs(l); }))
        m_maskStore = QImage();
}

std::optional<QImage> PainterRenderer::BlurCache::recent(const FrameLayer& layer, qint64 imageKey,
                                                         const QSize& frameSize)
{
    auto hit = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.imageKey == imageKey && e.source == int(layer.source) && e.sourceRect == layer.sourceRect
            && e.rect == layer.rect && e.transform == layer.transform && e.sigma == layer.blurSigma
            && e.frameSize == frameSize;
    });
    if (hit == m_entries.end())
        return std::nullopt;
    std::rotate(m_entries.begin(), hit, std::next(hit));
    return m_entries.front().blurred;
}

void PainterRenderer::BlurCache::keep(const FrameLayer& layer, qint64 imageKey, const QSize& frameSize,
                                      const QImage& blurred)
{
    m_entries.push_front({imageKey, int(layer.source), layer.sourceRect, layer.rect, layer.transform,
                          layer.blurSigma, frameSize, blurred});
    while (m_entries.size() > kCapacity) {
        giveBack(m_spare, std::move(m_entries.back().blurred));
        m_entries.pop_back();
    }
}

void PainterRenderer::render(QPainter& painter, const TransitionFrame& frame, const QImage& outgoing,
                             const QImage& incoming, BlurCache* cache, const QRect& area)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(frame.size));
    // Working memory is kept for this frame at least, in the caller's cache for longer.
    BlurCache own;
    BlurCache& kept = cache ? *cache : own;
    // Pictures are written straight into the target's pixels only where every clip is made of
    // rectangles: the caller's own clip may be any shape.
    kept.m_strips.setDirectWrites(!painter.hasClipping());
    WorkingMemory memory{kept.m_strips, kept.m_spare, kept.m_maskStore, kept.m_reducedStore,
                         kept.m_reducedBlurStore};
    kept.letIdleMemoryGo(frame);
    const std::vector<QRegion> hidden = coveredFromAbove(painter, frame, outgoing, incoming);
    const QRect frameBox(QPoint(0, 0), frame.size);
    for (std::size_t index = 0; index < frame.layers.size(); ++index) {
        const FrameLayer& layer = frame.layers[index];
        if (!(layer.opacity > 0.0))
            continue;
        // Drawing a part of the frame, a layer that cannot touch it is left out.
        if (!area.isEmpty() && !layerBounds(layer, frameBox).intersects(area))
            continue;
        painter.save();
        if (clipToShown(painter, frameRect, hidden[index]))
            drawShownLayer(painter, layer, frame.size, outgoing, incoming, memory, cache, area);
        painter.restore();
    }
}

QImage PainterRenderer::renderImage(const TransitionFrame& frame, const QImage& outgoing,
                                    const QImage& incoming)
{
    if (frame.size.isEmpty())
        return QImage();
    QImage image(frame.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    render(painter, frame, outgoing, incoming);
    return image;
}

} // namespace qb
