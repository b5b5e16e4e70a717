/*
 * Checks the effects that cut a picture into stripes, bands, strips, jigsaw pieces, shards or
 * tiles, at fixed moments t from 0 to 1. An effect is examined either through the layers of its
 * TransitionFrame (source, rect, transform, clip), which are compared with timing formulas written
 * out again here, or through rendered pixels, which are compared with a shifted picture or with
 * plain red and blue. Jigsaw outlines are also probed as bare paths in a full-HD frame. The tests
 * keep no state between them, and the random effects are repeatable because they draw from a seed.
 */
#include "tile_testing.h"
#include "transitions/effects/effects_piece.h"

#include <QtTest>

using namespace qb;
using namespace qb::tiletest;

namespace {

// How many pixels are transparent, the solid outgoing red, the solid incoming blue, or none
// of these.
struct PixelCounts {
    int none = 0;
    int red = 0;
    int blue = 0;
    int other = 0;
};

// The tests run in order and the first match wins, so a pixel is counted once and the four counts
// add up to width x height. Blends of two colours, as on soft edges, end up in `other`. An empty
// image gives four zeros.
PixelCounts countPixels(const QImage& image)
{
    PixelCounts counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (near(c, kNone))
                ++counts.none;
            else if (near(c, kRed))
                ++counts.red;
            else if (near(c, kBlue))
                ++counts.blue;
            else
                ++counts.other;
        }
    }
    return counts;
}

// Jigsaw geometry in a full-HD frame, where the pieces have room for their tabs.
constexpr double kCw = 1920.0 / 6;
constexpr double kCh = 1080.0 / 4;
// The shorter side of the cell sets the tab radius: cells are 320 x 270, so it is 0.16 * 270 =
// 43.2.
const double kTab = 0.16 * std::min(kCw, kCh);

// A jigsaw piece's outline in frame coordinates.
QPainterPath placedPiece(int column, int row)
{
    // puzzlePath works in local coordinates that leave a margin of one tab radius around the cell,
    // so the cell's corner is at (kTab, kTab). Taking kTab off again puts that corner on the grid:
    // piece (1, 0) moves by (276.8, -43.2) and its cell starts at (320, 0).
    return effects::puzzlePath(column, row, kCw, kCh, kTab).translated(column * kCw - kTab, row * kCh - kTab);
}

// What an edge of a piece carries: a point half a tab radius outside the middle of the edge is
// inside the piece for a tab; one half a radius inside is outside the piece for a socket.
QString edgeKind(int column, int row, QPointF middle, QPointF outward)
{
    // `outward` must be a unit vector pointing away from the cell. The two probes then lie 21.6
    // pixels to either side of the edge, well within a tab or socket of radius 43.2.
    const QPainterPath piece = placedPiece(column, row);
    const bool out = piece.contains(middle + outward * (kTab / 2));
    const bool in = piece.contains(middle - outward * (kTab / 2));
    if (out && in)
        return QStringLiteral("tab");
    if (!out && !in)
        return QStringLiteral("socket");
    // Exactly one probe is inside here. The inner one alone means a plain edge; the outer one
    // alone would mean an outline turned inside out, which gets its own name so that a test can
    // reject it.
    return out ? QStringLiteral("inverted") : QStringLiteral("straight");
}

// The four edges of a piece, top, right, bottom, left.
QStringList edgesOf(int column, int row)
{
    // Callers index the result, so the order is fixed: 0 top, 1 right, 2 bottom, 3 left. As y
    // grows downwards, outward at the top is (0, -1).
    const double left = column * kCw;
    const double top = row * kCh;
    return {edgeKind(column, row, QPointF(left + kCw / 2, top), QPointF(0, -1)),
            edgeKind(column, row, QPointF(left + kCw, top + kCh / 2), QPointF(1, 0)),
            edgeKind(column, row, QPointF(left + kCw / 2, top + kCh), QPointF(0, 1)),
            edgeKind(column, row, QPointF(left, top + kCh / 2), QPointF(-1, 0))};
}

} // namespace

// Qt Test runs the private slots one after another. A slot ending in _data fills a table for the
// slot of the same name, which then runs once per row; the names and types in QFETCH must match
// the columns added there.
class TestTransitionPieces : public QObject {
    Q_OBJECT

private slots:
    void stripesSlideInTopFirst_data();
    void stripesSlideInTopFirst();
    void combBandsComeFromAlternatingSides_data();
    void combBandsComeFromAlternatingSides();
    void dominoStripsToppleRightLeftFirst();
    void dominoDarkensAndDropsStrips();
    void puzzleCornerPiecesHaveTwoStraightEdges_data();
    void puzzleCornerPiecesHaveTwoStraightEdges();
    void puzzleTabsFitTheNeighboursSockets();
    void puzzlePiecesCoverTheFrameOnce();
    void puzzlePiecesFlyInAndLock();
    void shatterStartsWhole();
    void shatterBreaksFromTheCentre();
    void shatterIsFixedBySeed();
    void buildModesShowOnlyTheAnimatedPicture_data();
    void buildModesShowOnlyTheAnimatedPicture();
    void outOnlyRainTakesThePictureAwayInTiles();
    void degenerateFramesDrawNothingWrong_data();
    void degenerateFramesDrawNothingWrong();
};

void TestTransitionPieces::stripesSlideInTopFirst_data()
{
    // The three moments catch different mixes of stripes. At 0.1 only stripes 0 and 1 have
    // started, at 0.3 stripe 5 (start 0.35) is still waiting, and at 0.7 stripe 0 is home while
    // stripe 5 is about 60 % across.
    QTest::addColumn<double>("t");
    QTest::newRow("early") << 0.1;
    QTest::newRow("middle") << 0.3;
    QTest::newRow("late") << 0.7;
}

void TestTransitionPieces::stripesSlideInTopFirst()
{
    QFETCH(double, t);
    const QImage in = incomingPattern();
    const QImage image = renderEffect("stripeWipe", t, solid(kRed), in);
    // One more than the largest possible reach, so the first stripe passes the comparison even
    // when it is fully in.
    double previousReach = kW + 1.0;
    for (int i = 0; i < 6; ++i) {
        const double s = Easing::seg(t, 0.07 * i, 0.65);
        const double reach = kW * Easing::easeInOutCubic(s);
        // A lower stripe never leads a higher one.
        QVERIFY(reach <= previousReach);
        previousReach = reach;
        // Stripes are 15 rows high. Starting one row in and checking 12 rows keeps clear of the
        // borders with the neighbours: stripe 1 covers rows 15 to 29, and rows 16 to 27 are
        // compared.
        const int top = int(std::ceil(i * kH / 6.0)) + 1;
        const int edge = int(reach);
        // The columns at the moving edge are left out on both sides because they may be partly
        // covered. The two conditions also keep the rectangles from being empty: a stripe barely
        // in has nothing to compare, and one fully in leaves no red.
        if (edge >= 2) {
            const QRect shown(0, top, edge - 1, 12);
            // The stripe moves as a whole instead of being uncovered in place, so its right end is
            // at `reach`. At t = 0.3 stripe 0 reaches about 62.9, which makes the shift 62.9 -
            // 160, rounded to -97.
            const QString failure = mismatchShifted(image, shown, in, qRound(reach - kW), 0);
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("stripe %1: %2").arg(i).arg(failure)));
        }
        if (edge + 2 < kW)
            EXPECT_AREA(image, QRect(edge + 2, top, kW - edge - 2, 12), kRed);
    }
}

void TestTransitionPieces::combBandsComeFromAlternatingSides_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("combHorizontal") << "combHorizontal" << false;
    QTest::newRow("combVertical") << "combVertical" << true;
}

void TestTransitionPieces::combBandsComeFromAlternatingSides()
{
    QFETCH(QString, name);
    QFETCH(bool, vertical);
    // Halfway the bands have come half the frame: the even ones from the left (from above),
    // the odd ones from the right (from below).
    const QImage in = incomingPattern();
    const QImage image = renderEffect(name, 0.5, solid(kRed), in);
    const int bands = vertical ? 10 : 8;
    // Four bands are enough to see both directions twice.
    for (int i = 0; i < 4; ++i) {
        // The sign serves both as the side the band comes from and as the direction of its
        // remaining shift: -1 for even bands (left or top), 1 for odd ones.
        const int d = i % 2 == 1 ? 1 : -1;
        if (vertical) {
            const int left = int(std::ceil(i * kW / double(bands))) + 1;
            // The rows next to the seam at 45 are skipped. An even band fills rows 0 to 43 and
            // leaves red from 46 on; for an odd band the two areas change places.
            const QRect shown(left, d < 0 ? 0 : 46, 13, 44);
            const QRect uncovered(left, d < 0 ? 46 : 0, 13, 44);
            // With half the way still to go, an even band is shifted by -45, so the top half of
            // the frame shows the lower half of the incoming.
            const QString failure = mismatchShifted(image, shown, in, 0, d * kH / 2);
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("band %1: %2").arg(i).arg(failure)));
            EXPECT_AREA(image, uncovered, kRed);
        } else {
            // Bands are 11.25 rows high, hence the rounding up: band 1 spans 11.25 to 22.5, and
            // rows 13 to 21 lie wholly inside it.
            const int top = int(std::ceil(i * kH / double(bands))) + 1;
            const QRect shown(d < 0 ? 0 : 81, top, 79, 9);
            const QRect uncovered(d < 0 ? 81 : 0, top, 79, 9);
            const QString failure = mismatchShifted(image, shown, in, d * kW / 2, 0);
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("band %1: %2").arg(i).arg(failure)));
            EXPECT_AREA(image, uncovered, kRed);
        }
    }
    // In place at the end.
    const QString settled = mismatchShifted(renderEffect(name, 1.0, solid(kRed), in), kAll, in, 0, 0);
    QVERIFY2(settled.isEmpty(), qPrintable(settled));
}

void TestTransitionPieces::dominoStripsToppleRightLeftFirst()
{
    const double t = 0.1;
    const TransitionFrame frame = effectFrame("domino", t);
    // The first layer is the lowest, so the incoming lies under the strips and shows wherever they
    // have turned away.
    QCOMPARE(frame.layers.front().source, FrameLayer::Source::Incoming);
    // Right to left, so the left strips lie on top.
    int previousLeft = kW + 1;
    for (const FrameLayer& layer : frame.layers) {
        if (layer.source != FrameLayer::Source::Outgoing)
            continue;
        QVERIFY(layer.rect.left() < previousLeft);
        previousLeft = int(layer.rect.left());
        // The strip number is worked out from its unturned rect, because the layers come in the
        // reverse order of the strips' starts.
        const int n = qRound(layer.rect.left() / (kW / 10.0));
        // Strips start 0.055 apart and fall for 0.45. At t = 0.1 strip 0 has s = 0.222 and is
        // turned by 4.4 degrees, strip 1 has s = 0.1 and 0.9 degrees, and the others still stand
        // upright.
        const double s = Easing::seg(t, 0.055 * n, 0.45);
        // Turned clockwise by s² × 90° about its bottom-right corner, which stays put.
        QVERIFY(std::abs(degreesOf(layer.transform) - s * s * 90.0) < 1e-6);
        const QPointF corner = layer.transform.map(layer.rect.bottomRight());
        QVERIFY((corner - layer.rect.bottomRight()).manhattanLength() < 1e-6);
    }
    // The last strip drawn is the leftmost one. This also fails if the frame held no strips at
    // all, when the loop would have checked nothing.
    QCOMPARE(previousLeft, 0);
    // At the end every strip is gone.
    QCOMPARE(effectFrame("domino", 1.0).layers.size(), std::size_t(1));
}

void TestTransitionPieces::dominoDarkensAndDropsStrips()
{
    // Strip 0 halfway through its fall (s = 0.5): a black veil of 0.175 over it.
    TransitionFrame frame = effectFrame("domino", 0.225);
    QImage image = render(frame);
    // This pixel is close to the pivot corner (16, 90), so the strip still covers it after turning
    // by 0.25 * 90 = 22.5 degrees.
    QVERIFY2(near(image.pixelColor(14, 88), mix(kRed, Qt::black, 0.35 * 0.5)),
             qPrintable(describe(image.pixelColor(14, 88))));
    // Its top has swung right, uncovering the incoming in the top-left corner.
    QVERIFY(near(image.pixelColor(1, 1), kBlue));

    // From s = 0.7 on, the lying strip sinks by up to 4 + W/10 pixels.
    frame = effectFrame("domino", 0.45 * 0.85);
    for (const FrameLayer& layer : frame.layers) {
        if (layer.source == FrameLayer::Source::Outgoing && layer.rect.left() == 0.0) {
            const QPointF corner = layer.transform.map(layer.rect.bottomRight());
            // At s = 0.85 the strip is halfway between 0.7 and 1, so it has sunk by half of 4 + 16
            // pixels and its pivot corner is at y = 90 + 10 = 100.
            QVERIFY2(std::abs(corner.y() - (kH + 0.5 * (4 + kW / 10.0))) < 1e-6,
                     qPrintable(QString::number(corner.y())));
        }
    }
}

void TestTransitionPieces::puzzleCornerPiecesHaveTwoStraightEdges_data()
{
    QTest::addColumn<QPoint>("piece");
    QTest::addColumn<QString>("straight");  // t r b l: which edges are straight
    QTest::newRow("top-left") << QPoint(0, 0) << "t..l";
    QTest::newRow("top-right") << QPoint(5, 0) << "tr..";
    QTest::newRow("bottom-left") << QPoint(0, 3) << "..bl";
    QTest::newRow("bottom-right") << QPoint(5, 3) << ".rb.";
    QTest::newRow("top edge") << QPoint(2, 0) << "t...";
    QTest::newRow("left edge") << QPoint(0, 2) << "...l";
    QTest::newRow("inner") << QPoint(3, 1) << "....";
}

void TestTransitionPieces::puzzleCornerPiecesHaveTwoStraightEdges()
{
    QFETCH(QPoint, piece);
    QFETCH(QString, straight);
    const QStringList edges = edgesOf(piece.x(), piece.y());
    for (int e = 0; e < 4; ++e) {
        const bool isStraight = edges[e] == QLatin1String("straight");
        // Character e of the pattern belongs to edge e of edgesOf, and a dot means not straight.
        // For "t..l" edges 0 and 3 must be straight and edges 1 and 2 must not.
        QVERIFY2(isStraight == (straight[e] != QLatin1Char('.')),
                 qPrintable(QStringLiteral("edge %1 is %2").arg(e).arg(edges[e])));
        if (!isStraight) {
            QVERIFY2(edges[e] == QLatin1String("tab") || edges[e] == QLatin1String("socket"),
                     qPrintable(edges[e]));
        }
    }
    // The path starts at the cell's top-left corner and runs clockwise (positive area on screen).
    const QPainterPath path = effects::puzzlePath(piece.x(), piece.y(), kCw, kCh, kTab);
    // placedPiece relies on this starting point when it takes kTab off its translation.
    QCOMPARE(path.elementAt(0).x, kTab);
    QCOMPARE(path.elementAt(0).y, kTab);
    // The sum of cross products is twice the signed area, and with y pointing down it is positive
    // for a clockwise outline. The unit square (0,0), (1,0), (1,1), (0,1) gives 0 + 1 + 1 + 0 = 2.
    double area = 0.0;
    const QPolygonF outline = path.toFillPolygon();
    for (int i = 0; i + 1 < outline.size(); ++i)
        area += outline[i].x() * outline[i + 1].y() - outline[i + 1].x() * outline[i].y();
    QVERIFY(area > 0);
}

void TestTransitionPieces::puzzleTabsFitTheNeighboursSockets()
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 6; ++column) {
            const QStringList edges = edgesOf(column, row);
            const QString where = QStringLiteral("piece %1,%2").arg(column).arg(row);
            // Looking only right and down meets each shared edge once: 5 * 4 upright ones and 6 *
            // 3 level ones. The last column and row have no neighbour there.
            if (column < 5) {
                // Index 3 is the neighbour's left edge, the same line on the grid as this piece's
                // right edge.
                const QString neighbour = edgesOf(column + 1, row)[3];
                QVERIFY2((edges[1] == QLatin1String("tab") && neighbour == QLatin1String("socket"))
                             || (edges[1] == QLatin1String("socket") && neighbour == QLatin1String("tab")),
                         qPrintable(where + QStringLiteral(" right ") + edges[1] + QStringLiteral(" left ")
                                    + neighbour));
            }
            if (row < 3) {
                const QString below = edgesOf(column, row + 1)[0];
                QVERIFY2((edges[2] == QLatin1String("tab") && below == QLatin1String("socket"))
                             || (edges[2] == QLatin1String("socket") && below == QLatin1String("tab")),
                         qPrintable(where + QStringLiteral(" bottom ") + edges[2] + QStringLiteral(" top ")
                                    + below));
            }
        }
    }
    // The documented pattern: piece (1, 0) has a right tab, piece (0, 0) a right socket.
    QCOMPARE(edgesOf(0, 0)[1], QStringLiteral("socket"));
    // The matching above would hold just as well with every tab and socket swapped, so these fixed
    // cases settle which piece carries the tab.
    QCOMPARE(edgesOf(1, 0)[1], QStringLiteral("tab"));
    QCOMPARE(edgesOf(2, 0)[3], QStringLiteral("socket"));
}

void TestTransitionPieces::puzzlePiecesCoverTheFrameOnce()
{
    // The outlines are built once, in rows of six, since 47 * 61 sample points are each tested
    // against all 24.
    std::vector<QPainterPath> pieces;
    for (int k = 0; k < 24; ++k)
        pieces.push_back(placedPiece(k % 6, k / 6));
    // Points off every grid line and arc: each lies in exactly one piece.
    for (double y = 3.17; y < 1080; y += 23.3) {
        for (double x = 2.71; x < 1920; x += 31.7) {
            int inside = 0;
            for (const QPainterPath& piece : pieces)
                inside += piece.contains(QPointF(x, y)) ? 1 : 0;
            // A count of 0 would be a gap, as where a socket is larger than its tab; 2 would be an
            // overlap.
            QVERIFY2(inside == 1,
                     qPrintable(QStringLiteral("(%1, %2) in %3 pieces").arg(x).arg(y).arg(inside)));
        }
    }
}

void TestTransitionPieces::puzzlePiecesFlyInAndLock()
{
    // The expected values come from repeating the effect's own random draws. They must be taken
    // from one generator in this order (starts, directions, spins), or the later lists would get
    // other numbers.
    SeededRandom random(kSeed);
    const std::vector<double> starts = draws(random, 24, 0.5);
    const std::vector<double> directions = draws(random, 24, 2 * std::numbers::pi);
    const std::vector<double> spins = draws(random, 24, 1.0, -0.5);
    const double cw = kW / 6.0;
    const double ch = kH / 4.0;
    const double r = 0.16 * std::min(cw, ch);
    // Two opposite corner pieces and an inner one: (0, 0), (1, 1) and (5, 3) as column and row.
    for (int k : {0, 7, 23}) {
        // The cell widened by the tab radius on all sides, so that tabs fit in. Its centre is also
        // the cell's centre and identifies the piece below.
        const QRectF region((k % 6) * cw - r, (k / 6) * ch - r, cw + 2 * r, ch + 2 * r);
        // A flight lasts 0.5, so this is its middle. Eased out, progress is already m = 0.875,
        // which leaves an eighth of the distance and of the spin.
        const double t = starts[std::size_t(k)] + 0.25;
        const double m = Easing::easeOutCubic(0.5);
        const TransitionFrame frame = effectFrame("puzzle", t);
        QCOMPARE(frame.layers.front().source, FrameLayer::Source::Outgoing);
        const FrameLayer* piece = nullptr;
        int flying = 0;
        for (const FrameLayer& layer : frame.layers) {
            // Unmoved incoming layers hold pieces that are already locked; they are looked at
            // further down.
            if (layer.source != FrameLayer::Source::Incoming || layer.transform.isIdentity())
                continue;
            ++flying;
            if ((layer.rect.center() - region.center()).manhattanLength() < 1e-6)
                piece = &layer;
        }
        // A failed QVERIFY leaves the test function, so the pointer is not followed when the piece
        // was not found. The check of `clip` below does the same for its use.
        QVERIFY(piece);
        // Pieces not started are not drawn; those flying far outside the frame are left out.
        int started = 0;
        // Counts the pieces in flight at t: started, and not yet 0.5 past their start.
        for (double start : starts)
            started += start < t && t < start + 0.5 ? 1 : 0;
        QVERIFY(flying <= started);
        QVERIFY(piece->clip);
        QCOMPARE(piece->clip->edge, ClipEdge::Hard);
        // The outline, tabs included, stays within the piece's region.
        QVERIFY(region.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(piece->clip->path.boundingRect()));
        // The spin turns the piece about its own centre, so the centre's displacement is the
        // flight alone. Its length is 0.9 * 160 * 0.125 = 18 pixels along the piece's direction.
        const QPointF away = piece->transform.map(region.center()) - region.center();
        const double reach = 0.9 * kW * (1 - m);
        QVERIFY(std::abs(away.x() - std::cos(directions[std::size_t(k)]) * reach) < 1e-6);
        QVERIFY(std::abs(away.y() - std::sin(directions[std::size_t(k)]) * reach) < 1e-6);
        // The spin is in radians and degreesOf gives degrees. A spin of 0.4 leaves 0.4 * 2.5 *
        // 0.125 = 0.125 radians, about 7.2 degrees.
        const double turn = spins[std::size_t(k)] * 2.5 * (1 - m) * 180.0 / std::numbers::pi;
        QVERIFY(std::abs(degreesOf(piece->transform) - turn) < 1e-6);
        // Locked in place once its half of the time is over: drawn unmoved, with the other
        // locked pieces next to it in drawing order.
        bool locked = false;
        for (const FrameLayer& layer : effectFrame("puzzle", starts[std::size_t(k)] + 0.5).layers) {
            if (layer.source != FrameLayer::Source::Incoming)
                continue;
            const bool isThisPiece = (layer.rect.center() - region.center()).manhattanLength() < 1e-6;
            QVERIFY(!isThisPiece || layer.transform.isIdentity());
            // Locked pieces can share a layer whose rect is no longer that of a single piece, so
            // this one is found by asking whether the clip contains its centre.
            locked = locked || (layer.transform.isIdentity() && layer.clip->path.contains(region.center()));
        }
        QVERIFY(locked);
    }
    // Assembled, the pieces show the incoming exactly in place.
    const QImage in = incomingPattern();
    const QString failure = mismatchShifted(renderEffect("puzzle", 1.0, solid(kRed), in), kAll, in, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTransitionPieces::shatterStartsWhole()
{
    // Before any shard breaks away all 48 lie in place, drawn together as the outgoing under
    // the union of their triangles.
    const TransitionFrame frame = effectFrame("shatter", 0.0);
    QCOMPARE(frame.layers.size(), std::size_t(2));
    QCOMPARE(frame.layers.front().source, FrameLayer::Source::Incoming);
    const FrameLayer& shards = frame.layers.back();
    QCOMPARE(shards.source, FrameLayer::Source::Outgoing);
    QVERIFY(shards.transform.isIdentity());
    QVERIFY(shards.clip);
    QCOMPARE(shards.clip->edge, ClipEdge::Hard);
    QCOMPARE(shards.clip->path.elementCount(), 48 * 4);  // closed triangles
    // The shards tile the picture without gaps: nothing of the incoming shows.
    const QImage out = pattern();
    const QString failure = mismatchShifted(render(frame, out), kAll, out, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTransitionPieces::shatterBreaksFromTheCentre()
{
    const double t = 0.2;
    const QPointF centre(kW / 2.0, kH / 2.0);
    // The distance from the centre to a corner, which scales the shards' distances to the range 0
    // to 1.
    const double halfDiagonal = std::hypot(kW, kH) / 2;
    const TransitionFrame frame = effectFrame("shatter", t);
    int moving = 0;
    int still = 0;
    // Layer 0 is the incoming picture; the shards follow it.
    for (std::size_t i = 1; i < frame.layers.size(); ++i) {
        const FrameLayer& shard = frame.layers[i];
        QVERIFY(shard.clip);
        if (shard.transform.isIdentity()) {
            // Shards that have not moved yet are drawn together in one layer. Each triangle has
            // four path elements (a move, two lines and the closing line), so dividing by 4 gives
            // their number.
            still += shard.clip->path.elementCount() / 4;
            continue;
        }
        ++moving;
        QCOMPARE(shard.clip->path.elementCount(), 4);
        const QPolygonF corners = shard.clip->path.toFillPolygon();
        const QPointF centroid = (corners[0] + corners[1] + corners[2]) / 3.0;
        // A shard moves only once its start (at least 0.35 × its distance) has passed ...
        const QPointF offset = centroid - centre;
        // At t = 0.2 a moving shard must have a scaled distance below 0.2 / 0.35 = 0.57, so its
        // centroid is within about 52 pixels of the centre.
        QVERIFY(std::hypot(offset.x(), offset.y()) / halfDiagonal * 0.35 < t);
        // ... and falls.
        QVERIFY(shard.transform.map(centroid).y() > centroid.y());
    }
    QVERIFY(moving > 0);
    // This early no shard has fallen out of the frame, so moving and still ones must add up to the
    // full set.
    QCOMPARE(moving + still, 48);
    // Late on, the shards still drawn are the ones that have not fallen out yet; at the end none.
    QVERIFY(effectFrame("shatter", 0.9).layers.size() < 1 + 48);
    QCOMPARE(effectFrame("shatter", 1.0).layers.size(), std::size_t(1));
}

void TestTransitionPieces::shatterIsFixedBySeed()
{
    // Returns the shard outlines as they appear on screen, with each clip mapped by its layer's
    // transform. The incoming layer has no clip and is skipped.
    const auto shards = [](double t, quint32 seed) {
        QList<QPolygonF> list;
        for (const FrameLayer& layer : effectFrame("shatter", t, seed).layers) {
            if (layer.clip)
                list << layer.transform.map(layer.clip->path.toFillPolygon());
        }
        return list;
    };
    QCOMPARE(shards(0.4, 3), shards(0.4, 3));
    // At t = 0 nothing has moved, so a difference here comes from the way the picture is cut and
    // not from the flight.
    QVERIFY(shards(0.0, 3) != shards(0.0, 4));
    QVERIFY(shards(0.4, 3) != shards(0.4, 4));
}

void TestTransitionPieces::buildModesShowOnlyTheAnimatedPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("outOnly");
    QTest::addColumn<double>("t");
    // The last three columns say whether at least one such pixel must appear; false means that not
    // a single one may.
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("blue");
    // Over a static layer the outgoing is not drawn. At 0 the incoming must not show either,
    // although it is the bottom layer of the plain effect, because no shard has left its place
    // yet.
    QTest::newRow("overStatic shatter at 0") << "shatter" << false << 0.0 << true << false << false;
    QTest::newRow("overStatic shatter halfway") << "shatter" << false << 0.5 << true << false << true;
    QTest::newRow("overStatic tilesFlip halfway") << "tilesFlip" << false << 0.5 << true << false << true;
    QTest::newRow("overStatic rain halfway") << "rain" << false << 0.5 << true << false << true;
    QTest::newRow("overStatic puzzle halfway") << "puzzle" << false << 0.5 << true << false << true;
    QTest::newRow("outOnly rain at 0") << "rain" << true << 0.0 << false << true << false;
    QTest::newRow("outOnly rain halfway") << "rain" << true << 0.5 << true << true << false;
    QTest::newRow("outOnly shatter halfway") << "shatter" << true << 0.5 << true << true << false;
    QTest::newRow("outOnly bubblesIn halfway") << "bubblesIn" << true << 0.5 << true << true << false;
    QTest::newRow("outOnly puzzle halfway") << "puzzle" << true << 0.5 << true << true << false;
}

void TestTransitionPieces::buildModesShowOnlyTheAnimatedPicture()
{
    QFETCH(QString, name);
    QFETCH(bool, outOnly);
    QFETCH(double, t);
    QFETCH(bool, transparent);
    QFETCH(bool, red);
    QFETCH(bool, blue);
    FrameRequest request{name};
    request.t = t;
    // Exactly one of the two modes is on in each row.
    request.overStatic = !outOnly;
    request.outOnly = outOnly;
    const PixelCounts counts = countPixels(renderRequest(request));
    // `other` has no expectation of its own, since blended edges can occur in any row; it is only
    // reported to help read a failure.
    const QString summary = QStringLiteral("none %1 red %2 blue %3 other %4")
                                .arg(counts.none).arg(counts.red).arg(counts.blue).arg(counts.other);
    QVERIFY2((counts.none > 0) == transparent, qPrintable(summary));
    QVERIFY2((counts.red > 0) == red, qPrintable(summary));
    QVERIFY2((counts.blue > 0) == blue, qPrintable(summary));
}

void TestTransitionPieces::outOnlyRainTakesThePictureAwayInTiles()
{
    FrameRequest request{"rain"};
    request.outOnly = true;
    request.size = kSize;
    const QImage out = pattern();
    // t has not been set yet: at the request's default the whole outgoing must still be in place.
    QString failure = mismatchShifted(renderRequest(request, out), kAll, out, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    request.t = 0.6;
    const TransitionFrame frame = TransitionModel::frame(request);
    QVERIFY(!frame.layers.empty());
    for (const FrameLayer& layer : frame.layers) {
        // Only tiles of the outgoing, each a 6 x 3 cell, over whatever lies beneath.
        QCOMPARE(layer.source, FrameLayer::Source::Outgoing);
        // Each tile is half a pixel larger than its cell in both directions, here 27.17 x 30.5, so
        // neighbours overlap slightly.
        QVERIFY(std::abs(layer.rect.width() - (kW / 6.0 + 0.5)) < 1e-6);
        QVERIFY(std::abs(layer.rect.height() - (kH / 3.0 + 0.5)) < 1e-6);
    }
    // Together with the check for an empty frame above, this shows the effect midway: some of the
    // 18 tiles are gone and some remain.
    QVERIFY(frame.layers.size() < 18);
    request.t = 1.0;
    // Not even a background layer may remain, or it would hide what lies beneath the item.
    QVERIFY(TransitionModel::frame(request).layers.empty());
}

void TestTransitionPieces::degenerateFramesDrawNothingWrong_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"tilesFlip", "blinds", "centerOut", "_tilesFlipIn", "_blindsIn", "_centerOutIn", "boxesRise",
          "wavePop", "mosaicPop", "spinIn", "dropBounce", "stripsFall", "mosaicOut", "burstOut", "spinOut",
          "rain", "bubblesUp", "bubblesIn", "bubblePop", "boxPop", "stripeWipe", "combHorizontal",
          "combVertical", "domino", "puzzle", "shatter"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// A view laid out before it has a size, or squeezed to a pixel, still gets sane frames: no
// layer with a non-finite placement, and a one-pixel frame ends on the incoming.
void TestTransitionPieces::degenerateFramesDrawNothingWrong()
{
    QFETCH(QString, name);
    // The empty size would turn a division by width or height into infinity or NaN; the one-pixel
    // sizes make cells much smaller than a pixel.
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(1, 400)}) {
        for (double t : {0.0, 0.3, 0.7, 1.0}) {
            for (const FrameLayer& layer : TransitionModel::effect(name, size, t, kSeed).layers) {
                // Mapping the rect brings bad numbers from either the rect or the transform into
                // one box. Nothing is rendered here, so the empty size can be checked too.
                const QRectF placed = layer.transform.mapRect(layer.rect);
                QVERIFY(std::isfinite(placed.x()) && std::isfinite(placed.y()));
                QVERIFY(std::isfinite(placed.width()) && std::isfinite(placed.height()));
            }
        }
    }
    TransitionFrame end = TransitionModel::effect(name, QSize(1, 1), 1.0, kSeed);
    // The pictures are made at the frame's own size of one pixel, so no scaling affects the colour
    // compared.
    QImage red(QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    red.fill(kRed);
    QImage in(QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    in.fill(kBlue);
    QVERIFY(near(PainterRenderer::renderImage(end, red, in).pixelColor(0, 0), kBlue));
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// a source file and not in a header; without it the meta-object code would be missing at link
// time.
QTEST_MAIN(TestTransitionPieces)
#include "tst_transition_pieces.moc"
