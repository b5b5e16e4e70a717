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

void PainterRenderer::render(QPainter& painter, const TransitionFrame& frame, const QImage& outgoing,
                             const QImage& incoming)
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
            QImage alone(frame.size, QImage::Format_ARGB32_Premultiplied);
            alone.fill(Qt::transparent);
            {
                QPainter layerPainter(&alone);
                drawLayer(layerPainter, layer, frameRect, outgoing, incoming);
            }
            if (blurs(layer))
                gaussianBlur(alone, layer.blurSigma);
            if (layer.mask) {
                QPainter layerPainter(&alone);
                layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                layerPainter.fillRect(frameRect, maskBrush(*layer.mask));
            }
            painter.setOpacity(painter.opacity() * std::min<qreal>(layer.opacity, 1.0));
            painter.drawImage(QPointF(0, 0), alone);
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
