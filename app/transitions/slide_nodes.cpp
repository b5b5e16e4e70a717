#include "transitions/slide_nodes.h"

#include "core/print.h"
#include "transitions/changed_area.h"
#include "transitions/layer_areas.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// The grid of parts: columns and rows (a 16:9 screen gets parts about 240 × 180 at 1920 × 1080).
constexpr int kColumns = 8;
constexpr int kRows = 6;
// Part sides are multiples of this many item units, so that their edges fall on device pixels
// at ratios 1, 1.5 and 2.
constexpr int kPartStep = 4;
// A grid is used while a frame changes at most this share of its parts, and given up for one
// part over the item once a frame changes at least `kWholeFrom` of them: a change over most
// of the screen is drawn faster in one pass than in many.
constexpr double kTilesUpTo = 0.4;
constexpr double kWholeFrom = 0.7;

const QImage* pictureOf(const SlideFrame& slide, FrameLayer::Source source)
{
    if (source == FrameLayer::Source::Outgoing)
        return slide.outgoing.isNull() ? nullptr : &slide.outgoing;
    if (source == FrameLayer::Source::Incoming)
        return &slide.incoming;
    return nullptr;
}

int partSide(qreal length, int count)
{
    const int side = int(std::ceil(length / count));
    return std::max(kPartStep, (side + kPartStep - 1) / kPartStep * kPartStep);
}

// The device pixel of an item coordinate along one axis.
int pixelAt(qreal coordinate, qreal length, int pixels)
{
    return int(std::lround(coordinate * pixels / length));
}

bool samePictures(const SlideFrame& a, const SlideFrame& b)
{
    return a.outgoing.cacheKey() == b.outgoing.cacheKey() && a.incoming.cacheKey() == b.incoming.cacheKey()
           && a.frame.size == b.frame.size && a.logicalSize == b.logicalSize;
}

} // namespace

QRegion opaqueArea(const SlideFrame& slide)
{
    const QRectF frameRect(QPointF(0, 0), QSizeF(slide.frame.size));
    QRegion area;
    for (const FrameLayer& layer : slide.frame.layers) {
        if (layer.blurSigma > 0.0)
            continue;
        if (layer.source == FrameLayer::Source::Incoming && slide.incoming.isNull())
            continue;
        area += opaqueCover(layer, frameRect, pictureOf(slide, layer.source));
    }
    return area;
}

QRegion changedPixels(const SlideFrame& before, const SlideFrame& after)
{
    if (!samePictures(before, after))
        return QRegion(QRect(QPoint(0, 0), after.frame.size));
    return changedArea(before.frame, after.frame);
}

std::vector<SlidePart> slideTiles(QSizeF logicalSize, QSize pixels)
{
    std::vector<SlidePart> parts;
    if (logicalSize.isEmpty() || pixels.isEmpty())
        return parts;
    const qreal w = logicalSize.width();
    const qreal h = logicalSize.height();
    const int sideX = partSide(w, kColumns);
    const int sideY = partSide(h, kRows);
    for (int y = 0; y < h; y += sideY) {
        const qreal bottom = std::min<qreal>(y + sideY, h);
        const int top = pixelAt(y, h, pixels.height());
        const int bottomPixel = pixelAt(bottom, h, pixels.height());
        for (int x = 0; x < w; x += sideX) {
            const qreal right = std::min<qreal>(x + sideX, w);
            const int left = pixelAt(x, w, pixels.width());
            const int rightPixel = pixelAt(right, w, pixels.width());
            if (rightPixel <= left || bottomPixel <= top)
                continue;
            parts.push_back({QRectF(QPointF(x, y), QPointF(right, bottom)),
                             QRect(QPoint(left, top), QPoint(rightPixel - 1, bottomPixel - 1))});
        }
    }
    return parts;
}

PainterSlideNode::PainterSlideNode(QQuickWindow* window, std::shared_ptr<SlideScene> scene, SlidePart part)
    : m_window(window), m_scene(std::move(scene)), m_part(part)
{
}

void PainterSlideNode::render(const RenderState* state)
{
    const SlideFrame& slide = m_scene->slide;
    const QSize pixels = slide.frame.size;
    if (pixels.isEmpty() || slide.logicalSize.isEmpty())
        return;
    auto* painter = static_cast<QPainter*>(
        m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
    if (!painter) {
        if (!m_scene->saidNoPainter)
            appPrint(QStringLiteral("⚠️ The slide layer has no painter to draw with"));
        m_scene->saidNoPainter = true;
        return;
    }
    painter->save();
    // The window's painter antialiases everything; the renderer asks for it where it wants it
    // (hard clip edges stay hard), as when it draws into an image.
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The scene's clip first (what Qt repaints now, in window coordinates), then the item's place,
    // this part of it and its pixels.
    painter->resetTransform();
    if (const QRegion* clip = state->clipRegion(); clip && !clip->isEmpty())
        painter->setClipRegion(*clip, Qt::IntersectClip);
    painter->setTransform(matrix()->toTransform());
    painter->setClipRect(m_part.area, Qt::IntersectClip);
    painter->scale(slide.logicalSize.width() / pixels.width(), slide.logicalSize.height() / pixels.height());
    painter->setOpacity(inheritedOpacity());
    PainterRenderer::render(*painter, slide.frame, slide.outgoing, slide.incoming, &m_scene->cache, m_part.pixels);
    painter->restore();
    if (slide.resting)
        m_scene->cache.clear();
}

void PainterSlideNode::releaseResources()
{
    m_scene->cache.clear();
}

QSGRenderNode::RenderingFlags PainterSlideNode::flags() const
{
    RenderingFlags flags = BoundedRectRendering;
    if (m_opaque)
        flags |= OpaqueRendering;
    return flags;
}

SlideLayerNode::SlideLayerNode(QQuickWindow* window) : m_window(window), m_scene(std::make_shared<SlideScene>())
{
}

SlideLayerNode::~SlideLayerNode()
{
    removeParts();
}

void SlideLayerNode::removeParts()
{
    for (PainterSlideNode* part : m_parts) {
        removeChildNode(part);
        delete part;
    }
    m_parts.clear();
}

void SlideLayerNode::layOut(bool tiled, const SlideFrame& slide)
{
    removeParts();
    m_tiled = tiled;
    std::vector<SlidePart> parts;
    if (tiled)
        parts = slideTiles(slide.logicalSize, slide.frame.size);
    else
        parts.push_back({QRectF(QPointF(0, 0), slide.logicalSize), QRect(QPoint(0, 0), slide.frame.size)});
    for (const SlidePart& part : parts) {
        auto* node = new PainterSlideNode(m_window, m_scene, part);
        m_parts.push_back(node);
        appendChildNode(node);
    }
}

void SlideLayerNode::show(SlideFrame slide)
{
    const QRect whole(QPoint(0, 0), slide.frame.size);
    const bool sameSize = m_shown && m_scene->slide.frame.size == slide.frame.size
                          && m_scene->slide.logicalSize == slide.logicalSize;
    // Rounded pieces and rings are drawn in one pass: split across parts they do not join up
    // pixel for pixel at the parts' edges. So are shapes with smoothed edges: the painter walks
    // the whole outline again for every part, which costs more than the pixels saved. Such a frame
    // is all changed, so what changed is not worked out for it.
    const bool splits = std::none_of(slide.frame.layers.begin(), slide.frame.layers.end(), [](const FrameLayer& l) {
        return (l.clip && (l.clip->box || l.clip->edge == ClipEdge::Antialiased)) || l.border;
    });
    const QRegion changed = sameSize && splits ? changedPixels(m_scene->slide, slide) : QRegion(whole);
    m_scene->slide = std::move(slide);
    m_shown = true;
    const SlideFrame& now = m_scene->slide;
    // Between frames that differ over most of the screen one part draws everything; while an
    // effect changes little, the grid's parts where it changed do.
    bool relaid = false;
    if (!sameSize) {
        layOut(false, now);
        relaid = true;
    } else if (!changed.isEmpty()) {
        const std::vector<SlidePart> tiles = slideTiles(now.logicalSize, now.frame.size);
        const auto touched = std::count_if(tiles.begin(), tiles.end(),
                                           [&](const SlidePart& t) { return changed.intersects(t.pixels); });
        const double share = tiles.empty() || !splits ? 1.0 : double(touched) / double(tiles.size());
        relaid = m_tiled ? share >= kWholeFrom : share <= kTilesUpTo;
        if (relaid)
            layOut(!m_tiled, now);
    }
    const QRegion opaque = opaqueArea(now);
    m_repainted = QRegion();
    for (PainterSlideNode* part : m_parts) {
        const bool isOpaque = !part->part().pixels.isEmpty() && QRegion(part->part().pixels).subtracted(opaque).isEmpty();
        const bool dirty = changed.intersects(part->part().pixels) || isOpaque != part->isOpaque();
        part->setOpaque(isOpaque);
        if (dirty) {
            part->markDirty(QSGNode::DirtyMaterial);
            m_repainted += part->part().pixels;
        }
    }
    // New parts are drawn whole, and what the parts before them showed is repainted.
    if (relaid)
        m_repainted = QRegion(whole);
    // A frame at rest that draws nothing new still lets the working memory go.
    if (now.resting && m_repainted.isEmpty())
        m_scene->cache.clear();
}

} // namespace qb
