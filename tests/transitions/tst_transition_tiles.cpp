/*
 * Checks the transitions that cut a picture into tiles, slats or strips and flip, pop, drop, fling
 * or float the pieces. A test asks effectFrame for the layers at a progress t, finds a piece by
 * its resting cell with pieceAt, and compares its source, transform, clip, border and opacity with
 * values worked out here; several tests also render the frame and compare pixels. Where an effect
 * is random, the test draws the expected numbers from the seed itself, in the effect's own order,
 * so a changed order on one side alone breaks the match. The class has no fields, so no slot hands
 * state to another.
 */
#include "tile_testing.h"

#include <QtTest>

using namespace qb;
using namespace qb::tiletest;

namespace {

// What a flip tile shows: "none", the outgoing or incoming piece flat ("out", "in") or turned.
QString flipState(const TransitionFrame& frame, const QRectF& cell)
{
    // The pointer leads into the frame's own layers, so it is good only as long as that frame
    // lives unchanged.
    const FrameLayer* layer = pieceAt(frame, cell);
    if (!layer)
        return QStringLiteral("none");
    const bool outgoing = layer->source == FrameLayer::Source::Outgoing;
    QString state = outgoing ? QStringLiteral("out") : QStringLiteral("in");
    // A piece counts as flat only when its transform is exactly the identity. A tile still waiting
    // and one that has finished must therefore carry no transform at all, not merely one that is
    // very close to it.
    if (!layer->transform.isIdentity())
        state += QStringLiteral(" turned");
    return state;
}

// The given layers alone, over black.
TransitionFrame onlyLayers(std::vector<FrameLayer> layers)
{
    // The black base goes in first because layers are painted in list order. It hides nothing, and
    // whatever light a render of this frame shows must come from the layers given.
    FrameLayer black;
    black.fill = Qt::black;
    black.rect = QRectF(0, 0, kW, kH);
    TransitionFrame frame{kSize, {black}};
    for (FrameLayer& layer : layers)
        frame.layers.push_back(std::move(layer));
    return frame;
}

// The largest red channel in an area: how white a thin white ring over black gets there.
int brightest(const QImage& image, const QRect& area)
{
    // One channel is enough, since white over black has equal red, green and blue. The loops run
    // up to and including bottom() and right(), because QRect counts those as the last row and
    // column inside the area.
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, image.pixelColor(x, y).red());
    }
    return best;
}

} // namespace

// Qt Test calls the slot ending in _data first to fill a table, then runs the slot of the same
// name once per row, so the two names must stay in step. The type in each addColumn must be the
// one named in the matching QFETCH, and the values of a row must follow the order of the columns.
class TestTransitionTiles : public QObject {
    Q_OBJECT

private slots:
    void flipTilesFollowTheirSchedule_data();
    void flipTilesFollowTheirSchedule();
    void tilesFlipStartsAsTheWholeOutgoingOverBlack();
    void flipTilesNarrowAsTheyTurn_data();
    void flipTilesNarrowAsTheyTurn();
    void incomingOnlyFlipsStartFromTheCentre();
    void incomingTilesArrive_data();
    void incomingTilesArrive();
    void poppingTilesDrawnOnlyOnceStarted();
    void dropBounceFallsFromAboveTheFrame();
    void outgoingTilesLeave_data();
    void outgoingTilesLeave();
    void fallenTilesAreNotDrawn_data();
    void fallenTilesAreNotDrawn();
    void patternsDependOnlyOnTheSeed();
    void bubblesInSettleSquareWithoutBorder();
    void bubblesRiseBottomRowFirst_data();
    void bubblesRiseBottomRowFirst();
    void bubbleRoundsAndBordersAsItLeaves();
    void popRingsAreSquareOrRound_data();
    void popRingsAreSquareOrRound();
    void poppingTileSwellsThenShrinks();
};

// Each row names a grid, one cell of it and the state flipState should report at t. Rows come in
// groups that bracket a tile's start or its half-way change, so a shifted schedule makes at least
// one of them fail.
void TestTransitionTiles::flipTilesFollowTheirSchedule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("grid");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("state");
    // Grids are given as columns by rows and cells as column, row, both counted from 0. The last
    // tile of the 6 by 3 grid is thus (5, 2), and a blinds slat is one full-width cell of a single
    // column.
    const QSize six(6, 3);
    const QSize slats(1, 8);
    const QSize seven(7, 4);
    const QString turned = QStringLiteral("out turned");
    const QString turningIn = QStringLiteral("in turned");
    const QString centreIn = QStringLiteral("_centerOutIn");
    QTest::newRow("tilesFlip first tile at 0") << "tilesFlip" << six << QPoint(0, 0) << 0.0 << "out";
    QTest::newRow("tilesFlip first tile done") << "tilesFlip" << six << QPoint(0, 0) << 0.6 << "in";
    // At exactly its start a tile has not moved yet, so 0.45 still expects a flat outgoing piece.
    // The next two rows put the swap of pictures between 0.55 and 0.9.
    QTest::newRow("tilesFlip last tile waits to 0.45") << "tilesFlip" << six << QPoint(5, 2) << 0.45 << "out";
    QTest::newRow("tilesFlip last tile turns away") << "tilesFlip" << six << QPoint(5, 2) << 0.55 << turned;
    QTest::newRow("tilesFlip last tile turns in") << "tilesFlip" << six << QPoint(5, 2) << 0.9 << "in turned";
    QTest::newRow("tilesFlip last tile almost in") << "tilesFlip" << six << QPoint(5, 2) << 0.98 << turningIn;
    QTest::newRow("blinds top slat first") << "blinds" << slats << QPoint(0, 0) << 0.1 << "out turned";
    QTest::newRow("blinds bottom slat waits") << "blinds" << slats << QPoint(0, 7) << 0.3 << "out";
    QTest::newRow("blinds bottom slat starts at 0.3") << "blinds" << slats << QPoint(0, 7) << 0.31 << turned;
    // With four rows the middle falls between rows 1 and 2, so (3, 1) and (3, 2) are equally
    // central and start together. The _centerOutIn rows check both of them.
    QTest::newRow("centerOut centre first") << "centerOut" << seven << QPoint(3, 1) << 0.1 << "out turned";
    QTest::newRow("centerOut corner waits") << "centerOut" << seven << QPoint(0, 0) << 0.45 << "out";
    // In the incoming-only variants a waiting tile is left out instead of being drawn flat, hence
    // "none" where the two-sided effects expect "out".
    QTest::newRow("_tilesFlipIn not started") << "_tilesFlipIn" << six << QPoint(0, 0) << 0.0 << "none";
    QTest::newRow("_tilesFlipIn turning in") << "_tilesFlipIn" << six << QPoint(0, 0) << 0.1 << "in turned";
    QTest::newRow("_tilesFlipIn flat when done") << "_tilesFlipIn" << six << QPoint(0, 0) << 0.6 << "in";
    QTest::newRow("_tilesFlipIn last waits") << "_tilesFlipIn" << six << QPoint(5, 2) << 0.45 << "none";
    QTest::newRow("_blindsIn top slat") << "_blindsIn" << slats << QPoint(0, 0) << 0.2 << "in turned";
    QTest::newRow("_blindsIn bottom slat waits") << "_blindsIn" << slats << QPoint(0, 7) << 0.2 << "none";
    QTest::newRow("_centerOutIn before any start") << centreIn << seven << QPoint(3, 1) << 0.07 << "none";
    QTest::newRow("_centerOutIn upper centre") << centreIn << seven << QPoint(3, 1) << 0.1 << turningIn;
    QTest::newRow("_centerOutIn lower centre") << centreIn << seven << QPoint(3, 2) << 0.1 << turningIn;
    QTest::newRow("_centerOutIn next ring waits") << "_centerOutIn" << seven << QPoint(2, 1) << 0.1 << "none";
    QTest::newRow("_centerOutIn corner waits") << "_centerOutIn" << seven << QPoint(0, 3) << 0.45 << "none";
}

// Finds the piece by its cell and compares its state, then checks what lies beneath it. The base
// matters because a turning piece is narrower than its cell and lets it show through.
void TestTransitionTiles::flipTilesFollowTheirSchedule()
{
    QFETCH(QString, name);
    QFETCH(QSize, grid);
    QFETCH(QPoint, cell);
    QFETCH(double, t);
    QFETCH(QString, state);
    const TransitionFrame frame = effectFrame(name, t);
    QCOMPARE(flipState(frame, cellRect(grid.width(), grid.height(), cell.x(), cell.y())), state);
    // Over black, or over the still outgoing for the incoming-only variants.
    QVERIFY(!frame.layers.empty());
    // The leading underscore marks the incoming-only variants in the table, and it alone decides
    // here which base layer is expected.
    if (name.startsWith(QLatin1Char('_')))
        QCOMPARE(frame.layers.front().source, FrameLayer::Source::Outgoing);
    else
        QCOMPARE(frame.layers.front().fill, QColor(Qt::black));
}

void TestTransitionTiles::tilesFlipStartsAsTheWholeOutgoingOverBlack()
{
    const TransitionFrame frame = effectFrame("tilesFlip", 0.0);
    // One black base plus 6 × 3 = 18 pieces.
    QCOMPARE(frame.layers.size(), std::size_t(1 + 18));
    QCOMPARE(frame.layers.front().source, FrameLayer::Source::Fill);
    QCOMPARE(frame.layers.front().fill, QColor(Qt::black));
    for (std::size_t i = 1; i < frame.layers.size(); ++i) {
        QCOMPARE(frame.layers[i].source, FrameLayer::Source::Outgoing);
        QVERIFY(frame.layers[i].transform.isIdentity());
    }
    // The pieces show each its own part of the picture.
    const QImage out = pattern();
    // The layer checks above would also pass if every piece showed the same part of the picture.
    // Comparing the render with an unshifted pattern shows that the pieces join up into the whole
    // outgoing.
    const QString failure = mismatchShifted(render(frame, out), kAll, out, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Each row gives two pixels of one turning piece: one near an edge it has drawn away from, which
// must be black, and one it still covers, which must be the outgoing's red.
void TestTransitionTiles::flipTilesNarrowAsTheyTurn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<QPoint>("uncovered");
    QTest::addColumn<QPoint>("stillOutgoing");
    // The first tile (0..26 x 0..30) turned about its vertical centre line shows black at its
    // sides; the top slat (0..11 high) turned about its horizontal line at its top and bottom.
    QTest::newRow("tilesFlip") << "tilesFlip" << 0.2 << QPoint(1, 15) << QPoint(13, 15);
    QTest::newRow("blinds top") << "blinds" << 0.25 << QPoint(80, 0) << QPoint(80, 5);
    // Same moment as the row above, but the covered point lies at the far left of the slat.
    // Together the two rows show that a slat loses height and keeps its width.
    QTest::newRow("blinds keeps its width") << "blinds" << 0.25 << QPoint(80, 0) << QPoint(1, 5);
    // Column 3 of seven runs from about 68.6 to 91.4 and row 1 from 22.5 to 45, so x = 71 is just
    // inside the tile's left edge and x = 80 is at its middle.
    QTest::newRow("centerOut") << "centerOut" << 0.3 << QPoint(71, 30) << QPoint(80, 30);
}

void TestTransitionTiles::flipTilesNarrowAsTheyTurn()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(QPoint, uncovered);
    QFETCH(QPoint, stillOutgoing);
    const QImage image = renderEffect(name, t);
    QVERIFY2(near(image.pixelColor(uncovered), Qt::black), qPrintable(describe(image.pixelColor(uncovered))));
    QVERIFY2(near(image.pixelColor(stillOutgoing), kRed),
             qPrintable(describe(image.pixelColor(stillOutgoing))));
}

// Takes one frame before the first start and one just before the second ring, so both limits of
// the time when only the centre tiles move are held.
void TestTransitionTiles::incomingOnlyFlipsStartFromTheCentre()
{
    // Before the two centre tiles start (at 0.0745) nothing is drawn over the outgoing.
    TransitionFrame frame = effectFrame("_centerOutIn", 0.07);
    // The single layer left is the outgoing base.
    QCOMPARE(frame.layers.size(), std::size_t(1));
    EXPECT_AREA(render(frame), kAll, kRed);

    // Up to the start of the next ring (0.1667) only the two centre tiles are drawn.
    frame = effectFrame("_centerOutIn", 0.165);
    QCOMPARE(pieceCount(frame), 2);
    // They turn in from edge-on over the still outgoing: the outgoing shows at their sides,
    // a narrow band of the incoming in their middle.
    const QImage image = render(frame);
    // Bounds on two channels are used instead of an exact colour, which leaves room for blending
    // at the edges of so narrow a band.
    QVERIFY2(image.pixelColor(80, 30).blue() > 200 && image.pixelColor(80, 30).red() < 60,
             qPrintable(describe(image.pixelColor(80, 30))));
    // The two red areas cover columns 0 to 75 and 85 to 159 over the full height. The incoming may
    // therefore fill at most the nine columns 76 to 84, out of a tile about 23 wide.
    EXPECT_AREA(image, QRect(0, 0, 76, kH), kRed);
    EXPECT_AREA(image, QRect(85, 0, 75, kH), kRed);
}

// The shift is how far the centre of the tile is from its resting place, with positive y
// downwards, and the scale is its size against the full cell. Each row works both out from the
// tile's own progress, (t − start) / duration.
void TestTransitionTiles::incomingTilesArrive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<QRectF>("cell");
    QTest::addColumn<QPointF>("shift");
    QTest::addColumn<double>("scale");
    const QRectF first = cellRect(6, 3, 0, 0);
    // boxesRise: tile (0,0) starts at 0 and takes 0.55; it rises from 1.1 cells below.
    const double rise = 0.3 / 0.55;
    QTest::newRow("boxesRise rising") << "boxesRise" << 0.3 << first
                                      << QPointF(0, (1 - Easing::easeOutCubic(rise)) * 1.1 * 30) << 1.0;
    QTest::newRow("boxesRise in place") << "boxesRise" << 0.55 << first << QPointF(0, 0) << 1.0;
    // wavePop's first tile starts at 0 and takes 0.5, so t = 0.3 is progress 0.6. There the back
    // easing is past 1 and the tile is larger than its cell.
    QTest::newRow("wavePop overshoots") << "wavePop" << 0.3 << first << QPointF(0, 0)
                                        << Easing::easeOutBack(0.6);
    QTest::newRow("wavePop settled") << "wavePop" << 0.5 << first << QPointF(0, 0) << 1.0;
    // stripsFall: strip 9 starts at 0.4 and drops in from its own height above.
    const QRectF lastStrip(144, 0, 16.5, 90.5);
    QTest::newRow("stripsFall dropping") << "stripsFall" << 0.55 << lastStrip
                                         << QPointF(0, -(1 - Easing::easeOutCubic(0.25)) * 90.5) << 1.0;
    // The starts of mosaicPop are random, so t is set from the start of tile 17, which is column 5
    // of row 2. Then 0.2 after the start, out of a duration of 0.5, is progress 0.4 whatever the
    // seed gave.
    const std::vector<double> pops = startsOf(18, 0.5);
    const QRectF lastTile = cellRect(6, 3, 5, 2);
    QTest::newRow("mosaicPop at its own moment") << "mosaicPop" << pops[17] + 0.2 << lastTile << QPointF(0, 0)
                                                 << Easing::easeOutBack(0.4);
}

// Checks the geometry of one arriving tile for each row, and its pixels where a plain shift can
// describe them.
void TestTransitionTiles::incomingTilesArrive()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(QRectF, cell);
    QFETCH(QPointF, shift);
    QFETCH(double, scale);
    const TransitionFrame frame = effectFrame(name, t);
    QCOMPARE(frame.layers.front().source, FrameLayer::Source::Outgoing);
    const FrameLayer* tile = pieceAt(frame, cell);
    QVERIFY(tile);
    QCOMPARE(tile->source, FrameLayer::Source::Incoming);
    // Comparing centres keeps the position check apart from the scale check, because a tile that
    // scales about its own centre leaves that centre where it was.
    const QPointF centre = placedCentre(*tile);
    QVERIFY2(std::abs(centre.x() - (cell.center().x() + shift.x())) < 1e-6
                 && std::abs(centre.y() - (cell.center().y() + shift.y())) < 1e-6,
             qPrintable(QStringLiteral("centre at %1, %2").arg(centre.x()).arg(centre.y())));
    QVERIFY2(std::abs(scaleOf(tile->transform) - scale) < 1e-6,
             qPrintable(QString::number(scaleOf(tile->transform))));

    // The tile shows its own part of the incoming, where it has been placed.
    const QImage in = incomingPattern();
    const QImage image = render(frame, solid(kRed), in);
    // A scaled tile is resampled, so its pixels do not match a shifted copy. The exact comparison
    // with 1.0 works because the unscaled rows give that literal.
    if (scale == 1.0) {
        // The placed rect is rounded outwards and then trimmed to leave out partly covered edge
        // pixels. The intersection with kAll drops whatever still hangs outside the frame, where
        // there is no pixel to read.
        const QRect inside = tile->transform.mapRect(cell).toAlignedRect().adjusted(1, 1, -2, -2) & kAll;
        const QString failure = mismatchShifted(image, inside, in, qRound(shift.x()), qRound(shift.y()));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

// Holds the starts of mosaicPop against the tiles drawn at one moment, then follows each spinIn
// tile at the same point of its own progress.
void TestTransitionTiles::poppingTilesDrawnOnlyOnceStarted()
{
    // A tile not yet started is not drawn; its cell shows the outgoing.
    const std::vector<double> starts = startsOf(18, 0.5);
    const double t = 0.25;
    const TransitionFrame frame = effectFrame("mosaicPop", t);
    int started = 0;
    for (int k = 0; k < 18; ++k) {
        const bool drawn = pieceAt(frame, cellRect(6, 3, k % 6, k / 6)) != nullptr;
        // The comparison is strict, so a tile exactly at its start would count as not drawn.
        QCOMPARE(drawn, starts[std::size_t(k)] < t);
        started += drawn ? 1 : 0;
    }
    // The loop looks only at known cells; this total also rules out extra pieces elsewhere.
    QCOMPARE(pieceCount(frame), started);
    // The seed must leave tiles on both sides of t, or one half of the rule would go untested.
    QVERIFY(started > 0 && started < 18);

    // spinIn draws its coins after its starts: each tile turns by (1 - e) × 180° one way or the
    // other and grows by e.
    SeededRandom random(kSeed);
    // The generator is a sequence, so the 18 starts must be taken before the first coin. Drawing a
    // start and a coin in turn for each tile would give other numbers and pair the tiles with the
    // wrong directions.
    const std::vector<double> spinStarts = draws(random, 18, 0.5);
    std::vector<bool> clockwise;
    for (int k = 0; k < 18; ++k)
        clockwise.push_back(random.coin());
    for (int k = 0; k < 18; ++k) {
        // Each tile has its own random start, so each needs its own frame: 0.5 × 0.3 = 0.15 after
        // the start puts every one of them at progress 0.3.
        const double p = 0.3;
        const TransitionFrame spin = effectFrame("spinIn", spinStarts[std::size_t(k)] + 0.5 * p);
        const FrameLayer* tile = pieceAt(spin, cellRect(6, 3, k % 6, k / 6));
        QVERIFY(tile);
        const double e = Easing::easeOutCubic(p);
        QVERIFY(std::abs(scaleOf(tile->transform) - e) < 1e-6);
        const double expected = (1 - e) * 180.0 * (clockwise[std::size_t(k)] ? 1 : -1);
        QVERIFY2(std::abs(degreesOf(tile->transform) - expected) < 1e-6,
                 qPrintable(QStringLiteral("tile %1 turned %2").arg(k).arg(degreesOf(tile->transform))));
        QVERIFY(std::abs(placedCentre(*tile).x() - tile->rect.center().x()) < 1e-6);
    }
}

// Works out the start of each tile and checks it around that start, early in the fall and at the
// first bounce.
void TestTransitionTiles::dropBounceFallsFromAboveTheFrame()
{
    SeededRandom random(kSeed);
    const std::vector<double> jitter = draws(random, 18, 0.06);
    for (int k = 0; k < 18; ++k) {
        const int c = k % 6;
        const int r = k / 6;
        // The start adds a delay by column, a delay by row with the bottom row first, and the
        // drawn jitter. Tile 0 (column 0, row 0) waits 0 + 0.16, tile 17 (column 5, row 2) waits
        // 0.28 + 0, each plus its jitter. Dividing by 5.0 keeps the column's share from being cut
        // to a whole number.
        const double start = c / 5.0 * 0.28 + (2 - r) * 0.08 + jitter[std::size_t(k)];
        const QRectF cell = cellRect(6, 3, c, r);
        // Just after its start the tile is still out of sight above the frame and left out; a
        // fifth of its time in, it hangs into the frame from above.
        QVERIFY(!pieceAt(effectFrame("dropBounce", start + 0.001), cell));
        TransitionFrame frame = effectFrame("dropBounce", start + 0.5 * 0.2);
        const FrameLayer* tile = pieceAt(frame, cell);
        QVERIFY(tile);
        QVERIFY2(tile->transform.mapRect(tile->rect).top() < 0.0, qPrintable(QString::number(k)));
        // At the top of its first bounce (bounce-out 0.75) it is a quarter of its fall up.
        frame = effectFrame("dropBounce", start + 0.5 * 1.5 / 2.75);
        // The piece has to be looked up again, because assigning a new frame replaced the layers
        // the old pointer led to.
        tile = pieceAt(frame, cell);
        QVERIFY(tile);
        const double up = cell.center().y() - placedCentre(*tile).y();
        QVERIFY2(std::abs(up - 0.25 * (cell.top() + 1.2 * cell.height())) < 1e-6,
                 qPrintable(QString::number(up)));
        // Just before its start it is not drawn.
        QVERIFY(!pieceAt(effectFrame("dropBounce", start - 0.001), cell));
    }
}

// A tile's start is drawn with factor and its exit takes span; the two add up to 1 in each row, so
// the last exit fits within the transition. p is the tile's own progress, and the other columns
// say where it should be by then.
void TestTransitionTiles::outgoingTilesLeave_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("turn");
    QTest::addColumn<double>("flight");  // fraction of (cell centre - frame centre) travelled
    QTest::addColumn<double>("fall");
    const double e = Easing::easeInCubic(0.5);
    QTest::newRow("mosaicOut untouched") << "mosaicOut" << 0.5 << 0.5 << 0.0 << 1.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("mosaicOut swollen") << "mosaicOut" << 0.5 << 0.5 << 0.25 << 1.08 << 0.0 << 0.0 << 0.0;
    // The swelling takes the first quarter of the tile's time and the shrinking the rest: (0.625 −
    // 0.25) / 0.75 = 0.5, so the cubic is taken at 0.5 and applied to the swollen 1.08.
    QTest::newRow("mosaicOut shrinking") << "mosaicOut" << 0.5 << 0.5 << 0.625
                                         << 1.08 * (1 - Easing::easeInCubic(0.5)) << 0.0 << 0.0 << 0.0;
    QTest::newRow("burstOut halfway") << "burstOut" << 0.25 << 0.75 << 0.5 << 1 - e << 0.0 << 2.2 * e << 0.0;
    QTest::newRow("spinOut halfway") << "spinOut" << 0.5 << 0.5 << 0.5 << 1 - e << e * 180.0 << 0.0 << 0.0;
    QTest::newRow("rain halfway") << "rain" << 0.55 << 0.45 << 0.5 << 1.0 << 0.0 << 0.0 << e;
}

// One formula covers every effect in the table, since a motion an effect does not have is 0 there,
// or 1 for the scale.
void TestTransitionTiles::outgoingTilesLeave()
{
    QFETCH(QString, name);
    QFETCH(double, factor);
    QFETCH(double, span);
    QFETCH(double, p);
    QFETCH(double, scale);
    QFETCH(double, turn);
    QFETCH(double, flight);
    QFETCH(double, fall);
    const std::vector<double> starts = startsOf(18, factor);
    const QPointF frameCentre(kW / 2.0, kH / 2.0);
    // A corner tile, one in the middle row and the opposite corner, so a flight away from the
    // frame's centre is checked in different directions.
    for (int k : {0, 8, 17}) {
        const QRectF cell = cellRect(6, 3, k % 6, k / 6);
        const TransitionFrame frame = effectFrame(name, starts[std::size_t(k)] + p * span);
        QCOMPARE(frame.layers.front().source, FrameLayer::Source::Incoming);
        const FrameLayer* tile = pieceAt(frame, cell);
        QVERIFY(tile);
        QCOMPARE(tile->source, FrameLayer::Source::Outgoing);
        QVERIFY2(std::abs(scaleOf(tile->transform) - scale) < 1e-6,
                 qPrintable(QString::number(scaleOf(tile->transform))));
        // The sign is dropped because the table gives only the size of the turn, not which way it
        // goes.
        QVERIFY2(std::abs(std::abs(degreesOf(tile->transform)) - turn) < 1e-6,
                 qPrintable(QString::number(degreesOf(tile->transform))));
        // A full fall of 1 carries the top of the tile to kH plus its own height, which is one
        // cell height below the frame whichever row it came from.
        const QPointF expected = cell.center() + (cell.center() - frameCentre) * flight
            + QPointF(0, fall * (kH - cell.top() + cell.height()));
        const QPointF centre = placedCentre(*tile);
        QVERIFY2(std::abs(centre.x() - expected.x()) < 1e-6 && std::abs(centre.y() - expected.y()) < 1e-6,
                 qPrintable(QStringLiteral("tile %1 at %2, %3").arg(k).arg(centre.x()).arg(centre.y())));
        // Once its time is up the tile is gone and its cell shows the incoming.
        QVERIFY(!pieceAt(effectFrame(name, starts[std::size_t(k)] + span + 1e-9), cell));
    }
}

void TestTransitionTiles::fallenTilesAreNotDrawn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("span");
    QTest::newRow("rain") << "rain" << 0.55 << 0.45;
    QTest::newRow("mosaicOut") << "mosaicOut" << 0.5 << 0.5;
    QTest::newRow("burstOut") << "burstOut" << 0.25 << 0.75;
    QTest::newRow("spinOut") << "spinOut" << 0.5 << 0.5;
}

// Sweeps the whole transition and counts the tiles whose time is not up yet, which is the most
// that may still be drawn.
void TestTransitionTiles::fallenTilesAreNotDrawn()
{
    QFETCH(QString, name);
    QFETCH(double, factor);
    QFETCH(double, span);
    const std::vector<double> starts = startsOf(18, factor);
    // Adding 0.05 again and again need not land on exactly 1.0, so the last frame is checked on
    // its own after the loop.
    for (double t = 0.0; t <= 1.0; t += 0.05) {
        const TransitionFrame frame = effectFrame(name, t);
        int left = 0;
        for (int k = 0; k < 18; ++k)
            left += Easing::seg(t, starts[std::size_t(k)], span) < 1.0 ? 1 : 0;
        // Tiles shrunk to nothing or out of sight count as gone as well.
        QVERIFY2(pieceCount(frame) <= left, qPrintable(QString::number(t)));
        // The base layer goes through this check too and passes because it fills the frame.
        for (const FrameLayer& layer : frame.layers) {
            // A drawn tile still reaches into the frame: none is drawn after it has left.
            const QRectF placed = layer.transform.mapRect(layer.rect);
            QVERIFY2(placed.top() < kH && placed.bottom() > 0 && placed.left() < kW && placed.right() > 0,
                     qPrintable(QString::number(t)));
        }
    }
    const TransitionFrame end = effectFrame(name, 1.0);
    QCOMPARE(end.layers.size(), std::size_t(1));
    QCOMPARE(end.layers.front().source, FrameLayer::Source::Incoming);
}

// Compares the placed rects of all layers, base included, for equal and for different seeds.
void TestTransitionTiles::patternsDependOnlyOnTheSeed()
{
    const auto placements = [](const QString& name, double t, quint32 seed) {
        QList<QRectF> list;
        for (const FrameLayer& layer : effectFrame(name, t, seed).layers)
            list << layer.transform.mapRect(layer.rect);
        return list;
    };
    // At 0.3 each of these effects must already be under way, or two seeds could give the same
    // picture and the second check would fail. The name is passed as the message, to tell which
    // effect it was.
    for (const char* name : {"mosaicPop", "spinIn", "dropBounce", "mosaicOut", "burstOut", "spinOut", "rain",
                             "bubblesUp", "bubblesIn", "bubblePop", "boxPop"}) {
        QCOMPARE(placements(name, 0.3, 11), placements(name, 0.3, 11));
        QVERIFY2(placements(name, 0.3, 11) != placements(name, 0.3, 12), name);
    }
}

// At the end a tile must have shed its transform, its round clip and its border; anything left
// over would show as a seam or ring in the finished picture.
void TestTransitionTiles::bubblesInSettleSquareWithoutBorder()
{
    const TransitionFrame frame = effectFrame("bubblesIn", 1.0);
    QCOMPARE(frame.layers.size(), std::size_t(1 + 28));
    QCOMPARE(frame.layers.front().source, FrameLayer::Source::Outgoing);
    for (int k = 0; k < 28; ++k) {
        const FrameLayer* tile = pieceAt(frame, cellRect(7, 4, k % 7, k / 7));
        QVERIFY(tile);
        QCOMPARE(tile->source, FrameLayer::Source::Incoming);
        QVERIFY(tile->transform.isIdentity());
        QVERIFY(!tile->clip);
        QVERIFY(!tile->border);
    }
    // Before any tile starts only the outgoing is there.
    QCOMPARE(effectFrame("bubblesIn", 0.0).layers.size(), std::size_t(1));
}

// The sign of direction is that of the tile's vertical offset from its cell: −1 is above it, +1
// below. At 0.1 bubblesUp can have only its bottom row moving, while at 0.35 bubblesIn may have
// several rows on the way.
void TestTransitionTiles::bubblesRiseBottomRowFirst_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("direction");
    QTest::addColumn<bool>("bottomRowOnly");
    // The bottom row starts within 0.15; the row above not before 0.1125.
    QTest::newRow("bubblesUp leave upwards, bottom row first") << "bubblesUp" << 0.1 << -1.0 << true;
    // Arriving bubbles come up from below the frame.
    QTest::newRow("bubblesIn arrive from below") << "bubblesIn" << 0.35 << 1.0 << false;
}

void TestTransitionTiles::bubblesRiseBottomRowFirst()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(double, direction);
    QFETCH(bool, bottomRowOnly);
    const TransitionFrame frame = effectFrame(name, t);
    int moving = 0;
    for (std::size_t i = 1; i < frame.layers.size(); ++i) {
        const FrameLayer& tile = frame.layers[i];
        // Tiles with no transform are at rest and have no direction to check.
        if (tile.transform.isIdentity())
            continue;
        ++moving;
        // 0.7 × 90 = 63 lies between the top of the third row at 45 and that of the bottom row at
        // 67.5.
        if (bottomRowOnly)
            QVERIFY2(tile.rect.top() > kH * 0.7, qPrintable(QString::number(tile.rect.top())));
        const double dy = placedCentre(tile).y() - tile.rect.center().y();
        QVERIFY(dy * direction > 0);
    }
    // Without this the test would pass on a frame in which nothing moves.
    QVERIFY(moving > 0);
}

// Follows one tile a tenth of the way through its exit and checks every property that changes
// together.
void TestTransitionTiles::bubbleRoundsAndBordersAsItLeaves()
{
    SeededRandom random(kSeed);
    const std::vector<double> jitter = draws(random, 28, 1.0);
    // The phases come from the same generator after all 28 jitters, so the two draws cannot change
    // places.
    const std::vector<double> phases = draws(random, 28, 6.0);
    const int k = 24;  // bottom row
    // k / 7 is a whole-number division that gives the row, here 3. The delay by row is then 0 and
    // only the jitter is left.
    const double start = (3 - k / 7) / 4.0 * 0.45 + 0.15 * jitter[k];
    const double v = 0.1;
    const QRectF cell = cellRect(7, 4, k % 7, k / 7);
    const TransitionFrame frame = effectFrame("bubblesUp", start + 0.45 * v);
    const FrameLayer* tile = pieceAt(frame, cell);
    QVERIFY(tile);
    // The cell is 160 / 7, about 22.9, by 22.5, so q is 22.5 and a full bubble has a radius of
    // 11.25. At v = 0.1 the corner radius is 0.3 of that, 3.375.
    const double q = std::min(kW / 7.0, kH / 4.0);
    QVERIFY(tile->clip);
    QCOMPARE(tile->clip->edge, ClipEdge::Antialiased);
    QVERIFY(tile->border);
    QCOMPARE(tile->border->pen.widthF(), 2.0);
    QVERIFY(std::abs(tile->border->radius - q / 2 * 0.3) < 1e-6);
    QVERIFY(std::abs(tile->border->pen.color().alphaF() - 0.7 * 0.4) < 0.01);
    QCOMPARE(tile->border->pen.color().rgb(), QColor(Qt::white).rgb());
    // 1 − 0.55 × 0.1 = 0.945.
    QVERIFY(std::abs(scaleOf(tile->transform) - (1 - 0.55 * v)) < 1e-6);
    const QPointF shift = placedCentre(*tile) - cell.center();
    QVERIFY(std::abs(shift.x() - std::sin(7 * v + phases[k]) * 0.022 * kW * v) < 1e-6);
    // Up is negative y, so the expected rise is added to bring the sum to zero: 0.1² × 0.95 × 90 =
    // 0.855 pixels.
    QVERIFY(std::abs(shift.y() + v * v * 0.95 * kH) < 1e-6);
}

void TestTransitionTiles::popRingsAreSquareOrRound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("round");
    QTest::newRow("boxPop") << "boxPop" << false;
    QTest::newRow("bubblePop") << "bubblePop" << true;
}

// Looks at a tile in the last part of its time, when the picture is gone and a widening, fading
// ring is left in its place.
void TestTransitionTiles::popRingsAreSquareOrRound()
{
    QFETCH(QString, name);
    QFETCH(bool, round);
    const std::vector<double> starts = startsOf(28, 0.6);
    const int k = 10;
    const QRectF cell = cellRect(7, 4, k % 7, k / 7);
    // v runs over the ring's own part, from 0.7 to 1 of the tile's progress. One third is progress
    // 0.8, or 0.304 after the start, where the opacity is 2/3 and the scale 0.9.
    const double v = 1.0 / 3.0;
    const TransitionFrame frame = effectFrame(name, starts[k] + 0.38 * (0.7 + 0.3 * v));
    const FrameLayer* ring = nullptr;
    for (const FrameLayer& layer : frame.layers) {
        // The ring shows no picture, so it is a Fill layer with a border, and its centre is what
        // ties it to the cell. The pointer stays good because this frame is not changed again.
        if (layer.source == FrameLayer::Source::Fill && layer.border
            && (layer.rect.center() - cell.center()).manhattanLength() < 1e-6)
            ring = &layer;
    }
    QVERIFY(ring);
    // The tile itself is gone; only its ring is there.
    QVERIFY(!pieceAt(frame, cell));
    QVERIFY(std::abs(ring->opacity - (1 - v)) < 1e-6);
    QCOMPARE(ring->fill.alpha(), 0);
    QVERIFY(std::abs(scaleOf(ring->transform) - (0.6 + 0.9 * v)) < 1e-6);
    QVERIFY((placedCentre(*ring) - cell.center()).manhattanLength() < 1e-6);

    // Drawn alone over black: a square ring is white in the cell's corner, a round one at the
    // middle of its top only.
    const QImage image = render(onlyLayers({*ring}));
    const QRectF placed = ring->transform.mapRect(ring->rect);
    // Rounding up starts the sample at the first whole pixel inside the placed rect.
    const QPoint topLeft(int(std::ceil(placed.left())), int(std::ceil(placed.top())));
    const QRect corner(topLeft, QSize(2, 2));
    const QRect top(int(placed.center().x()), int(placed.top()), 1, 3);
    // The line is partly transparent and may cover only part of a pixel, so the limit is far below
    // full white, and three rows are searched for it.
    QVERIFY2(brightest(image, top) > 60, qPrintable(QString::number(brightest(image, top))));
    if (round) {
        // Equal sides and a radius of half the width make the ring a true circle, although its
        // cell is slightly wider than high. Its corner pixels must therefore stay black.
        QVERIFY(std::abs(placed.width() - placed.height()) < 1e-6);
        QVERIFY(std::abs(ring->border->radius - ring->rect.width() / 2) < 1e-6);
        QVERIFY2(brightest(image, corner) < 10, qPrintable(QString::number(brightest(image, corner))));
    } else {
        QVERIFY(sameRect(ring->rect, cell));
        QCOMPARE(ring->border->radius, 0.0);
        QVERIFY2(brightest(image, corner) > 60, qPrintable(QString::number(brightest(image, corner))));
    }
}

// Checks the part before the ring, at the peak of the swelling and on the way down.
void TestTransitionTiles::poppingTileSwellsThenShrinks()
{
    const std::vector<double> starts = startsOf(28, 0.6);
    const int k = 3;
    const QRectF cell = cellRect(7, 4, k % 7, k / 7);
    const double q = std::min(kW / 7.0, kH / 4.0);
    const auto tileAt = [&](const QString& name, double p) {
        // p is the tile's own progress: 0.38 is the share of the transition one tile takes.
        return effectFrame(name, starts[k] + 0.38 * p);
    };
    // Swollen by 14 % at 0.45, a full bubble with a full border.
    TransitionFrame frame = tileAt("bubblePop", 0.45);
    const FrameLayer* tile = pieceAt(frame, cell);
    QVERIFY(tile);
    QVERIFY(std::abs(scaleOf(tile->transform) - 1.14) < 1e-6);
    QVERIFY(std::abs(tile->border->radius - q / 2) < 1e-6);
    QVERIFY(std::abs(tile->border->pen.color().alphaF() - 0.7) < 0.01);
    // boxPop keeps square corners.
    frame = tileAt("boxPop", 0.45);
    // Looked up again because the new frame replaced the layers that tile pointed into.
    tile = pieceAt(frame, cell);
    QVERIFY(tile);
    QVERIFY(!tile->clip);
    QCOMPARE(tile->border->radius, 0.0);
    // Halfway down again at 0.575, gone just before the ring appears.
    frame = tileAt("bubblePop", 0.575);
    tile = pieceAt(frame, cell);
    QVERIFY(tile);
    QVERIFY(std::abs(scaleOf(tile->transform) - 0.57) < 1e-6);
    QVERIFY(!pieceAt(tileAt("bubblePop", 0.699), cell));
}

// Supplies main and runs the slots of the class. The moc output is included after it because a
// class with Q_OBJECT that is defined in a .cpp needs its generated code in the same file.
QTEST_MAIN(TestTransitionTiles)
#include "tst_transition_tiles.moc"
