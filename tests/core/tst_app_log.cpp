/*
 * Tests the app log and the hook that feeds printed Qt messages into it: cutting of long messages,
 * the limit on kept lines, time prefixes, the upload header, printing from several threads, nested
 * hooks and fatal messages. Time comes from a virtual clock or a fixed value, so expected lines
 * can be spelled out in full. The fatal test needs a process that dies, so the program starts
 * itself again with an environment variable set, and main then runs fatalChild in place of the
 * tests.
 */
#include "core/app_log.h"
#include "core/print.h"
#include "core/print_hook.h"
#include "core/virtual_clock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimeZone>
#include <QtTest>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace qb;

namespace {

// The prefix "09:00:00" in the expected lines comes from this start, in tests that leave the clock
// where it is.
const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 0));
const char kFatalChildEnv[] = "QB_TST_APP_LOG_FATAL_CHILD";

QString repeated(QChar c, qsizetype n)
{
    return QString(n, c);
}

// A message whose UTF-16 unit at index `at` is the high half of a surrogate pair (U+1F600).
QString pairAt(qsizetype at, qsizetype totalLength)
{
    // The pair takes the units at and at + 1, so totalLength must be at least at + 2. pairAt(699,
    // 800) gives 699 times "a", the pair at 699 and 700, then 99 times "b".
    QString s = repeated(QLatin1Char('a'), at);
    s += QChar(0xD83D);
    s += QChar(0xDE00);
    s += repeated(QLatin1Char('b'), totalLength - at - 2);
    return s;
}

// Stand-in for whatever handler was installed before a hook.
QStringList* g_captured = nullptr;
// Qt takes a plain function pointer as handler, so the list to fill has to be reached through a
// global; while it is null, messages are dropped.
void captureHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (g_captured)
        g_captured->append(message);
}

// Run in a child process: print a long line, then a fatal one, through a hook.
int fatalChild()
{
#ifdef Q_OS_UNIX
    // The abort is expected here, so it should not leave a core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
    VirtualClock clock(kStart);
    AppLog log(clock);
    PrintHook hook(log);
    // Longer than the hook's limit, so the parent can see that the printed text is cut too, not
    // just the logged one.
    appPrint(repeated(QLatin1Char('x'), 5000));
    qFatal("fatal message %d", 42);
    return 0; // not reached: a fatal message aborts
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Tests that need a clock or log build their own, so no lines carry over from one to
// the next.
class TstAppLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The limit is 700 UTF-16 units for a direct add and 600 through the hook. A message the hook
    // has cut stays below 700 even with its suffix (600 + 14 for 5000 chars), so the log does not
    // cut it a second time.
    void longMessagesAreCut_data()
    {
        QTest::addColumn<bool>("throughHook");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const QString plain = repeated(QLatin1Char('a'), 1000);
        QTest::newRow("add: plain text") << false << plain << plain.left(700) + "… (1000 chars)";
        // The pair occupies units 699 and 700. Cutting at 700 would leave half a character, so the
        // cut moves back to 699, while the count still names the full 800.
        const QString straddling = pairAt(699, 800);
        QTest::newRow("add: pair straddles 700") << false << straddling << straddling.left(699) + "… (800 chars)";
        // Here the pair occupies units 698 and 699, so a cut at 700 keeps it whole.
        const QString endsAt700 = pairAt(698, 800);
        QTest::newRow("add: pair ends at 700") << false << endsAt700 << endsAt700.left(700) + "… (800 chars)";
        const QString exactly700 = repeated(QLatin1Char('a'), 700);
        QTest::newRow("add: exactly 700") << false << exactly700 << exactly700;
        // One unit over the limit is enough to be cut, although the suffix makes the result longer
        // than the message was.
        const QString len701 = repeated(QLatin1Char('a'), 701);
        QTest::newRow("add: 701") << false << len701 << len701.left(700) + "… (701 chars)";

        const QString huge = repeated(QLatin1Char('z'), 5000);
        QTest::newRow("hook: 5000 chars") << true << huge << huge.left(600) + "… (5000 chars)";
        const QString hookStraddling = pairAt(599, 650);
        QTest::newRow("hook: pair straddles 600")
            << true << hookStraddling << hookStraddling.left(599) + "… (650 chars)";
        const QString exactly600 = repeated(QLatin1Char('a'), 600);
        QTest::newRow("hook: exactly 600") << true << exactly600 << exactly600;
        // Text outside ASCII must come through the message handler unchanged.
        QTest::newRow("hook: short") << true << QStringLiteral("hello 👋") << QStringLiteral("hello 👋");
    }

    void longMessagesAreCut()
    {
        QFETCH(bool, throughHook);
        QFETCH(QString, message);
        QFETCH(QString, expected);

        VirtualClock clock(kStart);
        AppLog log(clock);
        if (throughHook) {
            // Checks the cut by itself first; the log comparison below then shows that the hook
            // applies the same one.
            QCOMPARE(PrintHook::cutForPrint(message), expected);
            PrintHook hook(log);
            appPrint(message);
        } else {
            log.add(message);
        }
        // The time prefix does not count toward the limit: a message of exactly 700 gives a line
        // of 709.
        QCOMPARE(log.lines(), QStringList{"09:00:00 " + expected});
    }

    void ringKeepsTheLast1500LinesInOrder()
    {
        VirtualClock clock(kStart);
        AppLog log(clock);
        // 100 lines more than are kept, so m0 to m99 fall out and the lines run from m100 to
        // m1599.
        for (int i = 0; i < 1600; ++i)
            log.add(QStringLiteral("m%1").arg(i));

        QCOMPARE(log.lineCount(), 1500);
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 1500);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines.at(i), QStringLiteral("09:00:00 m%1").arg(i + 100));
    }

    void linesStartWithTheLocalTime()
    {
        // The 999 ms show that the time is truncated, not rounded: the line says 07:05:09.
        VirtualClock clock(QDateTime(QDate(2026, 3, 2), QTime(7, 5, 9, 999)));
        AppLog log(clock);
        log.add(QStringLiteral("one"));
        clock.advance(1h + 2min + 3s);
        log.add(QStringLiteral("two"));
        // The clock's zone decides the local time: 00:00 UTC is 05:30 at UTC+05:30.
        clock.setTimeZone(QTimeZone(5 * 3600 + 30 * 60));
        clock.setWallClock(QDateTime(QDate(2026, 3, 3), QTime(0, 0), QTimeZone::utc()));
        log.add(QStringLiteral("three"));
        // An empty message still makes a line: the prefix with its trailing space.
        log.add(QString());

        QCOMPARE(log.lines(),
                 (QStringList{"07:05:09 one", "08:07:12 two", "05:30:00 three", "05:30:00 "}));
    }

    void firstLineAtIsSetByTheFirstAddOnly()
    {
        VirtualClock clock(kStart);
        AppLog log(clock);
        QVERIFY(!log.firstLineAt().has_value());
        clock.advance(5min);
        log.add(QStringLiteral("first"));
        clock.advance(1h);
        log.add(QStringLiteral("second"));
        // 300 seconds are the five minutes before the first add: neither the creation of the log
        // nor the second add counts.
        QCOMPARE(log.firstLineAt(), std::optional<QDateTime>(kStart.addSecs(300)));
    }

    void headerNamesDeviceStartAndClock_data()
    {
        QTest::addColumn<int>("offsetSecs");
        QTest::addColumn<QString>("ending");
        QTest::newRow("UTC-03:30") << -(3 * 3600 + 30 * 60) << QStringLiteral("(TV clock, UTC-03:30)");
        QTest::newRow("UTC+05:30") << 5 * 3600 + 30 * 60 << QStringLiteral("(TV clock, UTC+05:30)");
        // The whole hours are zero here, so the minus sign would be lost if it were taken from the
        // hour number.
        QTest::newRow("UTC-00:30") << -30 * 60 << QStringLiteral("(TV clock, UTC-00:30)");
        QTest::newRow("UTC") << 0 << QStringLiteral("(TV clock, UTC+00:00)");
        QTest::newRow("UTC+12:45") << 12 * 3600 + 45 * 60 << QStringLiteral("(TV clock, UTC+12:45)");
    }

    void headerNamesDeviceStartAndClock()
    {
        QFETCH(int, offsetSecs);
        QFETCH(QString, ending);

        const QTimeZone zone(offsetSecs);
        VirtualClock clock;
        clock.setTimeZone(zone);
        clock.setWallClock(QDateTime(QDate(2026, 3, 2), QTime(8, 59, 30), zone));
        AppLog log(clock);
        log.add(QStringLiteral("started"));
        // 08:59:30 plus 1 h 30 s is 10:00:00, so the start and sent times in the header differ and
        // cannot be mixed up unnoticed.
        clock.advance(1h + 30s);

        const QString header = AppLog::uploadHeader(QStringLiteral("1.4.0 (212)"), QStringLiteral("linux"),
                                                     QStringLiteral("AB12CD"), log.firstLineAt(), clock.now());
        // Checked apart from the full text so that a wrong offset fails with the whole header in
        // the message.
        QVERIFY2(header.endsWith(ending), qPrintable(header));
        QCOMPARE(header, "Quillbeam 1.4.0 (212) · linux · code AB12CD · app started 2026-03-02T08:59:30"
                         " · sent 2026-03-02T10:00:00 " + ending);
    }

    void headerWithoutLinesUsesNowAsStart()
    {
        const QDateTime now(QDate(2026, 12, 31), QTime(23, 59, 59), QTimeZone(-5 * 3600));
        // With no first line, both times are now. The empty version leaves two spaces in a row.
        QCOMPARE(AppLog::uploadHeader(QString(), QStringLiteral("android"), QStringLiteral("X"), std::nullopt, now),
                 QStringLiteral("Quillbeam  · android · code X · app started 2026-12-31T23:59:59"
                                " · sent 2026-12-31T23:59:59 (TV clock, UTC-05:00)"));
    }

    void messagesFromOtherThreadsAllArrive()
    {
        VirtualClock clock(kStart);
        AppLog log(clock);
        // 4 * 300 = 1200 lines stay below the 1500 the log keeps, so a missing line means a lost
        // message, not a dropped old one.
        constexpr int kThreads = 4;
        constexpr int kPerThread = 300;
        QStringList expected;
        {
            PrintHook hook(log);
            std::vector<std::unique_ptr<QThread>> threads;
            for (int t = 0; t < kThreads; ++t) {
                // t is captured by value because the loop has moved on by the time the thread
                // runs.
                threads.emplace_back(QThread::create([t] {
                    for (int i = 0; i < kPerThread; ++i) {
                        if (i % 2 == 0)
                            qInfo().noquote() << QStringLiteral("t%1 i%2").arg(t).arg(i);
                        else
                            qWarning().noquote() << QStringLiteral("t%1 i%2").arg(t).arg(i);
                    }
                }));
                for (int i = 0; i < kPerThread; ++i)
                    expected << QStringLiteral("09:00:00 t%1 i%2").arg(t).arg(i);
            }
            // Started only after all are created, so that their output has a better chance to
            // overlap.
            for (auto& thread : threads)
                thread->start();
            // The threads must end while the hook still exists; later messages would go to the
            // handler before it.
            for (auto& thread : threads)
                QVERIFY(thread->wait(QDeadlineTimer(60000)));
        }

        QStringList lines = log.lines();
        QCOMPARE(lines.size(), kThreads * kPerThread);
        // Each thread's lines keep their order among themselves.
        for (int t = 0; t < kThreads; ++t) {
            const QString prefix = QStringLiteral("09:00:00 t%1 ").arg(t);
            QStringList own;
            for (const QString& line : lines)
                if (line.startsWith(prefix))
                    own << line;
            // expected is grouped by thread, so thread t owns the 300 entries from t * 300.
            QCOMPARE(own, expected.mid(t * kPerThread, kPerThread));
        }
        // How the threads interleave is not fixed, so the full sets are compared sorted.
        lines.sort();
        expected.sort();
        QCOMPARE(lines, expected);
    }

    void hookRestoresThePreviousHandler()
    {
        QStringList captured;
        g_captured = &captured;
        // Installed before the hooks, so it is the handler the outer hook has to put back. The
        // test framework's own handler is kept for the end.
        const QtMessageHandler testHandler = qInstallMessageHandler(&captureHandler);

        VirtualClock clock(kStart);
        AppLog outerLog(clock);
        AppLog innerLog(clock);
        {
            PrintHook outer(outerLog);
            appPrint(QStringLiteral("to outer"));
            {
                PrintHook inner(innerLog);
                qWarning("to inner");
            }
            // Reaches outerLog only if the inner hook restored the outer one when it was
            // destroyed.
            qDebug("outer again");
        }
        qInfo("after hooks");

        // Undone before the comparisons: a failing QCOMPARE returns at once and would leave
        // g_captured pointing at a dead local list.
        qInstallMessageHandler(testHandler);
        g_captured = nullptr;

        QCOMPARE(outerLog.lines(), (QStringList{"09:00:00 to outer", "09:00:00 outer again"}));
        QCOMPARE(innerLog.lines(), QStringList{"09:00:00 to inner"});
        // Only the last message is here, so the hooks did not pass theirs on to the previous
        // handler.
        QCOMPARE(captured, QStringList{"after hooks"});
    }

    void fatalMessageIsPrintedThenAborts()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kFatalChildEnv), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The same executable again; the variable set above makes its main take the fatalChild
        // path.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));

        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // An exact match: printed lines carry no time prefix, and both must have left the output
        // buffer before the abort, or they would be missing here.
        QCOMPARE(out, repeated(QLatin1Char('x'), 600) + "… (5000 chars)\nfatal message 42\n");
    }
};

int main(int argc, char* argv[])
{
    // Comes before the application object and the test run, so the child prints nothing but its
    // two lines.
    if (qEnvironmentVariableIsSet(kFatalChildEnv))
        return fatalChild();
    QCoreApplication app(argc, argv);
    TstAppLog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_log.moc"
