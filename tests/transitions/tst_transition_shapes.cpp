#include "frame_testing.h"
#include "transitions/effects/shape_paths.h"

#include <QtTest>

#include <cmath>
#include <numbers>

using namespace qb;
using namespace qb::frametest;

Q_DECLARE_METATYPE(QPainterPath)
Q_DECLARE_METATYPE(qb::ClipEdge)

namespace {

const QRectF kFrame(0, 0, kW, kH);

// The progress t at which ease-in-out reaches x.
double tForX(double x)
{
    double low = 0.0;
    double high = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (Easing::easeInOut(mid) < x ? low : high) = mid;
    }
    return (low + high) / 2;
}

QPainterPath windingPath()
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    return path;
}

QRectF scaledAbout(const QRectF& rect, double factor)
{
    const QPointF c = rect.center();
    return QRectF(c.x() - rect.width() * factor / 2, c.y() - rect.height() * factor / 2,
                  rect.width() * factor, rect.height() * factor);
}

// Checkerboard cells of one wave (even: column + row even), each scaled by `scale` about its
// centre; 160 x 90 cells are 20 x 18.
QPainterPath checkerWave(bool even, double scale)
{
    QPainterPath path = windingPath();
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (((i + j) % 2 == 0) == even)
                path.addRect(scaledAbout(QRectF(j * 20.0, i * 18.0, 20.5, 18.5), scale));
        }
    }
    return path;
}

QPainterPath rectPath(const QRectF& rect)
{
    QPainterPath path = windingPath();
    path.addRect(rect);
    return path;
}

// What a frame's pixel shows: 1 the incoming, 0 the outgoing, -1 a boundary pixel.
int expectedAt(const QPainterPath& shape, int px, int py)
{
    const double in = 0.02;
    const QPointF corners[] = {{px + in, py + in}, {px + 1 - in, py + in}, {px + in, py + 1 - in},
                               {px + 1 - in, py + 1 - in}};
    int inside = 0;
    for (const QPointF& corner : corners)
        inside += shape.contains(corner) ? 1 : 0;
    return inside == 4 ? 1 : inside == 0 ? 0 : -1;
}

struct ShapeCheck {
    QString failure;
    int incoming = 0;
    int outgoing = 0;
    int blended = 0;  // boundary pixels that are neither picture
};

// Every pixel wholly inside `shape` is blue, every pixel wholly outside red; boundary pixels
// are counted when they mix the two.
ShapeCheck checkShape(const QImage& image, const QPainterPath& shape)
{
    ShapeCheck check;
    for (int py = 0; py < kH; ++py) {
        for (int px = 0; px < kW; ++px) {
            const QColor actual = image.pixelColor(px, py);
            const int expected = expectedAt(shape, px, py);
            if (expected < 0) {
                check.blended += !near(actual, kRed) && !near(actual, kBlue);
                continue;
            }
            const QColor colour = expected == 1 ? kBlue : kRed;
            (expected == 1 ? check.incoming : check.outgoing)++;
            if (!near(actual, colour) && check.failure.isEmpty()) {
                check.failure = QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(px).arg(py).arg(describe(actual), describe(colour));
            }
        }
    }
    return check;
}

// Colour at the centre of grid cell (column, row) of a columns x rows grid.
QColor cellCentre(const QImage& image, int columns, int rows, int column, int row)
{
    const double cw = double(kW) / columns;
    const double ch = double(kH) / rows;
    return image.pixelColor(int(column * cw + cw / 2), int(row * ch + ch / 2));
}

} // namespace

class TestTransitionShapes : public QObject {
    Q_OBJECT

private slots:
    void revealsShowTheIncomingInsideTheirShape_data();
    void revealsShowTheIncomingInsideTheirShape();
    void revealsStartWithTheOutgoingAlone_data();
    void revealsStartWithTheOutgoingAlone();
    void randomDissolveIsSeededAndCellular();
    void heartAppearsOnlyPastItsSmallestScale();
    void heartHasTwoLobesAndATip();
    void spiralOrderRunsClockwiseInward();
    void spiralCellsStartInOrder_data();
    void spiralCellsStartInOrder();
    void honeycombGrowsFromTheCentre_data();
    void honeycombGrowsFromTheCentre();
    void honeycombIsFixedBySeed();
    void growRectsFollowTheirCorner_data();
    void growRectsFollowTheirCorner();
};

void TestTransitionShapes::revealsShowTheIncomingInsideTheirShape_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<QPainterPath>("shape");
    QTest::addColumn<ClipEdge>("edge");

    // Two waves: the even cells complete at the middle and no odd cell started; three quarters
    // in, the odd cells are half way through their ease-out growth.
    QTest::newRow("checkerboard first wave") << "checkerboard" << 0.25 << checkerWave(true, Easing::easeOut(0.5))
                                             << ClipEdge::Hard;
    QTest::newRow("checkerboard middle") << "checkerboard" << 0.5 << checkerWave(true, 1.0) << ClipEdge::Hard;
    QPainterPath both = checkerWave(true, 1.0);
    both.addPath(checkerWave(false, Easing::easeOut(0.5)));
    QTest::newRow("checkerboard second wave") << "checkerboard" << 0.75 << both << ClipEdge::Hard;

    const double x = Easing::easeInOut(0.3);
    QPainterPath circle;
    const double radius = x * std::sqrt(double(kW * kW + kH * kH)) * 1.02 / 2;
    circle.addEllipse(QPointF(kW / 2.0, kH / 2.0), radius, radius);
    QTest::newRow("circleReveal") << "circleReveal" << 0.3 << circle << ClipEdge::Antialiased;

    // Its edges at 53.45 and 106.55 blend half of the boundary pixels.
    const double xb = Easing::easeInOut(0.4);
    QTest::newRow("barnDoors") << "barnDoors" << 0.4 << rectPath(QRectF(80 * (1 - xb), 0, kW * xb, kH))
                               << ClipEdge::Antialiased;
    QPainterPath triangle;
    const double d = x * (kW + kH);
    triangle.moveTo(0, 0);
    triangle.lineTo(d, 0);
    triangle.lineTo(0, d);
    triangle.closeSubpath();
    QTest::newRow("diagonalWipe") << "diagonalWipe" << 0.3 << triangle << ClipEdge::Antialiased;

    // Ten slats, each grown x of its tenth from its left (top) edge.
    const double xs = Easing::easeInOut(0.4);
    QPainterPath vertical = windingPath();
    QPainterPath horizontal = windingPath();
    for (int i = 0; i < 10; ++i) {
        vertical.addRect(QRectF(i * 16.0, 0, xs * 16 + 0.5, kH));
        horizontal.addRect(QRectF(0, i * 9.0, kW, xs * 9 + 0.5));
    }
    QTest::newRow("venetianVertical") << "venetianVertical" << 0.4 << vertical << ClipEdge::Hard;
    QTest::newRow("venetianHorizontal") << "venetianHorizontal" << 0.4 << horizontal << ClipEdge::Hard;

    // Cells overlap by half a pixel: they must add up, not cancel, where they meet.
    QTest::newRow("checkerboard end") << "checkerboard" << 1.0 << rectPath(kFrame) << ClipEdge::Hard;
    QTest::newRow("randomDissolve complete") << "randomDissolve" << 0.9 << rectPath(kFrame) << ClipEdge::Hard;
    QTest::newRow("randomDissolve end") << "randomDissolve" << 1.0 << rectPath(kFrame) << ClipEdge::Hard;
    QTest::newRow("hexagon end") << "hexagon" << 1.0 << rectPath(kFrame) << ClipEdge::Hard;
    QTest::newRow("spiral end") << "spiral" << 1.0 << rectPath(kFrame) << ClipEdge::Hard;
}

// Each reveal is the outgoing under one clipped incoming layer (one path however many cells),
// with the edge the effect asks for, and shows the incoming exactly inside its shape.
void TestTransitionShapes::revealsShowTheIncomingInsideTheirShape()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(QPainterPath, shape);
    QFETCH(ClipEdge, edge);

    const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 7);
    QCOMPARE(frame.layers.size(), std::size_t(2));
    QCOMPARE(frame.layers[0].source, FrameLayer::Source::Outgoing);
    QVERIFY(!frame.layers[0].clip);
    QCOMPARE(frame.layers[1].source, FrameLayer::Source::Incoming);
    QVERIFY(frame.layers[1].clip);
    QCOMPARE(frame.layers[1].clip->edge, edge);

    const ShapeCheck check = checkShape(render(frame), shape);
    QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
    QVERIFY(check.incoming > 0);
    if (edge == ClipEdge::Antialiased)
        QVERIFY2(check.blended > 0, "an anti-aliased edge blends its boundary pixels");
    else
        QCOMPARE(check.blended, 0);
}

void TestTransitionShapes::revealsStartWithTheOutgoingAlone_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::newRow("wipeTop") << "wipeTop" << 0.0;
    QTest::newRow("explodeCenter") << "explodeCenter" << 0.0;
    QTest::newRow("venetianVertical") << "venetianVertical" << 0.0;
    QTest::newRow("checkerboard") << "checkerboard" << 0.0;
    QTest::newRow("spiral") << "spiral" << 0.0;
    QTest::newRow("hexagon") << "hexagon" << 0.0;
    QTest::newRow("randomDissolve") << "randomDissolve" << 0.0;
    // The heart stays hidden until its scale passes 0.2 pixels per unit.
    QTest::newRow("heartReveal") << "heartReveal" << 0.05;
}

// Before anything of the shape exists there is no incoming layer at all, not one clipped to
// nothing.
void TestTransitionShapes::revealsStartWithTheOutgoingAlone()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 7);
    QCOMPARE(frame.layers.size(), std::size_t(1));
    QCOMPARE(frame.layers[0].source, FrameLayer::Source::Outgoing);
}

// Cells of 10 x 10 pixels appear whole, for good once they appear, at moments fixed by the
// seed: the same seed gives the same cells, another seed others.
void TestTransitionShapes::randomDissolveIsSeededAndCellular()
{
    // Which of the 144 cells show the incoming; a cell torn between the pictures fails.
    QString torn;
    auto cellsShown = [&torn](double t, quint32 seed) {
        const QImage image = render(TransitionModel::effect(QStringLiteral("randomDissolve"), kSize, t, seed));
        QVector<bool> shown;
        for (int i = 0; i < 9; ++i) {
            for (int j = 0; j < 16; ++j) {
                // The cell's own pixels; its first row and column are shared with the half
                // pixel by which the cells before it reach over.
                const QRect cell(j * 10 + 1, i * 10 + 1, 9, 9);
                const bool in = near(image.pixelColor(cell.center()), kBlue);
                const QString whole = mismatch(image, cell, in ? kBlue : kRed);
                if (!whole.isEmpty() && torn.isEmpty())
                    torn = QStringLiteral("cell (%1, %2) is torn: %3").arg(j).arg(i).arg(whole);
                shown << in;
            }
        }
        return shown;
    };
    const QVector<bool> early = cellsShown(0.3, 7);
    const QVector<bool> middle = cellsShown(0.6, 7);
    QCOMPARE(cellsShown(0.3, 7), early);
    QVERIFY2(torn.isEmpty(), qPrintable(torn));
    int earlyCount = 0;
    int middleCount = 0;
    for (int k = 0; k < early.size(); ++k) {
        earlyCount += early[k];
        middleCount += middle[k];
        QVERIFY2(!early[k] || middle[k], "a cell once shown stays shown");
    }
    // About t / 0.9 of the 144 cells: a third, then two thirds.
    QVERIFY2(earlyCount > 20 && earlyCount < 80, qPrintable(QString::number(earlyCount)));
    QVERIFY2(middleCount > earlyCount + 20 && middleCount < 130, qPrintable(QString::number(middleCount)));
    QVERIFY(cellsShown(0.6, 8) != middle);

    const QPainterPath a = ShapePaths::dissolve(kFrame.size(), 0.5, 99);
    QCOMPARE(ShapePaths::dissolve(kFrame.size(), 0.5, 99), a);
    QVERIFY(ShapePaths::dissolve(kFrame.size(), 0.5, 100) != a);
}

void TestTransitionShapes::heartAppearsOnlyPastItsSmallestScale()
{
    // On a 160 x 90 frame the scale is x × max(0.115 × 160, 0.19 × 90) = 18.4 x.
    QCOMPARE(ShapePaths::heartScale(kFrame.size(), 1.0), 18.4);
    QCOMPARE(ShapePaths::heartScale(QSizeF(90, 160), 1.0), 0.19 * 160);
    const double threshold = tForX(0.2 / 18.4);
    const TransitionFrame before = TransitionModel::effect(QStringLiteral("heartReveal"), kSize, threshold - 1e-4, 7);
    QCOMPARE(before.layers.size(), std::size_t(1));
    const TransitionFrame after = TransitionModel::effect(QStringLiteral("heartReveal"), kSize, threshold + 1e-4, 7);
    QCOMPARE(after.layers.size(), std::size_t(2));
    QCOMPARE(after.layers[1].clip->edge, ClipEdge::Antialiased);
}

// At a scale of 2 pixels per unit the heart's notch sits 3 units above the centre, its lobes
// rise to about 9.6 units above it either side, and its tip is 19 units below.
void TestTransitionShapes::heartHasTwoLobesAndATip()
{
    const double s = 2.0;
    const QImage image = renderEffect(QStringLiteral("heartReveal"), tForX(s / 18.4));
    const int cx = kW / 2;
    const int cy = kH / 2;
    const int lobe = int(std::round(16 * std::pow(std::sin(std::numbers::pi / 4), 3) * s));
    EXPECT_AREA(image, QRect(cx, cy - int(6 * s), 1, 1), kRed);  // above the notch
    EXPECT_AREA(image, QRect(cx - lobe, cy - int(6 * s), 1, 1), kBlue);
    EXPECT_AREA(image, QRect(cx + lobe - 1, cy - int(6 * s), 1, 1), kBlue);
    EXPECT_AREA(image, QRect(cx - 2, cy, 4, int(15 * s)), kBlue);  // down to near the tip
    EXPECT_AREA(image, QRect(cx - 1, cy + int(2 * s + 20 * s), 2, 1), kRed);  // past the tip
    EXPECT_AREA(image, QRect(0, 0, 20, kH), kRed);
    // Mirror-symmetric about the vertical centre line.
    for (int py = 0; py < kH; ++py) {
        for (int px = 0; px < kW / 2; ++px)
            QVERIFY(near(image.pixelColor(px, py), image.pixelColor(kW - 1 - px, py), 6));
    }
}

void TestTransitionShapes::spiralOrderRunsClockwiseInward()
{
    const std::vector<QPoint> order = ShapePaths::spiralOrder(8, 5);
    QCOMPARE(order.size(), std::size_t(40));
    QCOMPARE(order[0], QPoint(0, 0));
    QCOMPARE(order[7], QPoint(7, 0));    // top-right
    QCOMPARE(order[11], QPoint(7, 4));   // bottom-right
    QCOMPARE(order[18], QPoint(0, 4));   // bottom-left
    QCOMPARE(order[21], QPoint(0, 1));   // back up the left column, short of the start
    QCOMPARE(order[22], QPoint(1, 1));   // the next ring
    QCOMPARE(order[39], QPoint(5, 2));   // the middle row's last cell
    QSet<QPair<int, int>> seen;
    for (std::size_t m = 0; m < order.size(); ++m) {
        seen.insert({order[m].x(), order[m].y()});
        if (m > 0)  // each step goes to a neighbouring cell
            QCOMPARE((order[m] - order[m - 1]).manhattanLength(), 1);
    }
    QCOMPARE(seen.size(), 40);
    // A single row or column is walked once, not twice.
    QCOMPARE(ShapePaths::spiralOrder(3, 1).size(), std::size_t(3));
    QCOMPARE(ShapePaths::spiralOrder(1, 4).size(), std::size_t(4));
}

void TestTransitionShapes::spiralCellsStartInOrder_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<QPoint>("next");
    QTest::newRow("first, top-left") << 0 << QPoint(0, 0) << QPoint(1, 0);
    QTest::newRow("eighth, top-right") << 7 << QPoint(7, 0) << QPoint(7, 1);
    QTest::newRow("twelfth, bottom-right") << 11 << QPoint(7, 4) << QPoint(6, 4);
    QTest::newRow("last") << 39 << QPoint(5, 2) << QPoint(-1, -1);
}

// Cell m starts at 0.72 m / 40: just after that it has appeared and the next one has not.
void TestTransitionShapes::spiralCellsStartInOrder()
{
    QFETCH(int, position);
    QFETCH(QPoint, cell);
    QFETCH(QPoint, next);
    const double start = 0.72 * position / 40;
    const QImage image = renderEffect(QStringLiteral("spiral"), start + 0.012);
    QVERIFY(near(cellCentre(image, 8, 5, cell.x(), cell.y()), kBlue));
    if (next.x() >= 0)
        QVERIFY(near(cellCentre(image, 8, 5, next.x(), next.y()), kRed));
    const QImage before = renderEffect(QStringLiteral("spiral"), std::max(0.0, start - 0.001));
    QVERIFY(near(cellCentre(before, 8, 5, cell.x(), cell.y()), kRed));
    if (position == 39) {
        // By 0.72 every cell has started.
        const QImage all = renderEffect(QStringLiteral("spiral"), 0.72);
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 8; ++column)
                QVERIFY(near(cellCentre(all, 8, 5, column, row), kBlue));
        }
    }
}

void TestTransitionShapes::honeycombGrowsFromTheCentre_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("early") << 0.2;
    QTest::newRow("middle") << 0.4;
    QTest::newRow("late") << 0.55;
}

// A cell at distance D from the centre starts no earlier than D / half-diagonal × 0.55 and grows
// at most about 10 % past its radius R = 160 / 17: at t nothing lies further out than
// t / 0.55 × half-diagonal + 1.13 R, while the centre is already covered.
void TestTransitionShapes::honeycombGrowsFromTheCentre()
{
    QFETCH(double, t);
    const QImage image = renderEffect(QStringLiteral("hexagon"), t);
    const QPointF centre(kW / 2.0, kH / 2.0);
    const double halfDiagonal = std::hypot(kW, kH) / 2;
    const double reach = t / 0.55 * halfDiagonal + 1.13 * kW / 17.0;
    EXPECT_AREA(image, QRect(kW / 2 - 2, kH / 2 - 2, 4, 4), kBlue);
    int revealed = 0;
    for (int py = 0; py < kH; ++py) {
        for (int px = 0; px < kW; ++px) {
            const QColor c = image.pixelColor(px, py);
            QVERIFY2(near(c, kBlue) || near(c, kRed), "hard edges only");
            if (near(c, kBlue)) {
                ++revealed;
                QVERIFY2(std::hypot(px + 0.5 - centre.x(), py + 0.5 - centre.y()) < reach,
                         qPrintable(QStringLiteral("(%1, %2) revealed too early").arg(px).arg(py)));
            }
        }
    }
    if (t < 0.5)
        QVERIFY(revealed < kW * kH);
}

void TestTransitionShapes::honeycombIsFixedBySeed()
{
    const QPainterPath a = ShapePaths::honeycomb(kFrame.size(), 5, 0.4);
    QCOMPARE(ShapePaths::honeycomb(kFrame.size(), 5, 0.4), a);
    QVERIFY(ShapePaths::honeycomb(kFrame.size(), 6, 0.4) != a);
    // At the end every cell is a full hexagon of radius 1.02 R: the grid covers the frame with
    // one row and one column to spare on every side.
    const QPainterPath full = ShapePaths::honeycomb(kFrame.size(), 5, 1.0);
    QVERIFY(full.boundingRect().contains(kFrame));
}

void TestTransitionShapes::growRectsFollowTheirCorner_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRectF>("rect");  // at x = 0.5
    QTest::newRow("wipeTop") << "wipeTop" << QRectF(0, 0, 160, 45);
    QTest::newRow("wipeBottom") << "wipeBottom" << QRectF(0, 45, 160, 45);
    QTest::newRow("wipeRight") << "wipeRight" << QRectF(80, 0, 80, 90);
    QTest::newRow("explodeTopLeft") << "explodeTopLeft" << QRectF(0, 0, 80, 45);
    QTest::newRow("explodeTopRight") << "explodeTopRight" << QRectF(80, 0, 80, 45);
    QTest::newRow("explodeBottomLeft") << "explodeBottomLeft" << QRectF(0, 45, 80, 45);
    QTest::newRow("explodeBottomRight") << "explodeBottomRight" << QRectF(80, 45, 80, 45);
    QTest::newRow("explodeCenter") << "explodeCenter" << QRectF(40, 22.5, 80, 45);
}

void TestTransitionShapes::growRectsFollowTheirCorner()
{
    QFETCH(QString, name);
    QFETCH(QRectF, rect);
    QCOMPARE(ShapePaths::growRect(name, kFrame.size(), 0.5), rect);
    // Hard edges: the reveal is exactly the rectangle's pixels.
    const TransitionFrame frame = TransitionModel::effect(name, kSize, 0.5, 7);
    QCOMPARE(frame.layers.size(), std::size_t(2));
    QCOMPARE(frame.layers[1].clip->edge, ClipEdge::Hard);
    const ShapeCheck check = checkShape(render(frame), rectPath(rect));
    QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
    QCOMPARE(check.blended, 0);
}

QTEST_MAIN(TestTransitionShapes)
#include "tst_transition_shapes.moc"
