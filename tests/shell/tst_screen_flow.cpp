/*
 * Drives the real QML root window through splash, pairing and menu pages and checks that
 * navigator, screen flow and stack view agree. Each test builds its own UiWorld, calls load() and
 * then startHome(), and moves a virtual clock forward so the splash timer fires at an exact
 * millisecond. What happened is read back from the navigator's page list and from the stack item
 * found inside the window. Pages are pushed on the navigator, and the view follows once events
 * have been processed.
 */
#include "core/app_text.h"
#include "core/memory_prefs.h"
#include "core/virtual_clock.h"
#include "app_shell.h"
#include "shell/input_tracker.h"
#include "shell/navigator.h"
#include "shell/screen_flow.h"
#include "shell/memory_and_input.h"
#include "shell/tizen_back_guard.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Pulls in the statically linked QML module, whose types the engine could not find otherwise. The
// macro has to stand at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(QuillbeamPlugin)

using namespace qb;

namespace {
// Page pushed as a menu. Its item is named MenuStandIn and counts the keys it receives in
// keysSeen.
const QString kMenu = QStringLiteral("qrc:/tests/MenuStandIn");
}

// The root window with its services, as the application builds it, on a virtual clock.
struct UiWorld {
    // Order matters: later members take references to earlier ones, and the engine, declared after
    // all services, is destroyed before them together with its QML objects.
    VirtualClock clock;
    MemoryPrefs prefs;
    AppText texts{prefs, QStringLiteral("example.test")};
    Navigator navigator;
    MemoryAndInput shell{clock};
    ScreenFlow flow{clock, navigator, prefs, true};
    AppShell appShell{navigator, texts};
    QQmlApplicationEngine engine;
    // Owned by the engine and null until load() has run, so stack() and the helpers built on it
    // need load() first.
    QQuickWindow* window = nullptr;

    bool load()
    {
        appShell.setFlow(&flow);
        // Initial properties are applied while the root object is created, so they must be set
        // before engine.load().
        engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&appShell)}});
        engine.load(QUrl(QStringLiteral("qrc:/Quillbeam/Main.qml")));
        // A QML error leaves no root object; the test then fails at its load() check.
        if (engine.rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        window->resize(960, 540);
        window->show();
        return QTest::qWaitForWindowExposed(window);
    }
    QQuickItem* stack() const { return window->findChild<QQuickItem*>(QStringLiteral("navigatorStack")); }
    // Object name of the page on top of the stack, or an empty string when the stack has no
    // current item.
    QString currentScreen() const
    {
        auto* item = stack()->property("currentItem").value<QQuickItem*>();
        return item ? item->objectName() : QString();
    }
    int stackDepth() const { return stack()->property("depth").toInt(); }
};

class TstScreenFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The Controls style has to be chosen before any QML that imports Controls is loaded, hence
    // once ahead of all tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void splashShowsPictureThenHandsOverToPairing()
    {
        UiWorld w;
        QVERIFY(w.load());
        QCOMPARE(w.window->title(), QStringLiteral("Quillbeam TV"));
        w.flow.startHome();
        VirtualClock::drainEvents();
        QCOMPARE(w.currentScreen(), QStringLiteral("SplashScreen"));

        // The splash picture centred on near-black.
        QTRY_VERIFY(w.window->isExposed());
        const QImage shot = w.window->grabWindow();
        // Saved before the pixel checks, so a failing run still leaves the picture to look at.
        shot.save(QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(QStringLiteral("splash.png")));
        QCOMPARE(shot.pixelColor(5, 5), QColor(0x08, 0x09, 0x0B));
        // Samples every fourth pixel of the middle row: a 960 pixel wide shot gives 240 samples,
        // of which at least 11 must be gold.
        int gold = 0;
        for (int x = 0; x < shot.width(); x += 4) {
            const QColor c = shot.pixelColor(x, shot.height() / 2);
            gold += (c.red() > 200 && c.green() > 150 && c.blue() < 100) ? 1 : 0;
        }
        QVERIFY2(gold > 10, "the gold word mark is drawn");

        // 399 ms must still show the splash; the next millisecond completes 400 and hands over.
        w.clock.advance(std::chrono::milliseconds(399));
        QCOMPARE(w.currentScreen(), QStringLiteral("SplashScreen"));
        w.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(w.currentScreen(), QStringLiteral("PairingScreen"));
        // A single page is left: pairing takes the place of the splash instead of lying above it.
        QCOMPARE(w.navigator.pages(), QStringList{"PairingScreen"});
    }

    void handOverClosesAMenuOpenedAboveTheSplash()
    {
        UiWorld w;
        QVERIFY(w.load());
        w.flow.startHome();
        VirtualClock::drainEvents();
        w.navigator.push(kMenu);
        VirtualClock::drainEvents();
        QCOMPARE(w.stackDepth(), 2);
        w.clock.advance(std::chrono::milliseconds(400));
        // Polled, because the view may need further events before its depth matches the navigator.
        QTRY_COMPARE(w.stackDepth(), 1);
        QCOMPARE(w.currentScreen(), QStringLiteral("PairingScreen"));
    }

    void restartedHomeDropsTheOldSplashTimer()
    {
        UiWorld w;
        QVERIFY(w.load());
        w.flow.startHome();
        VirtualClock::drainEvents();
        w.clock.advance(std::chrono::milliseconds(300));
        w.flow.startHome(); // a view-tree restart: a new splash with its own 400 ms
        VirtualClock::drainEvents();
        // 600 ms after the first start but only 300 ms after the second: a surviving first timer
        // would have fired at 400 ms and shown pairing here.
        w.clock.advance(std::chrono::milliseconds(300));
        QCOMPARE(w.currentScreen(), QStringLiteral("SplashScreen"));
        w.clock.advance(std::chrono::milliseconds(100));
        QCOMPARE(w.currentScreen(), QStringLiteral("PairingScreen"));
    }

    void inputTrackerSeesKeysThatStillReachTheScreen()
    {
        UiWorld w;
        QVERIFY(w.load());
        w.flow.startHome();
        w.clock.advance(std::chrono::milliseconds(400));
        w.navigator.push(kMenu);
        VirtualClock::drainEvents();
        InputTracker tracker(w.shell);
        tracker.install();
        // A repeated install must do no harm: the key below still reaches the menu exactly once.
        tracker.install();
        // Moves the time well past the last recorded input, so a tracker that missed the key would
        // leave an old timestamp behind.
        w.clock.advance(std::chrono::minutes(10));
        const QDateTime before = w.shell.lastUserInputAt();
        QTest::keyClick(w.window, Qt::Key_Down);
        QCOMPARE(w.shell.lastUserInputAt(), w.clock.now());
        QVERIFY(w.shell.lastUserInputAt() > before);
        auto* menu = w.stack()->property("currentItem").value<QQuickItem*>();
        QCOMPARE(menu->objectName(), QStringLiteral("MenuStandIn"));
        QCOMPARE(menu->property("keysSeen").toInt(), 1);
    }

    void tizenBackKeyClosesMenusButNeverTheLastScreen()
    {
        UiWorld w;
        QVERIFY(w.load());
        TizenBackGuard guard(w.navigator);
        // The guard is declared after the world, so it is destroyed first and Qt drops the filter
        // before the window goes.
        w.window->installEventFilter(&guard);
        w.flow.startHome();
        w.clock.advance(std::chrono::milliseconds(400));
        w.navigator.push(kMenu);
        VirtualClock::drainEvents();
        QTest::keyClick(w.window, Qt::Key_Back);
        QCOMPARE(w.navigator.pages(), QStringList{"PairingScreen"});
        QTRY_COMPARE(w.stackDepth(), 1);
        // With one page left the key must neither empty the stack nor close the window.
        QTest::keyClick(w.window, Qt::Key_Back);
        QCOMPARE(w.navigator.pages(), QStringList{"PairingScreen"});
        QCOMPARE(w.stackDepth(), 1);
        QVERIFY(w.window->isVisible());
    }
};

// A QQuickWindow needs a GUI application object, which this main creates.
QTEST_MAIN(TstScreenFlow)
#include "tst_screen_flow.moc"
