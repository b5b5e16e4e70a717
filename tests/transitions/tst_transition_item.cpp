#include "frame_testing.h"
#include "log_capture.h"

#include "core/virtual_clock.h"
#include "transitions/ken_burns.h"
#include "transitions/transition_controller.h"
#include "transitions/transition_item.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qb::frametest;

namespace {

// An item of the test frame size showing `name` between the red outgoing and the blue incoming.
struct ItemFixture {
    VirtualClock clock;
    TransitionController controller{clock};
    TransitionItem item;

    explicit ItemFixture(const QString& name, const QImage& outgoing = solid(kRed),
                         const QImage& incoming = solid(kBlue))
    {
        item.setSize(QSizeF(kW, kH));
        item.setController(&controller);
        item.setTransition(name);
        item.setOutgoing(outgoing);
        item.setIncoming(incoming);
    }
};

} // namespace

class TestTransitionItem : public QObject {
    Q_OBJECT

private slots:
    void controllerRunsOverItsDuration();
    void controllerCompletesOncePerRun_data();
    void controllerCompletesOncePerRun();
    void controllerStopsWhereItIs();
    void pacedProgressFollowsFrameTimes_data();
    void pacedProgressFollowsFrameTimes();
    void nextFrameAskedForAtTheDisplayRate_data();
    void nextFrameAskedForAtTheDisplayRate();
    void frameLineAfterEachRun_data();
    void frameLineAfterEachRun();
    void kenBurnsZoomDuration_data();
    void kenBurnsZoomDuration();
    void kenBurnsKeepsItsZoomForTheSameKey();
    void itemFollowsTheController();
    void itemScalesPicturesToItsSize();
    void itemDrawsTheSameFrameAtDevicePixels_data();
    void itemDrawsTheSameFrameAtDevicePixels();
    void itemKeepsThePictureCopiesItMade();
    void itemBuildModes();
    void kenBurnsZoomGoesOnAfterTheCrossfade();
    void blurredPicturesGoWhenTheTransitionEnds();
    void kenBurnsZoomFollowsTheWindowFrames_data();
    void kenBurnsZoomFollowsTheWindowFrames();
};

void TestTransitionItem::controllerRunsOverItsDuration()
{
    VirtualClock clock;
    TransitionController controller(clock);
    QCOMPARE(controller.value(), 1.0);  // a new controller has nothing to animate
    QVERIFY(controller.isCompleted());

    controller.setDuration(std::chrono::milliseconds(1000));
    controller.reset();
    QCOMPARE(controller.value(), 0.0);
    controller.forward();
    QVERIFY(controller.isRunning());
    clock.advance(std::chrono::milliseconds(250));
    QCOMPARE(controller.value(), 0.25);
    clock.advance(std::chrono::milliseconds(750));
    QCOMPARE(controller.value(), 1.0);
    QVERIFY(!controller.isRunning());
    QVERIFY(controller.isCompleted());
    QCOMPARE(clock.pendingTimers(), 0);  // no frame ticks left behind
}

void TestTransitionItem::controllerCompletesOncePerRun_data()
{
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<double>("from");
    QTest::addColumn<int>("endsAfterMs");
    QTest::newRow("from 0") << 1400 << 0.0 << 1400;
    QTest::newRow("from the middle") << 1400 << 0.5 << 700;
    QTest::newRow("zero duration") << 0 << 0.0 << 0;
    QTest::newRow("negative duration") << -5 << 0.0 << 0;
}

void TestTransitionItem::controllerCompletesOncePerRun()
{
    QFETCH(int, durationMs);
    QFETCH(double, from);
    QFETCH(int, endsAfterMs);
    VirtualClock clock;
    TransitionController controller(clock);
    controller.setDuration(std::chrono::milliseconds(durationMs));
    controller.setValue(from);
    QSignalSpy completed(&controller, &TransitionController::completed);
    controller.forward();
    if (endsAfterMs > 0) {
        clock.advance(std::chrono::milliseconds(endsAfterMs - 1));
        QCOMPARE(completed.count(), 0);
        QVERIFY(controller.value() < 1.0);
        clock.advance(std::chrono::milliseconds(1));
    }
    QCOMPARE(completed.count(), 1);
    QCOMPARE(controller.value(), 1.0);
    clock.advance(std::chrono::seconds(5));
    QCOMPARE(completed.count(), 1);
}

void TestTransitionItem::controllerStopsWhereItIs()
{
    VirtualClock clock;
    TransitionController controller(clock);
    controller.setDuration(std::chrono::milliseconds(1000));
    controller.reset();
    controller.forward();
    QSignalSpy values(&controller, &TransitionController::valueChanged);
    clock.advance(std::chrono::milliseconds(400));
    QCOMPARE(values.count(), 0);  // nothing ticks between frames
    controller.frameStarting();
    QCOMPARE(values.count(), 1);  // one new value per frame
    controller.stop();
    QCOMPARE(controller.value(), 0.4);
    QCOMPARE(controller.frameValue(), 0.4);
    controller.frameStarting();
    clock.advance(std::chrono::seconds(2));
    QCOMPARE(controller.value(), 0.4);
    QVERIFY(!controller.isCompleted());
    QCOMPARE(clock.pendingTimers(), 0);
}

namespace {

// Frame times of a 60-Hz display (16.7 ms apart) from `from` to `to`.
QList<int> at60Hz(int from, int to)
{
    QList<int> times;
    for (int k = 1;; ++k) {
        const int ms = from + int(std::lround(k * 1000.0 / 60.0));
        if (ms > to)
            break;
        times << ms;
    }
    return times;
}

} // namespace

void TestTransitionItem::pacedProgressFollowsFrameTimes_data()
{
    QTest::addColumn<QList<int>>("frameTimes");  // ms after the start; every list has 700
    QTest::addColumn<int>("lastFrameMs");        // the frame that draws 1 and completes the run
    QTest::addColumn<int>("worstGapMs");

    QList<int> regular = at60Hz(0, 1410);
    regular << 700;
    std::sort(regular.begin(), regular.end());
    regular.erase(std::unique(regular.begin(), regular.end()), regular.end());
    QTest::newRow("60 Hz") << regular << 1400 << 17;
    QTest::newRow("irregular, with stalls")
        << QList<int>{3, 40, 41, 90, 300, 310, 700, 701, 990, 1333, 1390, 1402, 1420} << 1402 << 390;
    QTest::newRow("30 Hz") << QList<int>{33, 67, 100, 300, 333, 367, 400, 700, 1367, 1400, 1433} << 1400 << 667;
    QTest::newRow("last frame late") << QList<int>{100, 700, 1350, 1399, 1580} << 1580 << 650;
}

// Frames at any intervals draw the progress of their own moment, the same whatever frames came
// before; the first frame at or after the end draws exactly 1 and completes the run.
void TestTransitionItem::pacedProgressFollowsFrameTimes()
{
    QFETCH(QList<int>, frameTimes);
    QFETCH(int, lastFrameMs);
    QFETCH(int, worstGapMs);
    VirtualClock clock;
    TransitionController controller(clock);
    controller.setDuration(std::chrono::milliseconds(1400));
    controller.reset();
    QSignalSpy completed(&controller, &TransitionController::completed);
    controller.forward();
    const qint64 start = clock.monotonicMs();
    double previous = 0.0;
    for (int ms : frameTimes) {
        clock.advance(std::chrono::milliseconds(start + ms - clock.monotonicMs()));
        QCOMPARE(completed.count(), 0);  // frames are coming: the end waits for one
        controller.frameStarting();
        const double v = controller.frameValue();
        QVERIFY(v >= previous);
        previous = v;
        if (ms == 700)
            QCOMPARE(v, 0.5);
        if (ms < 1400) {
            QCOMPARE(v, ms / 1400.0);
            QVERIFY(controller.isRunning());
            continue;
        }
        QCOMPARE(ms, lastFrameMs);
        QCOMPARE(v, 1.0);  // exactly
        QCOMPARE(completed.count(), 1);
        QVERIFY(!controller.isRunning());
        break;
    }
    QCOMPARE(controller.frames().worstGapMs(), qint64(worstGapMs));
    clock.advance(std::chrono::seconds(1));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(controller.frameValue(), 1.0);
}

void TestTransitionItem::nextFrameAskedForAtTheDisplayRate_data()
{
    QTest::addColumn<double>("periodMs");
    QTest::addColumn<int>("shownAfterMs");  // the frame that began at 100 ms was shown this much later
    QTest::addColumn<int>("askedAtMs");     // when the next frame is asked for
    // One refresh after the frame began, less the time a window takes to act on the request.
    QTest::newRow("60 Hz, a fast frame") << 1000.0 / 60 << 3 << 111;
    QTest::newRow("60 Hz, a slow frame: at once") << 1000.0 / 60 << 14 << 114;
    QTest::newRow("60 Hz, a late frame: at once") << 1000.0 / 60 << 30 << 130;
    QTest::newRow("30 Hz") << 1000.0 / 30 << 3 << 128;
}

void TestTransitionItem::nextFrameAskedForAtTheDisplayRate()
{
    QFETCH(double, periodMs);
    QFETCH(int, shownAfterMs);
    QFETCH(int, askedAtMs);
    VirtualClock clock;
    TransitionController controller(clock);
    controller.setFramePeriodMs(periodMs);
    controller.setDuration(std::chrono::milliseconds(1000));
    controller.reset();
    QSignalSpy wanted(&controller, &TransitionController::frameWanted);
    controller.forward();
    clock.advance(std::chrono::milliseconds(100));
    controller.frameStarting();
    clock.advance(std::chrono::milliseconds(shownAfterMs));
    controller.frameShown();
    if (askedAtMs > clock.monotonicMs()) {
        clock.advance(std::chrono::milliseconds(askedAtMs - 1 - clock.monotonicMs()));
        QCOMPARE(wanted.count(), 0);
        clock.advance(std::chrono::milliseconds(1));
    }
    QCOMPARE(wanted.count(), 1);
    // Nothing more until the next frame; nothing at all once the run is over.
    clock.advance(std::chrono::milliseconds(50));
    QCOMPARE(wanted.count(), 1);
    controller.setValue(1.0);
    controller.frameShown();
    clock.advance(std::chrono::milliseconds(50));
    QCOMPARE(wanted.count(), 1);
}

void TestTransitionItem::frameLineAfterEachRun_data()
{
    QTest::addColumn<QList<int>>("frameTimes");
    QTest::addColumn<int>("advanceAfterMs");  // then the clock runs on this long
    QTest::addColumn<QString>("line");        // empty: no line

    QTest::newRow("60 Hz") << at60Hz(0, 1000) << 0 << "🎞️ Transition push: 60 frames in 1000 ms, 60.0 fps, worst gap 17 ms";
    QList<int> stalled = at60Hz(0, 1000);
    stalled.removeIf([](int ms) { return ms > 33 && ms < 150; });
    QTest::newRow("a stall of 117 ms") << stalled << 0
                                       << "🎞️ Transition push: 54 frames in 1000 ms, 54.0 fps, worst gap 117 ms";
    QTest::newRow("frames stop: the run ends on the clock")
        << QList<int>{17, 33, 50} << 2000 << "🎞️ Transition push: 3 frames in 1000 ms, 3.0 fps, worst gap 950 ms";
    QTest::newRow("no window, no frames: no line") << QList<int>{} << 2000 << "";
}

void TestTransitionItem::frameLineAfterEachRun()
{
    QFETCH(QList<int>, frameTimes);
    QFETCH(int, advanceAfterMs);
    QFETCH(QString, line);
    qbtest::LogCapture log;
    VirtualClock clock;
    TransitionController controller(clock);
    controller.setDuration(std::chrono::milliseconds(1000));
    controller.reset();
    controller.setFrameLabel(QStringLiteral("push"));
    controller.forward();
    for (int ms : frameTimes) {
        clock.advance(std::chrono::milliseconds(ms - clock.monotonicMs()));
        controller.frameStarting();
    }
    clock.advance(std::chrono::milliseconds(advanceAfterMs));
    QVERIFY(controller.isCompleted());
    const QStringList lines = log.lines.filter(QStringLiteral("🎞️"));
    QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList{line});
}

void TestTransitionItem::kenBurnsZoomDuration_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("zoomSeconds");
    QTest::newRow("1-second slide") << 1 << 2;
    QTest::newRow("0") << 0 << 2;
    QTest::newRow("negative") << -10 << 2;
    QTest::newRow("10") << 10 << 10;
    QTest::newRow("3600") << 3600 << 3600;
    QTest::newRow("7200") << 7200 << 3600;
}

void TestTransitionItem::kenBurnsZoomDuration()
{
    QFETCH(int, seconds);
    QFETCH(int, zoomSeconds);
    QCOMPARE(KenBurns::zoomDuration(seconds), Duration(std::chrono::seconds(zoomSeconds)));

    KenBurns zoom;
    zoom.ensure(1, seconds, 0);
    const qint64 end = qint64(zoomSeconds) * 1000;
    QCOMPARE(zoom.scale(end / 2), 1.04);
    QVERIFY(!zoom.isFinished(end - 1));
    QCOMPARE(zoom.scale(end), 1.08);
    QCOMPARE(zoom.scale(end * 10), 1.08);
}

void TestTransitionItem::kenBurnsKeepsItsZoomForTheSameKey()
{
    KenBurns zoom;
    QCOMPARE(zoom.scale(5000), 1.0);
    zoom.ensure(7, 10, 0);
    zoom.ensure(7, 10, 5000);  // a rebuild of the same slide
    QCOMPARE(zoom.scale(5000), 1.04);
    zoom.ensure(8, 10, 5000);  // the next slide starts its own zoom
    QCOMPARE(zoom.scale(5000), 1.0);
    zoom.clear();
    QVERIFY(!zoom.isActive());
}

void TestTransitionItem::itemFollowsTheController()
{
    ItemFixture f(QStringLiteral("push"));
    f.controller.setDuration(std::chrono::milliseconds(1000));
    f.controller.reset();
    EXPECT_AREA(f.item.renderNow(), kAll, kRed);
    f.controller.forward();
    f.clock.advance(std::chrono::milliseconds(500));
    // Push at t = 0.5 (x = 0.5): the seam is in the middle.
    const QImage middle = f.item.renderNow();
    EXPECT_AREA(middle, QRect(0, 0, kW / 2 - 1, kH), kRed);
    EXPECT_AREA(middle, QRect(kW / 2 + 1, 0, kW / 2 - 1, kH), kBlue);
    f.clock.advance(std::chrono::milliseconds(500));
    EXPECT_AREA(f.item.renderNow(), kAll, kBlue);
}

void TestTransitionItem::itemDrawsTheSameFrameAtDevicePixels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("ratio");
    // Moves, 3D turns, clips with rounded corners, soft masks, blurs, borders and pieces.
    for (const char* name : {"push", "flip3d", "cube3d", "cardStack", "softIris", "softWipe", "blurDissolve",
                             "pageTurn", "split", "circleReveal", "shatter"}) {
        QTest::addRow("%s at 2", name) << QString::fromLatin1(name) << 2.0;
        QTest::addRow("%s at 1.5", name) << QString::fromLatin1(name) << 1.5;
    }
}

// A frame laid out at device pixels shows what the frame at logical pixels shows, only sharper:
// brought back to the logical size, it matches it but along edges (hard clip edges fall on other
// pixels; 48 shards on a small frame have many of them).
void TestTransitionItem::itemDrawsTheSameFrameAtDevicePixels()
{
    QFETCH(QString, name);
    QFETCH(double, ratio);
    ItemFixture f(name, pattern(), incomingPattern());
    f.controller.setValue(0.4);
    const QImage logical = f.item.renderNow(1.0);
    const QImage pixels = f.item.renderNow(ratio);
    QCOMPARE(pixels.size(), QSize(qRound(kW * ratio), qRound(kH * ratio)));
    const QImage back = pixels.scaled(kSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    int far = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const QColor a = logical.pixelColor(x, y);
            const QColor b = back.pixelColor(x, y);
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
            sum += d;
            far += d > 48 ? 1 : 0;
        }
    }
    const double mean = sum / (kW * kH);
    QVERIFY2(mean < 6.0 && far < kW * kH / 25,
             qPrintable(QStringLiteral("mean difference %1, %2 pixels far off").arg(mean).arg(far)));
}

void TestTransitionItem::itemScalesPicturesToItsSize()
{
    // A 4x larger incoming picture fills the item exactly (stretched, no aspect kept).
    QImage big(kW * 4, kH * 2, QImage::Format_RGB32);
    big.fill(kBlue);
    for (int y = 0; y < big.height() / 2; ++y) {
        for (int x = 0; x < big.width(); ++x)
            big.setPixelColor(x, y, QColor(0, 255, 0));
    }
    ItemFixture f(QStringLiteral("crossfade"), solid(kRed), big);
    f.controller.setValue(1.0);
    // At once (the picture itself stretched, or its copy if the worker was quicker), then from
    // the copy at the item's size made on a worker thread: the same frame.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            QTRY_VERIFY(f.item.picturesReady());
        const QImage frame = f.item.renderNow();
        EXPECT_AREA(frame, QRect(0, 0, kW, kH / 2 - 1), QColor(0, 255, 0));
        EXPECT_AREA(frame, QRect(0, kH / 2 + 1, kW, kH / 2 - 1), kBlue);
    }
}

// The copy made of an incoming picture serves again when it becomes the outgoing one; pictures
// of the item's size need none.
void TestTransitionItem::itemKeepsThePictureCopiesItMade()
{
    QImage first(kW * 2, kH * 2, QImage::Format_RGB32);
    first.fill(kBlue);
    ItemFixture f(QStringLiteral("crossfade"), solid(kRed), first);
    QTRY_VERIFY(f.item.picturesReady());
    f.item.setOutgoing(first);
    f.item.setIncoming(solid(kRed));
    QVERIFY(f.item.picturesReady());
    f.controller.setValue(0.0);
    EXPECT_AREA(f.item.renderNow(), kAll, kBlue);
}

void TestTransitionItem::itemBuildModes()
{
    {
        // No outgoing picture: black where the outgoing would be.
        ItemFixture f(QStringLiteral("slideOver"), QImage());
        f.controller.setValue(0.0);
        EXPECT_AREA(f.item.renderNow(), kAll, QColor(Qt::black));
    }
    {
        // Over a still player layer the outgoing place is transparent.
        ItemFixture f(QStringLiteral("crossfade"));
        f.item.setOverStatic(true);
        f.controller.setValue(0.0);
        EXPECT_AREA(f.item.renderNow(), kAll, kNone);
    }
    {
        // Out-only: the leaving picture alone, nothing once the transition ends.
        ItemFixture f(QStringLiteral("slideOver"), solid(kRed), QImage());
        f.item.setOutOnly(true);
        f.controller.setValue(0.0);
        EXPECT_AREA(f.item.renderNow(), kAll, kRed);
        f.controller.setValue(1.0);
        EXPECT_AREA(f.item.renderNow(), kAll, kNone);
    }
}

void TestTransitionItem::kenBurnsZoomGoesOnAfterTheCrossfade()
{
    ItemFixture f(QStringLiteral("kenBurns"), solid(kRed), pattern());
    f.item.setDataTiming(10);
    f.item.setZoomKey(42);
    f.controller.setDuration(std::chrono::milliseconds(1000));
    f.controller.reset();
    f.controller.forward();
    (void)f.item.renderNow();  // the first frame starts the zoom
    f.clock.advance(std::chrono::seconds(5));
    QVERIFY(f.controller.isCompleted());

    // Halfway through the 10-s zoom the incoming is scaled 1.04 about the centre.
    const QImage frame = f.item.renderNow();
    for (const QPoint& p : {QPoint(10, 10), QPoint(80, 45), QPoint(150, 80)}) {
        const QPointF from = unscaled(p.x(), p.y(), 1.04);
        QVERIFY2(near(frame.pixelColor(p), patternAt(from.x(), from.y()), 2),
                 qPrintable(describe(frame.pixelColor(p))));
    }
    // A new key (the next slide) restarts at scale 1.
    f.item.setZoomKey(43);
    const QString failure = mismatchShifted(f.item.renderNow(), kAll, pattern(), 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// While a blur runs its blurred pictures are kept from frame to frame; the first frame drawn at
// rest lets them go, so a still holds no full-frame working images.
void TestTransitionItem::blurredPicturesGoWhenTheTransitionEnds()
{
    ItemFixture f(QStringLiteral("blurDissolve"), pattern(), incomingPattern());
    f.controller.setDuration(std::chrono::milliseconds(1000));
    f.controller.reset();
    f.controller.forward();
    for (int i = 0; i < 3; ++i) {
        f.clock.advance(std::chrono::milliseconds(200));
        (void)f.item.renderNow();
        QVERIFY(f.item.blurredPicturesHeld() > 0);
    }
    // Stopped halfway (a paused transition) counts as rest too.
    f.controller.stop();
    const QImage paused = f.item.renderNow();
    QCOMPARE(f.item.blurredPicturesHeld(), std::size_t(0));
    QCOMPARE(f.item.renderNow(), paused);  // drawn again afresh: the same frame
    f.controller.forward();
    f.clock.advance(std::chrono::milliseconds(100));
    (void)f.item.renderNow();
    QVERIFY(f.item.blurredPicturesHeld() > 0);
    f.clock.advance(std::chrono::seconds(1));
    QVERIFY(f.controller.isCompleted());
    (void)f.item.renderNow();
    QCOMPARE(f.item.blurredPicturesHeld(), std::size_t(0));
}

void TestTransitionItem::kenBurnsZoomFollowsTheWindowFrames_data()
{
    QTest::addColumn<QList<int>>("frameTimes");  // ms after the crossfade began; the zoom runs 4 s
    QTest::addColumn<int>("lastFrameMs");        // the frame that draws the zoom's end

    QList<int> regular;
    for (int i = 1; i * 1000 / 60 <= 4050; ++i)
        regular << i * 1000 / 60;
    QTest::newRow("60 Hz") << regular << 4016;
    // Frames at least 11 ms apart: each is shown, and the next asked for, before the next begins.
    QTest::newRow("irregular, with stalls") << QList<int>{16, 40, 700, 1000, 1016, 1300, 1320, 2950, 3990, 4100, 4200}
                                            << 4100;
}

// After the crossfade the window's frames pace the Ken Burns zoom as they pace a transition: each
// frame draws the zoom of the moment it began, the next frame is asked for one refresh after the
// last began, the frame at or after the end draws exactly the end scale, and then nothing ticks.
void TestTransitionItem::kenBurnsZoomFollowsTheWindowFrames()
{
    QFETCH(QList<int>, frameTimes);
    QFETCH(int, lastFrameMs);
    ItemFixture f(QStringLiteral("kenBurns"), solid(kRed), pattern());
    f.item.setDataTiming(4);
    f.item.setZoomKey(7);
    f.controller.setDuration(std::chrono::milliseconds(1000));
    f.controller.reset();
    QSignalSpy wanted(&f.item, &TransitionItem::zoomFrameWanted);
    f.controller.forward();
    const qint64 start = f.clock.monotonicMs();
    int endFrameMs = -1;
    for (int ms : frameTimes) {
        f.clock.advance(std::chrono::milliseconds(start + ms - f.clock.monotonicMs()));
        f.controller.frameStarting();
        f.item.zoomFrameStarting();
        // The first frame (at 16 ms here) starts the zoom.
        const double expected = 1.0 + KenBurns::kZoom * std::clamp((ms - 16) / 4000.0, 0.0, 1.0);
        QCOMPARE(f.item.frameIncomingScale(), expected);
        // Shown 3 ms later: while the crossfade runs its controller asks for frames, after it
        // the zoom asks one refresh after this frame began (less the window's latency).
        f.clock.advance(std::chrono::milliseconds(3));
        const int before = int(wanted.count());
        f.item.zoomFrameShown();
        const bool crossfade = f.controller.isRunning();
        f.clock.advance(std::chrono::milliseconds(7));
        QCOMPARE(wanted.count(), before);
        f.clock.advance(std::chrono::milliseconds(1));  // 16 - 5 ms after the frame began
        if (crossfade || ms - 16 >= 4000) {
            QCOMPARE(wanted.count(), before);
        } else {
            QCOMPARE(wanted.count(), before + 1);
        }
        if (ms - 16 >= 4000) {
            endFrameMs = ms;
            QCOMPARE(f.item.frameIncomingScale(), 1.08);  // exactly
            break;
        }
    }
    QCOMPARE(endFrameMs, lastFrameMs);
    // The zoom has ended: no frame is asked for, whatever comes.
    const int after = int(wanted.count());
    f.item.zoomFrameShown();
    f.clock.advance(std::chrono::seconds(10));
    QCOMPARE(wanted.count(), after);
    QCOMPARE(f.item.frameIncomingScale(), 1.08);
}

QTEST_MAIN(TestTransitionItem)
#include "tst_transition_item.moc"
