#pragma once

#include <QImage>

namespace qb {

// Blurs an image in place (it becomes premultiplied ARGB32) with a Gaussian of `sigma` pixels
// along both axes; pixels beyond the edges repeat the edge pixels, so a picture that fills the
// image keeps solid edges. The kernel reaches three sigmas either side, with weights in steps of
// 1/256 rounded so that every running sum of them is the exact running sum rounded: a step edge
// comes out within a level or so of the exact Gaussian.
void gaussianBlur(QImage& image, qreal sigma);

// The same out of place: `picture` blurred into a premultiplied ARGB32 image, into `into` when
// that is one of the right size held nowhere else (its memory reused), else into a new one.
// Reads every row of the picture once and keeps only the last 2·3σ + 1 rows blurred along their
// length, no intermediate image.
QImage gaussianBlurred(const QImage& picture, qreal sigma, QImage into = QImage());

} // namespace qb
