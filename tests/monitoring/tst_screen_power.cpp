/*
 * Checks how ScreenPower folds four independent off flags into one on/off state, one reported
 * reason and a pair of log lines. Platform names are pretended, so the Windows, Android, Tizen and
 * Linux cases run on one machine. The signal spy has to exist before the first setter call, since
 * it counts only what is emitted after its construction.
 */
#include "core/platform_info.h"
#include "log_capture.h"
#include "monitoring/screen_power.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qbtest;

class TstScreenPower : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onIsFalseExactlyWhileAFlagIsSet()
    {
        PlatformInfo platform(PlatformProbe::pretend(QStringLiteral("windows")));
        ScreenPower power(platform);
        QSignalSpy changes(&power, &ScreenPower::onChanged);
        LogCapture log;
        QVERIFY(power.on());
        QCOMPARE(power.reason(), QString());

        power.setWindowHidden(true, QStringLiteral("window minimize / chhupi / dhaki hui"));
        QVERIFY(!power.on());
        QCOMPARE(power.reason(), QStringLiteral("window"));
        // The display outranks the window, so the reason changes while the screen simply stays
        // off.
        power.setDisplayOff(true, QStringLiteral("display OFF (monitor band / juda nahi)"));
        QCOMPARE(power.reason(), QStringLiteral("display"));
        power.setDisplayOff(true, QStringLiteral("display OFF (monitor band / juda nahi)")); // no second line
        power.setWindowHidden(false, QStringLiteral("window wapas saamne"));
        QVERIFY(!power.on()); // the display is still off
        power.setDisplayOff(false, QStringLiteral("display ON"));
        QVERIFY(power.on());

        // Five setter calls give two signals: the first flag set and the last flag cleared. A new
        // reason, a repeated flag or clearing one of two flags emits nothing.
        QCOMPARE(changes.count(), 2);
        QCOMPARE(log.lines, (QStringList{"🌙 Screen OFF — slideshow band (window minimize / chhupi / dhaki hui)",
                                         "📺 Screen ON — slideshow wapas (display ON)"}));
    }

    void reasonOrder_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<int>("flags"); // 1 display, 2 window, 4 screen, 8 app
        QTest::addColumn<QString>("reason");
        QTest::newRow("display on Windows") << "windows" << 15 << "display";
        QTest::newRow("display elsewhere is HDMI") << "android" << 15 << "hdmi";
        QTest::newRow("window before TV") << "windows" << 14 << "window";
        QTest::newRow("TV before app") << "android" << 12 << "tv";
        QTest::newRow("app") << "tizen" << 8 << "app";
    }
    void reasonOrder()
    {
        QFETCH(QString, os);
        QFETCH(int, flags);
        QFETCH(QString, reason);
        PlatformInfo platform(PlatformProbe::pretend(os));
        ScreenPower power(platform);
        LogCapture quiet;
        // Each bit drives one setter: 12 is 4 + 8, so screen and app are set and "tv" must win
        // over "app".
        power.setDisplayOff(flags & 1, {});
        power.setWindowHidden(flags & 2, {});
        power.setScreenOff(flags & 4, {});
        power.setAppPaused(flags & 8, {});
        QCOMPARE(power.reason(), reason);
        QVERIFY(!power.on());
    }

    void startOnLinuxKeepsTheScreenOn()
    {
        PlatformInfo platform(PlatformProbe::pretend(QStringLiteral("linux")));
        ScreenPower power(platform);
        power.start();
        // A second start() must leave the state as it was: started, with no flag set.
        power.start();
        QVERIFY(power.started());
        QVERIFY(power.on());
        QCOMPARE(power.reason(), QString());
    }
};

QTEST_GUILESS_MAIN(TstScreenPower)
#include "tst_screen_power.moc"
