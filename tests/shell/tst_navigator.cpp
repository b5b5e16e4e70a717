/*
 * Drives a Navigator, a stack of routes known by integer ids, through its public calls and checks
 * the pages left on it. resetTo and push hand back the ids that close, replace and
 * closeRoutesAbove take. Where the signals matter, a spy on stackChange is attached after the
 * starting stack is built, so it records only the calls under test.
 */
#include "shell/navigator.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;

class TstNavigator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closeRoutesAbove_data()
    {
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<int>("target"); // index into stack; -1 = a route that is gone
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("pops");
        const QStringList three{"Splash", "Menu", "Dialog"};
        QTest::newRow("screen with two overlays") << three << 0 << QStringList{"Splash"} << 2;
        QTest::newRow("middle route") << three << 1 << QStringList{"Splash", "Menu"} << 1;
        QTest::newRow("already on top") << three << 2 << three << 0;
        QTest::newRow("route that is gone") << three << -1 << three << 0;
        QTest::newRow("single screen") << QStringList{"Splash"} << 0 << QStringList{"Splash"} << 0;
    }
    void closeRoutesAbove()
    {
        QFETCH(QStringList, stack);
        QFETCH(int, target);
        QFETCH(QStringList, expected);
        QFETCH(int, pops);
        Navigator nav;
        // ids[i] is the id of the route stack[i], so a row can name its target by position.
        QList<int> ids{nav.resetTo(stack.first())};
        for (int i = 1; i < stack.size(); ++i)
            ids << nav.push(stack[i]);
        QSignalSpy changes(&nav, &Navigator::stackChange);
        // 9999 poses as the id of a route that is gone; the few routes pushed here are expected
        // not to reach it. With target 0 of three routes, Dialog and Menu go, with one Pop signal
        // each.
        nav.closeRoutesAbove(target < 0 ? 9999 : ids[target]);
        QCOMPARE(nav.pages(), expected);
        QCOMPARE(changes.count(), pops);
        for (const auto& change : changes)
            QCOMPARE(change.at(0).value<Navigator::Op>(), Navigator::Op::Pop);
    }

    void replaceClosesOverlaysFirstAndSkipsGoneRoutes()
    {
        Navigator nav;
        const int splash = nav.resetTo("SplashScreen");
        nav.push("Menu");
        QSignalSpy changes(&nav, &Navigator::stackChange);
        const int pairing = nav.replace(splash, "PairingScreen", {{"code", "123"}});
        // A replacement gets a fresh, larger id, so the old splash id stays dead and the second
        // replace below finds nothing and returns 0.
        QVERIFY(pairing > splash);
        QCOMPARE(nav.pages(), QStringList{"PairingScreen"});
        QCOMPARE(changes.count(), 2); // the menu goes first, then the splash is replaced
        QCOMPARE(changes.at(0).at(0).value<Navigator::Op>(), Navigator::Op::Pop);
        QCOMPARE(changes.at(1).at(0).value<Navigator::Op>(), Navigator::Op::Replace);
        // The signal carries the operation, route id, page name and parameters, in that order.
        QCOMPARE(changes.at(1).at(1).toInt(), pairing);
        QCOMPARE(changes.at(1).at(2).toString(), QStringLiteral("PairingScreen"));
        QCOMPARE(changes.at(1).at(3).toMap().value("code").toString(), QStringLiteral("123"));
        QCOMPARE(nav.currentId(), pairing);

        QCOMPARE(nav.replace(splash, "Other"), 0); // the splash is gone: nothing happens
        QCOMPARE(nav.pages(), QStringList{"PairingScreen"});
    }

    void firstRouteIsNeverPopped()
    {
        Navigator nav;
        nav.resetTo("PairingScreen");
        QVERIFY(!nav.canPop());
        QVERIFY(!nav.pop());
        const int menu = nav.push("Menu");
        nav.push("Dialog");
        // Closing a route below the top takes those above it along, so Dialog goes with Menu.
        nav.close(menu);
        QCOMPARE(nav.pages(), QStringList{"PairingScreen"});
        nav.close(nav.currentId()); // closing the screen itself is not possible
        QCOMPARE(nav.depth(), 1);
    }
};

QTEST_GUILESS_MAIN(TstNavigator)
#include "tst_navigator.moc"
