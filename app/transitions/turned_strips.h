#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <deque>

namespace qb {

// Fast smooth drawing of pictures turned in perspective about a vertical or horizontal axis.
//
// QPainter's smooth drawing through a projective transform costs several times an affine one.
// A turn about the horizontal axis maps every row of the picture to one row of the target, and
// along a row the mapping is affine. Such a picture is drawn as horizontal strips of target
// rows, each an affine (scale and shear) blit fitted to the exact mapping and clipped to the
// strip's rows; a strip is only as tall as its fit stays within a tenth of a pixel of the exact
// position, so the result differs from the exact projection by far less than a pixel. A turn
// about the vertical axis is the same thing transposed: its strips are drawn into a transposed
// working image from a transposed copy of the picture (so that the blits still run along long
// rows), and the working image is transposed back and laid on the target pixel for pixel.
//
// The object keeps what is worth keeping between frames: transposed copies of the last two
// pictures and the working images, so that a turn does not transpose its picture or allocate
// its working images anew every frame.
class TurnedStrips {
public:
    static constexpr std::size_t kTransposedCapacity = 2;

    // Draws `source` (pixels of `image`) stretched into `rect` and mapped by the painter's
    // current transform, smoothly, like painter.drawImage(rect, image, source), when that
    // transform turns it in perspective about a vertical or horizontal axis and it is in front
    // of the eye everywhere, on a device whose pixel ratio is 1, 2 or 4. Returns false, having
    // drawn nothing, otherwise.
    // Changes the painter's transform, clip and hints: call it between save() and restore().
    bool draw(QPainter& painter, const QImage& image, const QRectF& source, const QRectF& rect);

    // `image` with rows and columns swapped, made once and kept while it is among the last
    // kTransposedCapacity pictures asked for.
    QImage transposed(const QImage& image);

    // Lets go of the kept pictures and working images.
    void clear();

    // Whether every clip set on the painters it draws with is made of rectangles (a clip path can
    // only be read back as an approximate region): only then are opaque pictures written straight
    // into a target image's pixels.
    void setDirectWrites(bool allowed) { m_directWrites = allowed; }

private:
    struct Copy {
        qint64 imageKey = 0;
        QSize size;
        QImage image;
    };
    std::deque<Copy> m_copies;  // most recent first
    QImage m_turnedStore;
    QImage m_backStore;
    bool m_directWrites = true;
};

// Whether a device pixel ratio keeps whole device pixels whole in painter coordinates: 1, 2, 4…
bool keepsWholePixels(qreal ratio);

// `image` with rows and columns swapped: pixel (x, y) of the result is pixel (y, x) of `image`.
// Formats of 32 bits a pixel are kept, others become premultiplied ARGB32. The device pixel
// ratio is kept. With `into` (of the result's size, format and ratio) the pixels are written
// there instead of into a new image.
QImage transposedPicture(const QImage& image, QImage* into = nullptr);

} // namespace qb
