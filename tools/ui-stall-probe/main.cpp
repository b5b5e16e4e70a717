// ui-stall-probe: how long the UI thread stalls while a very large picture becomes the next slide.
//
// Writes a 6000x4000 JPEG, decodes it with the slideshow's decoder (worker threads, at the decode
// width) while a 1-ms timer on the UI thread records the longest gap between its ticks, then
// measures the first frame of the slide layer showing the new picture (drawn stretched from the
// decoded picture while its copy at the frame's size is made on a worker), how long that copy
// takes, the longest UI-thread gap meanwhile, and a frame drawn from the copy.

#include "core/system_clock.h"
#include "pictures/threaded_image_decoder.h"
#include "transitions/transition_controller.h"
#include "transitions/transition_item.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace qb;

namespace {

struct Probe {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    }
};

QCoro::Task<int> run(QString file)
{
    Probe probe;
    probe.clock.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&probe] { probe.tick(); });
    ticker.start(1);

    ThreadedImageDecoder decoder;
    QElapsedTimer decodeTime;
    decodeTime.start();
    probe.last = probe.clock.nsecsElapsed();
    probe.longest = 0;
    const QImage decoded = co_await decoder.decode(ImageInput::fromFile(file), 1920);
    const double decodeMs = double(decodeTime.nsecsElapsed()) / 1e6;
    const double stallMs = double(probe.longest) / 1e6;
    ticker.stop();

    SystemClock clock;
    TransitionController controller(clock);
    TransitionItem item;
    item.setSize(QSizeF(1920, 1080));
    item.setController(&controller);
    item.setTransition(QStringLiteral("crossfade"));
    // The slide before, already at the frame's size, drawn once as the screen would have.
    QImage before(1920, 1080, QImage::Format_RGB32);
    before.fill(Qt::darkGreen);
    item.setIncoming(before);
    controller.setValue(1.0);
    (void)item.renderNow();
    item.setOutgoing(before);
    QElapsedTimer copyTime;
    copyTime.start();
    item.setIncoming(decoded);
    controller.setValue(0.5);
    QElapsedTimer firstFrame;
    firstFrame.start();
    (void)item.renderNow();
    const double firstMs = double(firstFrame.nsecsElapsed()) / 1e6;

    // The copy at the frame's size arrives through the event loop.
    probe.last = probe.clock.nsecsElapsed();
    probe.longest = 0;
    ticker.start(1);
    while (!item.picturesReady() && copyTime.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double copyMs = double(copyTime.nsecsElapsed()) / 1e6;
    const double copyStallMs = double(probe.longest) / 1e6;
    ticker.stop();
    QElapsedTimer nextFrame;
    nextFrame.start();
    (void)item.renderNow();
    const double nextMs = double(nextFrame.nsecsElapsed()) / 1e6;

    std::printf("decoded 6000x4000 JPEG to %dx%d in %.1f ms on a worker thread\n", decoded.width(),
                decoded.height(), decodeMs);
    std::printf("longest UI-thread gap while decoding: %.1f ms\n", stallMs);
    std::printf("first slide-layer frame with the new picture (drawn stretched): %.1f ms\n", firstMs);
    std::printf("its copy at the frame's size ready after %.1f ms (%s); longest UI-thread gap meanwhile %.1f ms\n",
                copyMs, item.picturesReady() ? "made on a worker" : "NOT READY", copyStallMs);
    std::printf("a frame drawn from the copy: %.1f ms\n", nextMs);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.jpg"));
    {
        QImage big(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&big);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(big.rect(), gradient);
        for (int i = 0; i < 400; ++i)
            painter.fillRect((i * 97) % 6000, (i * 61) % 4000, 120, 80, QColor::fromHsv((i * 7) % 360, 200, 230));
        painter.end();
        if (!big.save(file, "JPG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    int result = 1;
    auto task = [](QString f, int* out) -> QCoro::Task<> {
        *out = co_await run(f);
        QCoreApplication::quit();
    }(file, &result);
    app.exec();
    return result;
}
