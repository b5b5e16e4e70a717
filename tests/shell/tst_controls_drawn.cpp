// The player's own controls draw fully on both Qt Quick backends. The backend is chosen once per
// process, so each row runs this test again as a helper that shows a sample sheet of controls on
// that backend and saves what the window shows (kept in QB_SHOTS_DIR when it is set).

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillbeamPlugin)

namespace {

const char* const kHelperOut = "QB_CONTROLS_GRAB";
const char* const kHelperBackend = "QB_CONTROLS_BACKEND";

int runHelper(int argc, char** argv)
{
    const bool software = qEnvironmentVariable(kHelperBackend) == QLatin1String("software");
    QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));  // the app's module lies at qrc:/Quillbeam
    const QString sheet = qEnvironmentVariable("QB_CONTROLS_SHEET", QStringLiteral("qrc:/tests/ControlsSheet.qml"));
    QQmlComponent component(&engine, QUrl(sheet));
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        qWarning().noquote() << component.errorString();
        return 2;
    }
    QQuickWindow window;
    window.resize(int(item->width()), int(item->height()));
    item->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    QTest::qWait(300);  // the switch handles' first placement
    if (window.rendererInterface()->graphicsApi() != (software ? QSGRendererInterface::Software
                                                               : QSGRendererInterface::OpenGL))
        return 4;
    const QImage grab = window.grabWindow();
    // Where the sample's controls are, for the checks of the test.
    QImage out = grab;
    for (const char* name : {"pane", "button", "switchOn", "switchOff"}) {
        const auto* child = item->findChild<QQuickItem*>(QLatin1String(name));
        if (!child)
            return 5;
        const QRectF box = child->mapRectToScene(QRectF(0, 0, child->width(), child->height()));
        out.setText(QLatin1String(name), QStringLiteral("%1 %2 %3 %4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()));
    }
    return out.save(qEnvironmentVariable(kHelperOut), "PNG") ? 0 : 6;
}

QRectF boxOf(const QImage& image, const char* name)
{
    const QStringList parts = image.text(QLatin1String(name)).split(QLatin1Char(' '));
    if (parts.size() != 4)
        return {};
    return QRectF(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble());
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestControlsDrawn : public QObject {
    Q_OBJECT

private slots:
    void controlsDrawOnEveryBackend_data();
    void controlsDrawOnEveryBackend();
};

void TestControlsDrawn::controlsDrawOnEveryBackend_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("software") << "software";
    QTest::newRow("opengl") << "opengl";
}

void TestControlsDrawn::controlsDrawOnEveryBackend()
{
    QFETCH(QString, backend);
    if (backend == QLatin1String("opengl") && QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("OpenGL is tried on an X display only");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shots = qEnvironmentVariable("QB_SHOTS_DIR");
    const QString out = shots.isEmpty() ? dir.filePath(QStringLiteral("controls.png"))
                                        : shots + QStringLiteral("/controls-%1.png").arg(backend);
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHelperOut), out);
    env.insert(QString::fromLatin1(kHelperBackend), backend);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(helper.waitForFinished(30000));
    if (backend == QLatin1String("opengl") && helper.exitCode() == 4)
        QSKIP("no OpenGL here");
    QCOMPARE(helper.exitCode(), 0);
    const QImage grab(out);
    QVERIFY(!grab.isNull());

    const QColor accent(0xF7, 0xBB, 0x27);
    const QColor paneColour(0x2B, 0x2B, 0x2B);
    const QColor background(0x10, 0x10, 0x10);
    const QRectF pane = boxOf(grab, "pane");
    const QRectF button = boxOf(grab, "button");
    const QRectF on = boxOf(grab, "switchOn");
    const QRectF off = boxOf(grab, "switchOff");
    QVERIFY(!pane.isEmpty() && !button.isEmpty() && !on.isEmpty() && !off.isEmpty());
    // The raised button's background, away from its label.
    QVERIFY(near(grab.pixelColor(QPoint(int(button.left()) + 4, int(button.center().y()))), accent));
    // The switch handles: the checked one on the right in the accent, the other on the left, light.
    const int handleY = int(on.center().y());
    QVERIFY(near(grab.pixelColor(QPoint(int(on.left()) + 6 + 44 - 12, handleY)), accent));
    QVERIFY(near(grab.pixelColor(QPoint(int(off.left()) + 6 + 12, int(off.center().y()))), QColor(0xEC, 0xEC, 0xEC)));
    // The pane's sheet and its elevation: darker than the sheet, lighter than nothing below it.
    QVERIFY(near(grab.pixelColor(QPoint(int(pane.right()) - 6, int(pane.bottom()) - 6)), paneColour, 6));
    const QColor shadow = grab.pixelColor(QPoint(int(pane.right()) - 20, int(pane.bottom()) + 2));
    QVERIFY2(shadow.lightness() < background.lightness(), qPrintable(shadow.name()));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kHelperOut))
        return runHelper(argc, argv);
    QGuiApplication app(argc, argv);
    TestControlsDrawn test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controls_drawn.moc"
