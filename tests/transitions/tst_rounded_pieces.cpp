// Rounded pieces: the pixels wholly inside a rounded rectangle, and the renderer drawing those
// directly and only the edge blended, which must look the same as blending the whole shape.

#include "frame_testing.h"
#include "transitions/effects/effects.h"
#include "transitions/rounded_interior.h"

#include <QPainterPath>
#include <QtTest>

#include <cmath>

using namespace qb;
using namespace qb::frametest;
using qb::effects::aboutCentre;
using qb::effects::piece;

namespace {

// Whether the point lies inside the rectangle with elliptical corners of radii rx, ry.
bool insideRounded(const QRectF& r, qreal rx, qreal ry, QPointF p)
{
    constexpr qreal kEdge = 1e-9;
    if (p.x() < r.left() - kEdge || p.x() > r.right() + kEdge || p.y() < r.top() - kEdge
        || p.y() > r.bottom() + kEdge)
        return false;
    const qreal cx = std::clamp(p.x(), r.left() + rx, r.right() - rx);
    const qreal cy = std::clamp(p.y(), r.top() + ry, r.bottom() - ry);
    if (rx <= 0.0 || ry <= 0.0)
        return true;
    const qreal dx = (p.x() - cx) / rx;
    const qreal dy = (p.y() - cy) / ry;
    return dx * dx + dy * dy <= 1.0 + kEdge;
}

// Whether the whole pixel at (x, y) lies inside: its corners do (the shape is convex).
bool pixelInside(const QRectF& r, qreal rx, qreal ry, int x, int y)
{
    for (const QPointF corner : {QPointF(x, y), QPointF(x + 1, y), QPointF(x, y + 1), QPointF(x + 1, y + 1)}) {
        if (!insideRounded(r, rx, ry, corner))
            return false;
    }
    return true;
}

// A frame of one rounded piece of the pattern, scaled about its centre, over black.
TransitionFrame roundedPiece(const QRectF& rect, qreal radius, qreal scale, QPointF shift, qreal opacity,
                             bool described)
{
    FrameLayer black;
    black.fill = Qt::black;
    black.rect = QRectF(0, 0, kW, kH);
    FrameLayer layer = piece(FrameLayer::Source::Incoming, QSizeF(kSize), rect, radius);
    if (!described)
        layer.clip->box.reset();
    layer.transform = aboutCentre(rect, scale) * QTransform::fromTranslate(shift.x(), shift.y());
    layer.opacity = opacity;
    return TransitionFrame{kSize, {black, layer}};
}

int largestDifference(const QImage& a, const QImage& b, QPoint* where)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (d > worst) {
                worst = d;
                *where = QPoint(x, y);
            }
        }
    }
    return worst;
}

} // namespace

class TestRoundedPieces : public QObject {
    Q_OBJECT

private slots:
    void interiorHoldsOnlyWholePixels_data();
    void interiorHoldsOnlyWholePixels();
    void drawnLikeTheBlendedShape_data();
    void drawnLikeTheBlendedShape();
    void drawnLikeTheBlendedShapeOnADenserDevice();
};

void TestRoundedPieces::interiorHoldsOnlyWholePixels_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<qreal>("rx");
    QTest::addColumn<qreal>("ry");
    QTest::newRow("square corners") << QRectF(2.3, 1.7, 40.2, 20.6) << 0.0 << 0.0;
    QTest::newRow("card corners") << QRectF(3.25, 4.5, 90.5, 50.75) << 7.4 << 7.4;
    QTest::newRow("circle") << QRectF(10.5, 10.5, 31.0, 31.0) << 15.5 << 15.5;
    QTest::newRow("ellipse, radius clamped") << QRectF(0.4, 0.6, 60.0, 20.0) << 40.0 << 40.0;
    QTest::newRow("stretched corners") << QRectF(5.1, 2.2, 70.3, 33.3) << 12.0 << 5.5;
    QTest::newRow("tiny circle") << QRectF(20.2, 20.7, 3.1, 3.1) << 1.55 << 1.55;
    QTest::newRow("thinner than a pixel") << QRectF(5.2, 5.0, 30.0, 0.7) << 0.3 << 0.3;
}

// Every pixel taken lies wholly inside; every pixel left out that lies wholly inside is within
// a couple of pixels of the edge, so the blended part stays a thin band.
void TestRoundedPieces::interiorHoldsOnlyWholePixels()
{
    QFETCH(QRectF, rect);
    QFETCH(qreal, rx);
    QFETCH(qreal, ry);
    const QRegion inside = roundedInterior(rect, rx, ry);
    const qreal erx = std::min(rx, rect.width() / 2);
    const qreal ery = std::min(ry, rect.height() / 2);
    const QRect box = rect.toAlignedRect();
    QVERIFY(inside.boundingRect().isEmpty() || box.contains(inside.boundingRect()));
    int taken = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const bool in = pixelInside(rect, erx, ery, x, y);
            if (inside.contains(QPoint(x, y))) {
                ++taken;
                QVERIFY2(in, qPrintable(QStringLiteral("pixel %1,%2 is not wholly inside").arg(x).arg(y)));
            } else if (in) {
                const QRectF deeper = rect.adjusted(2.5, 2.5, -2.5, -2.5);
                QVERIFY2(!pixelInside(deeper, std::max(0.0, erx - 2.5), std::max(0.0, ery - 2.5), x, y),
                         qPrintable(QStringLiteral("pixel %1,%2 deep inside left out").arg(x).arg(y)));
            }
        }
    }
    if (rect.width() > 6 && rect.height() > 6)
        QVERIFY(taken > 0);
}

void TestRoundedPieces::drawnLikeTheBlendedShape_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QPointF>("shift");
    QTest::addColumn<qreal>("opacity");
    QTest::newRow("card in place") << QRectF(0, 0, kW, kH) << 6.0 << 1.0 << QPointF() << 1.0;
    QTest::newRow("card sunk") << QRectF(0, 0, kW, kH) << 6.0 << 0.93 << QPointF(0.3, 0.0) << 1.0;
    QTest::newRow("card rising, half through") << QRectF(0, 0, kW, kH) << 3.2 << 0.97 << QPointF(0, 41.6) << 0.5;
    QTest::newRow("bubble swollen") << QRectF(45.7, 22.5, 22.9, 22.5) << 11.25 << 1.14 << QPointF() << 1.0;
    QTest::newRow("bubble floating") << QRectF(22.9, 45.0, 23.4, 23.0) << 11.4 << 0.8 << QPointF(2.7, -30.4) << 1.0;
    QTest::newRow("bubble partly out of the frame") << QRectF(137.1, 67.5, 23.4, 23.0) << 11.5 << 1.1
                                                    << QPointF(5.0, 3.0) << 0.7;
}

// The piece drawn through the inside and the edge apart matches the whole shape blended, within
// a step or two of 8-bit colour from the two ways of sampling the picture.
void TestRoundedPieces::drawnLikeTheBlendedShape()
{
    QFETCH(QRectF, rect);
    QFETCH(qreal, radius);
    QFETCH(qreal, scale);
    QFETCH(QPointF, shift);
    QFETCH(qreal, opacity);
    const QImage picture = pattern();
    const QImage apart = render(roundedPiece(rect, radius, scale, shift, opacity, true), picture, picture);
    const QImage whole = render(roundedPiece(rect, radius, scale, shift, opacity, false), picture, picture);
    QPoint where;
    const int worst = largestDifference(apart, whole, &where);
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("differs by %1 at %2,%3").arg(worst).arg(where.x()).arg(where.y())));
    // And the piece is there: its centre shows the picture, beyond its corner the black.
    const QTransform placed = aboutCentre(rect, scale) * QTransform::fromTranslate(shift.x(), shift.y());
    const QPoint centre = placed.map(rect.center()).toPoint();
    if (QRect(QPoint(0, 0), kSize).contains(centre))
        QVERIFY(qRed(apart.pixel(centre)) > 40);
    const QPointF corner = placed.map(rect.topLeft() + QPointF(0.5, 0.5));
    if (QRectF(QPointF(0, 0), QSizeF(kSize)).contains(corner) && radius > 3.0)
        QCOMPARE(apart.pixel(int(std::floor(corner.x())), int(std::floor(corner.y()))), qRgb(0, 0, 0));
}

// At a device pixel ratio of 2 the inside is still worked out in whole device pixels.
void TestRoundedPieces::drawnLikeTheBlendedShapeOnADenserDevice()
{
    const QImage picture = pattern();
    const auto draw = [&](bool described) {
        QImage image(kSize * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2.0);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        PainterRenderer::render(painter,
                                roundedPiece(QRectF(10.3, 5.0, 60.0, 40.0), 8.0, 0.91, QPointF(1.2, 3.1), 1.0,
                                             described),
                                picture, picture);
        return image;
    };
    QPoint where;
    const int worst = largestDifference(draw(true), draw(false), &where);
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("differs by %1 at %2,%3").arg(worst).arg(where.x()).arg(where.y())));
}

QTEST_MAIN(TestRoundedPieces)
#include "tst_rounded_pieces.moc"
