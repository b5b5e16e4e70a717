// The slide layer in a real window: drawn at the display's device pixels and fully on the
// software backend. Each scale factor needs its own process (Qt reads it at start), so the test
// runs itself once per row as a helper that shows the item and saves what the window shows.

#include "transitions/transition_controller.h"
#include "transitions/transition_item.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;

namespace {

constexpr int kLogicalW = 240;
constexpr int kLogicalH = 120;
const char* const kHelperOut = "QB_SLIDE_LAYER_GRAB";

// One-pixel vertical stripes, black and white, at `size` device pixels.
QImage stripes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = (x % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// The helper: shows the stripes (decoded, as the slideshow does, at the physical size) in a
// window of the logical size and saves the window's grab to the named file.
int runHelper(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(kLogicalW, kLogicalH);
    TransitionItem item(window.contentItem());
    item.setSize(QSizeF(kLogicalW, kLogicalH));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    const qreal ratio = window.effectiveDevicePixelRatio();
    item.setIncoming(stripes(QSize(qRound(kLogicalW * ratio), qRound(kLogicalH * ratio))));
    if (!QTest::qWaitFor([&] { return item.picturesReady(); }, 5000))
        return 3;
    // Any copy the drawing itself asks for is made on a worker: let it come in and be drawn.
    QTest::qWait(300);
    QImage grab = window.grabWindow();
    return grab.save(qEnvironmentVariable(kHelperOut), "PNG") ? 0 : 4;
}

// The mean difference between neighbouring pixels of the middle row, 0 … 255.
double meanContrast(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const int y = gray.height() / 2;
    const uchar* line = gray.constScanLine(y);
    double sum = 0;
    for (int x = 1; x < gray.width(); ++x)
        sum += std::abs(int(line[x]) - int(line[x - 1]));
    return sum / (gray.width() - 1);
}

} // namespace

class TestSlideLayer : public QObject {
    Q_OBJECT

private slots:
    void fullResolutionOnScaledDisplays_data();
    void fullResolutionOnScaledDisplays();
};

void TestSlideLayer::fullResolutionOnScaledDisplays_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("1") << "1" << QSize(kLogicalW, kLogicalH);
    QTest::newRow("1.5") << "1.5" << QSize(kLogicalW * 3 / 2, kLogicalH * 3 / 2);
    QTest::newRow("2") << "2" << QSize(kLogicalW * 2, kLogicalH * 2);
}

// A picture of one-pixel stripes keeps at least half its contrast on the screen: every stripe
// lands on a device pixel of its own instead of being drawn at the logical size and enlarged.
void TestSlideLayer::fullResolutionOnScaledDisplays()
{
    QFETCH(QString, scale);
    QFETCH(QSize, pixels);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("grab.png"));
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kHelperOut), out);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitCode(), 0);
    QImage grab(out);
    QVERIFY(!grab.isNull());
    QCOMPARE(grab.size(), pixels);
    const double contrast = meanContrast(grab);
    QVERIFY2(contrast >= 127.5, qPrintable(QStringLiteral("mean contrast %1 of 255").arg(contrast)));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kHelperOut))
        return runHelper(argc, argv);
    QGuiApplication app(argc, argv);
    TestSlideLayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slide_layer.moc"
