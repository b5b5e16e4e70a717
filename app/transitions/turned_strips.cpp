#include "transitions/turned_strips.h"

#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QB_TRANSPOSE_SSE2 1
#endif

namespace qb {

namespace {

// Largest distance, in target pixels, between a strip's affine blit and the exact mapping.
constexpr double kStripTolerance = 0.1;
// Strips never grow beyond this many rows, so that fitting starts afresh now and then.
constexpr int kMaxStripRows = 256;
// Source pixels drawn beyond a strip's own, so that its bilinear samples at the strip's border
// blend with the neighbouring pixels rather than repeat the last one.
constexpr double kStripMargin = 2.0;
// Coordinates closer than this (target pixels) count as equal when classifying a transform.
constexpr double kSameLine = 1e-3;
// A transform whose w drops below this at a corner is left to QPainter.
constexpr double kMinDepth = 1e-6;
// Rows of the fit's slope when a strip is a single row.
constexpr double kSlopeStep = 0.5;

// The affine transform fitted to `m` (which maps source rows to target rows) for the source
// rows yL..yR: exact along the row halfway between, and along the middle column at yL and yR.
QTransform stripFit(const QTransform& m, double x0, double x1, double yL, double yR)
{
    const double xm = (x0 + x1) / 2;
    const double ym = (yL + yR) / 2;
    const QPointF q0 = m.map(QPointF(x0, ym));
    const QPointF q1 = m.map(QPointF(x1, ym));
    const QPointF centre = m.map(QPointF(xm, ym));
    QPointF pL = m.map(QPointF(xm, yL));
    QPointF pR = m.map(QPointF(xm, yR));
    double dy = yR - yL;
    if (std::abs(dy) < 1e-9) {
        // A single row: the local slope instead of a chord.
        pL = m.map(QPointF(xm, ym - kSlopeStep));
        pR = m.map(QPointF(xm, ym + kSlopeStep));
        dy = 2 * kSlopeStep;
    }
    const double a = (q1.x() - q0.x()) / (x1 - x0);
    const double c = (pR.x() - pL.x()) / dy;
    const double s = (pR.y() - pL.y()) / dy;
    // X = a·(x − xm) + c·(y − ym) + centre.x, Y = s·(y − ym) + centre.y
    return QTransform(a, 0.0, c, s, centre.x() - a * xm - c * ym, centre.y() - s * ym);
}

double stripError(const QTransform& m, const QTransform& fit, double x0, double x1, double yL, double yR)
{
    double worst = 0.0;
    for (const double x : {x0, (x0 + x1) / 2, x1}) {
        for (const double y : {yL, (yL + yR) / 2, yR}) {
            const QPointF d = m.map(QPointF(x, y)) - fit.map(QPointF(x, y));
            worst = std::max({worst, std::abs(d.x()), std::abs(d.y())});
        }
    }
    return worst;
}

// Draws `source` of `image` mapped by `m` onto the painter's target, whose transform must be
// `base`, a scale that makes painter coordinates target pixels. `m` maps every source row to one
// target row; only target pixels within `bounds` are drawn.
void drawInRowStrips(QPainter& painter, const QTransform& base, const QImage& image, const QRectF& source,
                     const QTransform& m, const QRect& bounds)
{
    const QRectF extent = m.map(QPolygonF(source)).boundingRect();
    const int first = std::max(int(std::floor(extent.top())), bounds.top());
    const int end = std::min(int(std::ceil(extent.bottom())), bounds.bottom() + 1);
    if (first >= end)
        return;
    bool invertible = false;
    const QTransform inverse = m.inverted(&invertible);
    if (!invertible)
        return;
    const double middle = extent.center().x();
    // The source row shown on target row coordinate y (the same all along the row).
    const auto rowAt = [&](double y) {
        return std::clamp(inverse.map(QPointF(middle, y)).y(), source.top(), source.bottom());
    };
    const double x0 = source.left();
    const double x1 = source.right();
    int rows = kMaxStripRows;
    for (int top = first; top < end;) {
        QTransform fit;
        int bottom = end;
        for (;;) {
            bottom = std::min(top + rows, end);
            // Fitted through the centres of the strip's first and last rows, where it samples.
            const double yL = rowAt(top + 0.5);
            const double yR = rowAt(bottom - 0.5);
            fit = stripFit(m, x0, x1, yL, yR);
            if (rows == 1 || stripError(m, fit, x0, x1, yL, yR) <= kStripTolerance)
                break;
            rows = std::max(1, rows / 2);
        }
        const double ya = rowAt(top);
        const double yb = rowAt(bottom);
        const double from = std::max(source.top(), std::min(ya, yb) - kStripMargin);
        const double to = std::min(source.bottom(), std::max(ya, yb) + kStripMargin);
        if (to > from) {
            const QRectF part(x0, from, x1 - x0, to - from);
            painter.save();
            painter.setClipRect(QRect(bounds.left(), top, bounds.width(), bottom - top), Qt::IntersectClip);
            painter.setTransform(fit * base);
            painter.drawImage(part, image, part);
            painter.restore();
        }
        top = bottom;
        rows = std::min(rows * 2, kMaxStripRows);
    }
}

enum class KeptLines { Rows, Columns, None };

// Which lines of `source` the transform keeps horizontal or vertical. Both vertical edges
// staying vertical means every vertical line does (they all meet where those two meet);
// likewise for the horizontal edges and the rows.
KeptLines keptLines(const QTransform& m, const QRectF& source)
{
    const QPointF tl = m.map(source.topLeft());
    const QPointF tr = m.map(source.topRight());
    const QPointF bl = m.map(source.bottomLeft());
    const QPointF br = m.map(source.bottomRight());
    if (std::abs(tl.y() - tr.y()) < kSameLine && std::abs(bl.y() - br.y()) < kSameLine)
        return KeptLines::Rows;
    if (std::abs(tl.x() - bl.x()) < kSameLine && std::abs(tr.x() - br.x()) < kSameLine)
        return KeptLines::Columns;
    return KeptLines::None;
}

bool inFrontEverywhere(const QTransform& m, const QRectF& source)
{
    for (const QPointF& p : {source.topLeft(), source.topRight(), source.bottomLeft(), source.bottomRight()}) {
        if (!(m.m13() * p.x() + m.m23() * p.y() + m.m33() > kMinDepth))
            return false;
    }
    return true;
}

// Pixels are transposed in tiles of this size, so that reads and writes both stay within a
// few cache lines.
constexpr int kTile = 32;

// Copies columns [x0, x1) of rows [y0, y1) of `in` transposed into `out`, one pixel at a time.
void transposeArea(const quint32* in, qsizetype inStride, quint32* out, qsizetype outStride, int x0, int x1,
                   int y0, int y1)
{
    for (int ty = y0; ty < y1; ty += kTile) {
        const int yEnd = std::min(y1, ty + kTile);
        for (int tx = x0; tx < x1; tx += kTile) {
            const int xEnd = std::min(x1, tx + kTile);
            for (int x = tx; x < xEnd; ++x) {
                quint32* column = out + qsizetype(x) * outStride;
                for (int y = ty; y < yEnd; ++y)
                    column[y] = in[qsizetype(y) * inStride + x];
            }
        }
    }
}

#ifdef QB_TRANSPOSE_SSE2
// The same for w4 columns and h4 rows (multiples of 4) in blocks of 4x4 pixels swapped in
// registers.
void transposeBlocks(const quint32* in, qsizetype inStride, quint32* out, qsizetype outStride, int w4, int h4)
{
    const auto load = [](const quint32* p) {
        return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    const auto store = [](quint32* p, __m128 v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    };
    for (int ty = 0; ty < h4; ty += kTile) {
        const int yEnd = std::min(h4, ty + kTile);
        for (int tx = 0; tx < w4; tx += kTile) {
            const int xEnd = std::min(w4, tx + kTile);
            for (int y = ty; y < yEnd; y += 4) {
                const quint32* row = in + qsizetype(y) * inStride;
                for (int x = tx; x < xEnd; x += 4) {
                    __m128 a = load(row + x);
                    __m128 b = load(row + inStride + x);
                    __m128 c = load(row + 2 * inStride + x);
                    __m128 d = load(row + 3 * inStride + x);
                    _MM_TRANSPOSE4_PS(a, b, c, d);
                    quint32* o = out + qsizetype(x) * outStride + y;
                    store(o, a);
                    store(o + outStride, b);
                    store(o + 2 * outStride, c);
                    store(o + 3 * outStride, d);
                }
            }
        }
    }
}
#endif

// Copies w columns and h rows of pixels starting at `in` transposed to `out`: pixel (x, y) of
// the input becomes pixel (y, x) of the output.
void transposePixels(const quint32* in, qsizetype inStride, quint32* out, qsizetype outStride, int w, int h)
{
#ifdef QB_TRANSPOSE_SSE2
    const int w4 = w & ~3;
    const int h4 = h & ~3;
    transposeBlocks(in, inStride, out, outStride, w4, h4);
#else
    const int w4 = 0;
    const int h4 = 0;
#endif
    // Whatever the blocks left: the last few columns and rows (or everything).
    transposeArea(in, inStride, out, outStride, w4, w, 0, h);
    transposeArea(in, inStride, out, outStride, 0, w4, h4, h);
}

} // namespace

bool keepsWholePixels(qreal ratio)
{
    return ratio >= 1.0 && ratio == std::exp2(std::round(std::log2(ratio)));
}

QImage transposedPicture(const QImage& image, QImage* into)
{
    QImage source = image;
    if (source.depth() != 32)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    // Written in place: a copy of the handle would make bits() detach into a new image.
    QImage made;
    const bool reuse = into && into->size() == QSize(h, w) && into->format() == source.format();
    if (!reuse)
        made = QImage(h, w, source.format());
    QImage& result = reuse ? *into : made;
    if (result.isNull())
        return result;
    if (result.devicePixelRatio() != source.devicePixelRatio())
        result.setDevicePixelRatio(source.devicePixelRatio());
    transposePixels(reinterpret_cast<const quint32*>(source.constBits()), source.bytesPerLine() / 4,
                    reinterpret_cast<quint32*>(result.bits()), result.bytesPerLine() / 4, w, h);
    return result;
}

namespace {

// A working image of `size` in `format` on the memory of `store`, which grows when too small:
// the pages stay mapped from frame to frame. The image must not outlive the next call.
QImage workingImage(QImage& store, QSize size, QImage::Format format)
{
    const qsizetype needed = qsizetype(size.width()) * size.height();
    if (qsizetype(store.width()) * store.height() < needed || store.format() != format) {
        store = QImage(std::max(size.width(), store.width()), std::max(size.height(), store.height()), format);
        if (store.isNull())
            return QImage();
    }
    return QImage(store.bits(), size.width(), size.height(), qsizetype(size.width()) * 4, format);
}

// The whole pixels of `box` (target coordinates) that lie at least a pixel inside the picture
// `source` mapped by `m`, which keeps vertical lines vertical: between its two vertical sides,
// below both ends of its top edge and above both ends of its bottom edge.
QRect innerArea(const QTransform& m, const QRectF& source, const QRect& box)
{
    constexpr double kInset = 1.0 + kStripTolerance;
    const QPointF tl = m.map(source.topLeft());
    const QPointF tr = m.map(source.topRight());
    const QPointF bl = m.map(source.bottomLeft());
    const QPointF br = m.map(source.bottomRight());
    const double left = std::min(tl.x(), tr.x()) + kInset;
    const double right = std::max(tl.x(), tr.x()) - kInset;
    const double top = std::max(std::min(tl.y(), bl.y()), std::min(tr.y(), br.y())) + kInset;
    const double bottom = std::min(std::max(tl.y(), bl.y()), std::max(tr.y(), br.y())) - kInset;
    if (!(right > left && bottom > top))
        return QRect();
    const QRect inner(QPoint(int(std::ceil(left)), int(std::ceil(top))),
                      QPoint(int(std::floor(right)) - 1, int(std::floor(bottom)) - 1));
    return inner.intersected(box);
}

// Clears every pixel of `image` outside `keep`.
void clearAround(QImage& image, const QRect& keep)
{
    const QRect inside = keep.intersected(image.rect());
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
            std::memset(row, 0, std::size_t(rowBytes));
            continue;
        }
        std::memset(row, 0, std::size_t(inside.left()) * 4);
        std::memset(row + qsizetype(inside.right() + 1) * 4, 0, std::size_t(image.width() - inside.right() - 1) * 4);
    }
}

// The columns of `row` whose pixels are not transparent, from the first to the last.
std::pair<int, int> coveredColumns(const QImage& picture, int row)
{
    const auto* pixels = reinterpret_cast<const quint32*>(picture.constScanLine(row));
    int first = 0;
    int last = picture.width() - 1;
    while (first <= last && qAlpha(pixels[first]) == 0)
        ++first;
    while (last >= first && qAlpha(pixels[last]) == 0)
        --last;
    return {first, last};
}

// Lays `picture` (premultiplied ARGB32, the strips transposed back) on the painter at `at`.
// Every column of it was one row of the strips, which ends at the picture's top and bottom
// edges, so within the rows middleTop..middleBottom (inside both edges) a column is covered
// entirely or not at all. With an `opaque` picture those rows are laid as an opaque picture
// from the first covered column to the last, which QPainter copies rather than blends, and the
// uncovered columns not at all. The rows above and below are blended.
void layOn(QPainter& painter, const QImage& picture, QPoint at, int middleTop, int middleBottom, bool opaque)
{
    const auto place = [&](const QRect& part) {
        if (!part.isEmpty())
            painter.drawImage(at + part.topLeft(), picture, part);
    };
    const int top = std::max(0, middleTop);
    const int bottom = std::min(picture.height() - 1, middleBottom);
    if (!opaque || top > bottom) {
        place(picture.rect());
        return;
    }
    place(QRect(0, 0, picture.width(), top));
    place(QRect(0, bottom + 1, picture.width(), picture.height() - bottom - 1));
    const auto [first, last] = coveredColumns(picture, top);
    if (first > last)
        return;
    // The same pixels seen as opaque RGB32: an opaque premultiplied ARGB32 pixel has the same
    // bits.
    const QImage solid(picture.constBits() + qsizetype(top) * picture.bytesPerLine() + qsizetype(first) * 4,
                       last - first + 1, bottom - top + 1, picture.bytesPerLine(), QImage::Format_RGB32);
    painter.drawImage(at + QPoint(first, top), solid);
}

// The rows of `turned` (transposed strips: row r is column r of the picture laid on the target)
// whose pixel in column `column` is not transparent, from the first to the last.
std::pair<int, int> coveredRows(const QImage& turned, int column)
{
    const auto pixelAt = [&](int row) {
        return reinterpret_cast<const quint32*>(turned.constScanLine(row))[column];
    };
    int first = 0;
    int last = turned.height() - 1;
    while (first <= last && qAlpha(pixelAt(first)) == 0)
        ++first;
    while (last >= first && qAlpha(pixelAt(last)) == 0)
        --last;
    return {first, last};
}

// The painter's target as an image the strips may be written into directly: premultiplied ARGB32
// at a pixel ratio of 1, drawn on unblended (opaque pictures, SourceOver, full opacity) in its
// own pixels. `writable` is then the part of `area` the painter's clip lets through. Null
// otherwise.
QImage* directTarget(QPainter& painter, const QRect& area, QRegion& writable)
{
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto* target = static_cast<QImage*>(device);
    if (target->format() != QImage::Format_ARGB32_Premultiplied || target->devicePixelRatio() != 1.0)
        return nullptr;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() < 1.0)
        return nullptr;
    if (!painter.deviceTransform().isIdentity())
        return nullptr;
    writable = QRegion(area.intersected(target->rect()));
    if (painter.hasClipping())
        writable &= painter.clipRegion();
    return target;
}

// Lays the strips of an opaque picture, drawn transposed into `turned`, on the painter's target
// at `at`. Within the rows middleTop..middleBottom every column is covered entirely or not at
// all: there the covered columns are transposed straight into the target's pixels. The rows
// above and below are transposed into `back` and blended. False, having drawn nothing, when
// the target cannot be written into directly.
bool layOnDirectly(QPainter& painter, const QImage& turned, QImage& back, QPoint at, int middleTop,
                   int middleBottom)
{
    const int top = std::max(0, middleTop);
    const int bottom = std::min(turned.width() - 1, middleBottom);
    if (top > bottom)
        return false;
    const auto [first, last] = coveredRows(turned, top);
    const QRect middle = first <= last ? QRect(at.x() + first, at.y() + top, last - first + 1, bottom - top + 1)
                                       : QRect();
    QRegion writable;
    QImage* target = directTarget(painter, middle, writable);
    if (!target)
        return false;
    const auto* in = reinterpret_cast<const quint32*>(turned.constBits());
    const qsizetype inStride = turned.bytesPerLine() / 4;
    // Written where the painter writes: the image's pixels as the painter holds them. Target
    // pixel (x, y) is pixel (y − at.y, x − at.x) of `turned`.
    auto* out = reinterpret_cast<quint32*>(const_cast<uchar*>(target->constBits()));
    const qsizetype outStride = target->bytesPerLine() / 4;
    for (const QRect& part : writable) {
        transposePixels(in + qsizetype(part.left() - at.x()) * inStride + (part.top() - at.y()), inStride,
                        out + qsizetype(part.top()) * outStride + part.left(), outStride, part.height(),
                        part.width());
    }
    // The slanted edges: columns 0..top-1 and bottom+1.. of `turned` are the rows above and below.
    auto* backPixels = reinterpret_cast<quint32*>(back.bits());
    const qsizetype backStride = back.bytesPerLine() / 4;
    const auto blend = [&](int from, int to) {
        if (from > to)
            return;
        transposePixels(in + from, inStride, backPixels + qsizetype(from) * backStride, backStride, to - from + 1,
                        turned.height());
        painter.drawImage(at + QPoint(0, from), back, QRect(0, from, back.width(), to - from + 1));
    };
    blend(0, top - 1);
    blend(bottom + 1, turned.width() - 1);
    return true;
}

} // namespace

void TurnedStrips::clear()
{
    m_copies.clear();
    m_turnedStore = QImage();
    m_backStore = QImage();
}

QImage TurnedStrips::transposed(const QImage& image)
{
    const qint64 key = image.cacheKey();
    for (auto it = m_copies.begin(); it != m_copies.end(); ++it) {
        if (it->imageKey == key && it->size == image.size()) {
            std::rotate(m_copies.begin(), it, std::next(it));
            return m_copies.front().image;
        }
    }
    m_copies.push_front({key, image.size(), transposedPicture(image)});
    while (m_copies.size() > kTransposedCapacity)
        m_copies.pop_back();
    return m_copies.front().image;
}

bool TurnedStrips::draw(QPainter& painter, const QImage& image, const QRectF& source, const QRectF& rect)
{
    if (image.isNull() || source.isEmpty() || rect.isEmpty())
        return false;
    // Everything is worked out in device pixels. A device pixel ratio that is a power of two
    // (1, 2, 4) keeps whole device pixels whole when the painter scales them back.
    const qreal ratio = painter.device()->devicePixelRatio();
    if (!keepsWholePixels(ratio))
        return false;
    const QTransform placed = painter.deviceTransform();
    if (placed.type() != QTransform::TxProject)
        return false;
    QTransform m = QTransform::fromTranslate(-source.x(), -source.y());
    m *= QTransform::fromScale(rect.width() / source.width(), rect.height() / source.height());
    m *= QTransform::fromTranslate(rect.x(), rect.y());
    m *= placed;
    if (!inFrontEverywhere(m, source))
        return false;
    const KeptLines kept = keptLines(m, source);
    if (kept == KeptLines::None)
        return false;

    // Painter coordinates from here on are device pixels.
    const QTransform devicePixels = QTransform::fromScale(1.0 / ratio, 1.0 / ratio);
    painter.resetTransform();
    painter.setWorldTransform(devicePixels);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF deviceRect(0, 0, painter.device()->width(), painter.device()->height());
    const QRect bounds = (painter.hasClipping() ? painter.clipBoundingRect().intersected(deviceRect) : deviceRect)
                             .toAlignedRect();
    if (kept == KeptLines::Rows) {
        drawInRowStrips(painter, devicePixels, image, source, m, bounds);
        return true;
    }
    // Columns: drawn transposed, so that the strips are rows again.
    const QRect box = m.map(QPolygonF(source)).boundingRect().toAlignedRect().intersected(bounds);
    if (box.isEmpty())
        return true;
    const QSize turnedSize(box.height(), box.width());
    QImage turned = workingImage(m_turnedStore, turnedSize, QImage::Format_ARGB32_Premultiplied);
    QImage back = workingImage(m_backStore, turnedSize.transposed(), QImage::Format_ARGB32_Premultiplied);
    if (turned.isNull() || back.isNull())
        return false;
    // The part of the box well inside the picture, where every pixel is drawn by some strip
    // (relative to the box).
    const QRect inner = innerArea(m, source, box).translated(-box.topLeft());
    // The working images are reused: only what the strips leave must be cleared.
    clearAround(turned, QRect(inner.y(), inner.x(), inner.height(), inner.width()));
    {
        const QTransform swap(0, 1, 1, 0, 0, 0);
        QPainter strips(&turned);
        strips.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Replacing, not blending: strips never overlap, and what a strip draws over is last
        // frame's.
        strips.setCompositionMode(QPainter::CompositionMode_Source);
        drawInRowStrips(strips, QTransform(), transposed(image),
                        QRectF(source.y(), source.x(), source.height(), source.width()),
                        swap * m * QTransform::fromTranslate(-box.left(), -box.top()) * swap,
                        QRect(0, 0, box.height(), box.width()));
    }
    if (m_directWrites && !image.hasAlphaChannel() && layOnDirectly(painter, turned, back, box.topLeft(), inner.top(), inner.bottom()))
        return true;
    transposedPicture(turned, &back);
    layOn(painter, back, box.topLeft(), inner.top(), inner.bottom(), !image.hasAlphaChannel());
    return true;
}

} // namespace qb
