#include "core/virtual_clock.h"
#include "shell/navigator.h"
#include "shell/pointer_visibility.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

using namespace qb;
using namespace std::chrono_literals;

namespace {

enum class Input { None, Move, Press, Wheel, Key };

// Sends input to the window the way the platform delivers it, through its event filters.
void send(QWindow& window, Input input)
{
    const QPointF at(640, 360);
    switch (input) {
    case Input::None:
        return;
    case Input::Move: {
        QMouseEvent e(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &e);
        return;
    }
    case Input::Press: {
        QMouseEvent e(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &e);
        return;
    }
    case Input::Wheel: {
        QWheelEvent e(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &e);
        return;
    }
    case Input::Key: {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &e);
        return;
    }
    }
}

} // namespace

Q_DECLARE_METATYPE(Input)

// The player's window with the pointer rule attached, over a navigator holding the given routes.
struct PointerWorld {
    VirtualClock clock;
    Navigator navigator;
    QWindow window;
    PointerVisibility pointer{clock, navigator};

    explicit PointerWorld(int depth = 1)
    {
        navigator.resetTo(QStringLiteral("SlideShowScreen"));
        for (int i = 1; i < depth; ++i)
            navigator.push(QStringLiteral("Menu"));
        pointer.attach(&window);
    }
    // An item's own cursor (Qt Quick sets the window's) must not bring the pointer back.
    bool hidden() const
    {
        const QCursor* override = QGuiApplication::overrideCursor();
        return override && override->shape() == Qt::BlankCursor;
    }
};

class TstPointerVisibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whichCursor_data()
    {
        QTest::addColumn<int>("depth"); // 1 = only the screen
        QTest::addColumn<Input>("input");
        QTest::addColumn<int>("restMs"); // time the mouse rests afterwards
        QTest::addColumn<bool>("shown");
        QTest::newRow("screen alone, no input") << 1 << Input::None << 0 << false;
        QTest::newRow("screen alone, mouse moving") << 1 << Input::Move << 0 << false;
        QTest::newRow("screen alone, click") << 1 << Input::Press << 0 << false;
        QTest::newRow("menu open, no input") << 2 << Input::None << 0 << false;
        QTest::newRow("menu open, mouse moving") << 2 << Input::Move << 0 << true;
        QTest::newRow("menu open, click") << 2 << Input::Press << 0 << true;
        QTest::newRow("dialog over menu, wheel") << 3 << Input::Wheel << 0 << true;
        QTest::newRow("menu open, remote key only") << 2 << Input::Key << 0 << false;
        QTest::newRow("menu open, mouse rested a little") << 2 << Input::Move << 2999 << true;
        QTest::newRow("menu open, mouse idle") << 2 << Input::Move << 3000 << false;
    }
    void whichCursor()
    {
        QFETCH(int, depth);
        QFETCH(Input, input);
        QFETCH(int, restMs);
        QFETCH(bool, shown);
        PointerWorld w(depth);
        send(w.window, input);
        w.clock.advance(std::chrono::milliseconds(restMs));
        QCOMPARE(w.pointer.pointerShown(), shown);
        QCOMPARE(w.hidden(), !shown);
    }

    void followsTheMenusAndTheMouseOverTime()
    {
        PointerWorld w;
        QVERIFY(w.hidden()); // hidden from the moment the window is attached

        const int menu = w.navigator.push(QStringLiteral("Menu"));
        QVERIFY(w.hidden()); // opened with the remote: no pointer yet
        send(w.window, Input::Move);
        QVERIFY(!w.hidden());
        // Each movement restarts the rest period.
        w.clock.advance(2s);
        send(w.window, Input::Move);
        w.clock.advance(2s);
        QVERIFY(!w.hidden());
        w.clock.advance(1s);
        QVERIFY(w.hidden());

        // Closing the last menu hides it at once, even while the mouse still moves.
        send(w.window, Input::Move);
        QVERIFY(!w.hidden());
        w.navigator.close(menu);
        QVERIFY(w.hidden());
        send(w.window, Input::Move);
        QVERIFY(w.hidden());

        // A menu opened within the rest period of a movement shows the pointer at once.
        w.navigator.push(QStringLiteral("Menu"));
        QVERIFY(!w.hidden());
        w.clock.advance(3s);
        QVERIFY(w.hidden());
    }

    void onlyTheAttachedWindowCounts()
    {
        PointerWorld w(2);
        QWindow other;
        send(other, Input::Move);
        QVERIFY(w.hidden());
    }

    void itemCursorsDoNotBringItBack()
    {
        {
            PointerWorld w;
            w.window.setCursor(Qt::ArrowCursor); // what Qt Quick does when the mouse enters a control
            QVERIFY(w.hidden());
        }
        // Nothing stays hidden once the rule is gone.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
};

QTEST_MAIN(TstPointerVisibility)
#include "tst_pointer_visibility.moc"
