// Partial redraws of the slide layer: which frame pixels a frame can change (never fewer than
// really change, and only a part of the screen for effects that touch only a part), and, in a
// real window on the software backend, that the window after a run of partly redrawn frames
// shows exactly what a full redraw of the same frame shows.

#include "core/virtual_clock.h"
#include "transitions/changed_area.h"
#include "transitions/painter_renderer.h"
#include "transitions/slide_nodes.h"
#include "transitions/transition_controller.h"
#include "transitions/transition_item.h"
#include "transitions/transition_model.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

using namespace qb;

namespace {

constexpr int kW = 320;
constexpr int kH = 180;
// Colour steps between the window and a full redraw of the same frame that are rounding.
constexpr int kTolerance = 2;

// A picture whose every pixel differs from its neighbours and from the other picture's.
QImage picture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + seed * 50) % 256, (y * 5 + x * 3 + seed * 90) % 256, (seed * 120 + (x ^ y)) % 256);
    }
    return image;
}

// A smooth picture (as photographs mostly are), far from the other seed's everywhere.
QImage smoothPicture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int u = x * 120 / size.width();
            const int v = y * 120 / size.height();
            line[x] = seed == 1 ? qRgb(20 + u, 20 + v, 30) : qRgb(235 - v, 230 - u, 220);
        }
    }
    return image;
}

TransitionFrame frameAt(const QString& name, double t, QSize size)
{
    FrameRequest request;
    request.name = name;
    request.size = size;
    request.t = t;
    request.seed = 7;
    return TransitionModel::frame(request);
}

// The pixels where two images differ by more than rounding.
QRegion differing(const QImage& a, const QImage& b)
{
    QRegion region;
    const QImage ca = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage cb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ca.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(ca.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(cb.constScanLine(y));
        int runStart = -1;
        for (int x = 0; x <= ca.width(); ++x) {
            const bool differs = x < ca.width()
                                 && (std::abs(qRed(la[x]) - qRed(lb[x])) > kTolerance
                                     || std::abs(qGreen(la[x]) - qGreen(lb[x])) > kTolerance
                                     || std::abs(qBlue(la[x]) - qBlue(lb[x])) > kTolerance
                                     || std::abs(qAlpha(la[x]) - qAlpha(lb[x])) > kTolerance);
            if (differs && runStart < 0)
                runStart = x;
            if (!differs && runStart >= 0) {
                region += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    return region;
}

qint64 areaOf(const QRegion& region)
{
    qint64 sum = 0;
    for (const QRect& r : region)
        sum += qint64(r.width()) * r.height();
    return sum;
}

// What Qt's software renderer says it flushed to the window in its last frame (its debug line
// "render <flush region> …"), as the bounds of that region.
QRect g_flushed;

void noteFlush(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg || qstrcmp(context.category, "qt.scenegraph.softwarecontext.renderer") != 0)
        return;
    static const QRegularExpression bounds(QStringLiteral("QRegion\\((?:null|(?:size=\\d+, bounds=\\()?(\\d+),(\\d+) (\\d+)x(\\d+))"));
    const QRegularExpressionMatch m = bounds.match(message);
    if (!m.hasMatch())
        return;
    g_flushed = m.captured(1).isEmpty() ? QRect()
                                        : QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                                m.captured(4).toInt());
}

QString describe(const QRegion& region)
{
    const QRect b = region.boundingRect();
    return QStringLiteral("%1 pixels within %2,%3 %4x%5")
        .arg(areaOf(region))
        .arg(b.x())
        .arg(b.y())
        .arg(b.width())
        .arg(b.height());
}

} // namespace

class TestPartialRedraw : public QObject {
    Q_OBJECT

private slots:
    void changedArea_data();
    void changedArea();
    void changedAreaOfOtherPictures();
    void partsTileTheFrame_data();
    void partsTileTheFrame();
    void windowMatchesFullRedraw_data();
    void windowMatchesFullRedraw();
};

void TestPartialRedraw::changedArea_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    // The most of the frame the changed area may take (1 = the whole frame is expected).
    QTest::addColumn<double>("atMost");
    QTest::addColumn<bool>("whole");

    QTest::newRow("wipe's edge moving") << "wipe" << 0.40 << 0.42 << 0.08 << false;
    QTest::newRow("wipe from the right") << "wipeRight" << 0.60 << 0.62 << 0.08 << false;
    QTest::newRow("soft wipe's band") << "softWipe" << 0.50 << 0.52 << 0.6 << false;
    QTest::newRow("circle growing") << "circleReveal" << 0.30 << 0.32 << 0.2 << false;
    QTest::newRow("checkerboard squares") << "checkerboard" << 0.10 << 0.12 << 0.7 << false;
    QTest::newRow("a still frame") << "wipe" << 0.50 << 0.50 << 0.0 << false;
    QTest::newRow("crossfade") << "crossfade" << 0.30 << 0.32 << 1.0 << true;
    QTest::newRow("push") << "push" << 0.30 << 0.32 << 1.0 << true;
}

// Every pixel that really changes lies in the changed area, and for effects that touch a part
// of the screen the area is that part, not the whole.
void TestPartialRedraw::changedArea()
{
    QFETCH(QString, name);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, atMost);
    QFETCH(bool, whole);
    const QSize size(kW, kH);
    const QImage outgoing = picture(size, 1);
    const QImage incoming = picture(size, 2);
    const TransitionFrame before = frameAt(name, from, size);
    const TransitionFrame after = frameAt(name, to, size);
    const QRegion changed = qb::changedArea(before, after);
    const QRegion real = differing(PainterRenderer::renderImage(before, outgoing, incoming),
                                   PainterRenderer::renderImage(after, outgoing, incoming));
    const QRegion missed = real.subtracted(changed);
    QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("changed but not in the area: ") + describe(missed)));
    const QRect frame(QPoint(0, 0), size);
    if (whole) {
        QCOMPARE(changed, QRegion(frame));
        return;
    }
    const double share = double(areaOf(changed)) / double(qint64(kW) * kH);
    QVERIFY2(share <= atMost, qPrintable(QStringLiteral("the area is %1 of the frame: ").arg(share) + describe(changed)));
    if (from != to)
        QVERIFY2(!real.isEmpty(), "the frames should differ");
    else
        QVERIFY(changed.isEmpty());
}

// Another picture, or another size, changes everything.
void TestPartialRedraw::changedAreaOfOtherPictures()
{
    const QSize size(kW, kH);
    SlideFrame before;
    before.frame = frameAt(QStringLiteral("wipe"), 0.5, size);
    before.outgoing = picture(size, 1);
    before.incoming = picture(size, 2);
    before.logicalSize = QSizeF(size);
    SlideFrame after = before;
    QVERIFY(changedPixels(before, after).isEmpty());
    after.incoming = picture(size, 3);
    QCOMPARE(changedPixels(before, after), QRegion(QRect(QPoint(0, 0), size)));
    after = before;
    after.frame = frameAt(QStringLiteral("wipe"), 0.5, QSize(kW, kH + 2));
    QCOMPARE(changedPixels(before, after), QRegion(QRect(0, 0, kW, kH + 2)));
}

void TestPartialRedraw::partsTileTheFrame_data()
{
    QTest::addColumn<QSizeF>("logical");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1920x1080 at 1") << QSizeF(1920, 1080) << 1.0;
    QTest::newRow("1280x720 at 1.5") << QSizeF(1280, 720) << 1.5;
    QTest::newRow("960x540 at 2") << QSizeF(960, 540) << 2.0;
    QTest::newRow("333x187 at 1.5") << QSizeF(333, 187) << 1.5;
    QTest::newRow("tiny") << QSizeF(5, 3) << 1.0;
}

// The parts cover every frame pixel exactly once (a gap would never be repainted, an overlap
// blended twice), and where the item's edges are whole device pixels so are the parts'.
void TestPartialRedraw::partsTileTheFrame()
{
    QFETCH(QSizeF, logical);
    QFETCH(qreal, ratio);
    const QSize pixels(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
    const std::vector<SlidePart> parts = slideTiles(logical, pixels);
    QVERIFY(!parts.empty());
    QRegion covered;
    qint64 sum = 0;
    for (const SlidePart& part : parts) {
        QVERIFY2(!covered.intersects(part.pixels), qPrintable(describe(QRegion(part.pixels))));
        covered += part.pixels;
        sum += qint64(part.pixels.width()) * part.pixels.height();
        const QRectF placed(part.area.topLeft() * ratio, part.area.size() * ratio);
        if (part.area.right() < logical.width())
            QCOMPARE(placed.right(), qreal(part.pixels.right() + 1));
        if (part.area.bottom() < logical.height())
            QCOMPARE(placed.bottom(), qreal(part.pixels.bottom() + 1));
        QCOMPARE(placed.left(), qreal(part.pixels.left()));
        QCOMPARE(placed.top(), qreal(part.pixels.top()));
    }
    QCOMPARE(covered, QRegion(QRect(QPoint(0, 0), pixels)));
    QCOMPARE(sum, qint64(pixels.width()) * pixels.height());
}

void TestPartialRedraw::windowMatchesFullRedraw_data()
{
    QTest::addColumn<QString>("name");
    // Whether most frames repaint less than half the frame.
    QTest::addColumn<bool>("partial");
    QTest::newRow("wipe") << "wipe" << true;
    QTest::newRow("wipeBottom") << "wipeBottom" << true;
    QTest::newRow("softWipe") << "softWipe" << true;
    QTest::newRow("circleReveal") << "circleReveal" << false;
    QTest::newRow("spiral") << "spiral" << true;
    QTest::newRow("checkerboard") << "checkerboard" << false;
    QTest::newRow("mosaicPop") << "mosaicPop" << false;
    QTest::newRow("bubblesUp") << "bubblesUp" << false;
    QTest::newRow("crossfade") << "crossfade" << false;
}

// The window's picture after each frame of a run (each one drawn over the last, repainting only
// what changed) equals the frame drawn in full: nothing stale is left behind and nothing beneath
// shows through.
void TestPartialRedraw::windowMatchesFullRedraw()
{
    QFETCH(QString, name);
    QFETCH(bool, partial);
    QQuickWindow window;
    window.setColor(Qt::magenta);  // shows wherever the slide layer failed to draw
    window.resize(kW, kH);
    VirtualClock clock;
    TransitionController controller(clock);
    controller.setDuration(std::chrono::milliseconds(1000));
    TransitionItem item(window.contentItem());
    item.setSize(QSizeF(kW, kH));
    item.setController(&controller);
    item.setTransition(name);
    item.setSeed(11);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize pixels(qRound(kW * window.effectiveDevicePixelRatio()), qRound(kH * window.effectiveDevicePixelRatio()));
    item.setOutgoing(smoothPicture(pixels, 1));
    item.setIncoming(smoothPicture(pixels, 2));
    QVERIFY(QTest::qWaitFor([&] { return item.picturesReady(); }, 5000));
    const QRect frame(QPoint(0, 0), pixels);
    int partlyRepainted = 0;
    int partlyFlushed = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.softwarecontext.renderer.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(noteFlush);
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    for (int step = 0; step <= 40; ++step) {
        controller.setValue(step / 40.0);
        g_flushed = frame;
        const QImage shown = window.grabWindow();
        if (step > 2 && !g_flushed.contains(frame))
            ++partlyFlushed;
        QImage expected(pixels, QImage::Format_ARGB32_Premultiplied);
        expected.fill(window.color());
        {
            QPainter painter(&expected);
            painter.drawImage(0, 0, item.renderNow(window.effectiveDevicePixelRatio()));
        }
        const QRegion wrong = differing(shown, expected);
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("step %1: the window differs from a full redraw: ").arg(step) + describe(wrong)));
        const QRegion repainted = item.repaintedLastFrame();
        if (step > 2 && !repainted.isEmpty() && areaOf(repainted) < areaOf(QRegion(frame)) / 2)
            ++partlyRepainted;
    }
    if (partial) {
        QVERIFY2(partlyRepainted >= 20, qPrintable(QString::number(partlyRepainted)));
        // Qt sends the window only what was repainted, not the whole frame.
        QVERIFY2(partlyFlushed >= 20, qPrintable(QString::number(partlyFlushed)));
    }
}

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    TestPartialRedraw test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_partial_redraw.moc"
