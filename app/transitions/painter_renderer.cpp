#include "transitions/painter_renderer.h"

#include <QBrush>
#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qb {

namespace {

// Below this sigma a Gaussian moves no 8-bit channel value: the layer is drawn sharp.
constexpr qreal kSharpSigma = 0.25;
// The kernel reaches this many sigmas either side; the tail beyond is under 0.3 %.
constexpr double kKernelReach = 3.0;

bool blurs(const FrameLayer& layer)
{
    return std::isfinite(layer.blurSigma) && layer.blurSigma >= kSharpSigma;
}

// Weights of a Gaussian of `sigma` from -radius to radius, summing to 1.
std::vector<float> gaussianKernel(qreal sigma)
{
    const int radius = std::max(1, int(std::ceil(kKernelReach * sigma)));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[std::size_t(i + radius)] = float(w);
        sum += w;
    }
    for (float& w : kernel)
        w = float(w / sum);
    return kernel;
}

quint8 channel(float value)
{
    return quint8(std::clamp(int(value + 0.5f), 0, 255));
}

// Separable Gaussian blur of a premultiplied ARGB32 image in place: first along the rows, then
// along the columns. Pixels beyond the edge repeat the edge pixel, so a picture that fills the
// image keeps solid edges.
void gaussianBlur(QImage& image, qreal sigma)
{
    const int w = image.width();
    const int h = image.height();
    if (w == 0 || h == 0)
        return;
    const std::vector<float> kernel = gaussianKernel(sigma);
    const int radius = int(kernel.size() / 2);
    QImage rows(image.size(), image.format());
    std::vector<float> sum(std::size_t(w) * 4);

    for (int y = 0; y < h; ++y) {
        const quint8* in = image.constScanLine(y);
        quint8* out = rows.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const quint8* px = in + 4 * std::clamp(x + k, 0, w - 1);
                const float weight = kernel[std::size_t(k + radius)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += weight * px[c];
            }
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = channel(acc[c]);
        }
    }
    for (int y = 0; y < h; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const quint8* in = rows.constScanLine(std::clamp(y + k, 0, h - 1));
            const float weight = kernel[std::size_t(k + radius)];
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += weight * in[i];
        }
        quint8* out = image.scanLine(y);
        for (std::size_t i = 0; i < sum.size(); ++i)
            out[i] = channel(sum[i]);
    }
}

// Blurs from sigma 3 on are computed at a reduced size (1/2 from sigma 3, 1/3 from 4.5, 1/4 from
// 6, …), so that the reduced blur keeps a sigma of about 1.5 pixels, which a bilinear enlargement
// reproduces to within a step or two of 8-bit colour.
constexpr double kReducedSigma = 1.5;
constexpr int kMaxReduction = 8;

int reductionFor(qreal sigma)
{
    if (!(sigma > 0.0))
        return 1;
    return std::clamp(int(sigma / kReducedSigma), 1, kMaxReduction);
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

// The layer's content in its own coordinates (the painter already carries its transform).
void drawContent(QPainter& painter, const FrameLayer& layer, const QRectF& rect, const QImage* image)
{
    const bool antialiased = layer.clip && layer.clip->edge == ClipEdge::Antialiased;
    if (image && !image->isNull()) {
        const QRectF& n = layer.sourceRect;
        const QRectF source(n.x() * image->width(), n.y() * image->height(), n.width() * image->width(),
                            n.height() * image->height());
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
        QPainterPath area;
        area.addRect(rect);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(area.intersected(layer.clip->path), brush);
        return;
    }
    // A fill, or a missing outgoing picture that draws black.
    const QColor colour = image ? QColor(Qt::black) : layer.fill;
    if (!layer.clip) {
        painter.fillRect(rect, colour);
        return;
    }
    QPainterPath area;
    area.addRect(rect);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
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
               const QImage& outgoing, const QImage& incoming)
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
    drawContent(painter, layer, rect, image);
    painter.restore();
    drawBorder(painter, layer, rect);
    painter.setTransform(base);
}

} // namespace

namespace {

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

// The layer drawn alone into a transparent frame-size image, blurred and masked.
QImage blurredLayer(const FrameLayer& layer, const QSize& size, const QImage& outgoing, const QImage& incoming)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(size));
    // A wide blur is computed on a smaller copy: a Gaussian of sigma s at 1/f of the size,
    // enlarged again, is the same picture at a fraction of the cost. The reduced copy covers the
    // frame exactly (slightly unequal scales when the size does not divide), so no partly
    // covered column or row fades the frame's edge.
    const qreal sigma = blurs(layer) ? layer.blurSigma : 0.0;
    const int factor = reductionFor(sigma);
    const QSize reduced(std::max(1, size.width() / factor), std::max(1, size.height() / factor));
    const qreal sx = qreal(reduced.width()) / size.width();
    const qreal sy = qreal(reduced.height()) / size.height();
    QImage alone(reduced, QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    {
        QPainter layerPainter(&alone);
        layerPainter.scale(sx, sy);
        drawLayer(layerPainter, layer, frameRect, outgoing, incoming);
    }
    if (sigma > 0.0)
        gaussianBlur(alone, reducedSigma(sigma, factor));
    if (layer.mask) {
        QPainter layerPainter(&alone);
        layerPainter.scale(sx, sy);
        layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layerPainter.fillRect(frameRect, maskBrush(*layer.mask));
    }
    if (factor == 1)
        return alone;
    return alone.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

void PainterRenderer::render(QPainter& painter, const TransitionFrame& frame, const QImage& outgoing,
                             const QImage& incoming, BlurCache* cache)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(frame.size));
    for (const FrameLayer& layer : frame.layers) {
        if (!(layer.opacity > 0.0))
            continue;
        painter.save();
        painter.setClipRect(frameRect, Qt::IntersectClip);
        if (!layer.mask && !blurs(layer)) {
            painter.setOpacity(painter.opacity() * std::min<qreal>(layer.opacity, 1.0));
            drawLayer(painter, layer, frameRect, outgoing, incoming);
        } else {
            if (frame.size.isEmpty()) {
                painter.restore();
                continue;
            }
            // The layer is drawn alone, blurred, its alpha multiplied by the mask, then laid on
            // the frame.
            const QImage* source = pictureOf(layer, outgoing, incoming);
            QImage blurred;
            if (cache && cacheable(layer) && blurs(layer)) {
                FrameLayer rounded = layer;
                rounded.blurSigma = quantisedSigma(layer.blurSigma);
                const qint64 imageKey = source ? source->cacheKey() : 0;
                auto& entries = cache->m_entries;
                auto hit = std::find_if(entries.begin(), entries.end(), [&](const BlurCache::Entry& e) {
                    return e.imageKey == imageKey && e.source == int(layer.source)
                        && e.sourceRect == layer.sourceRect && e.rect == layer.rect
                        && e.transform == layer.transform && e.sigma == rounded.blurSigma
                        && e.frameSize == frame.size;
                });
                if (hit != entries.end()) {
                    blurred = hit->blurred;
                    BlurCache::Entry entry = *hit;
                    entries.erase(hit);
                    entries.push_front(entry);
                } else {
                    blurred = blurredLayer(rounded, frame.size, outgoing, incoming);
                    entries.push_front({imageKey, int(layer.source), layer.sourceRect, layer.rect,
                                        layer.transform, rounded.blurSigma, frame.size, blurred});
                    while (entries.size() > BlurCache::kCapacity)
                        entries.pop_back();
                }
            } else {
                blurred = blurredLayer(layer, frame.size, outgoing, incoming);
            }
            painter.setOpacity(painter.opacity() * std::min<qreal>(layer.opacity, 1.0));
            painter.drawImage(QPointF(0, 0), blurred);
            painter.restore();
            continue;
        }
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
