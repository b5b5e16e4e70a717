/*
 * Drives a ServerClock through its sync cycle: it sends a HEAD request, reads the Date header, and
 * turns the gap to the device clock into an offset that it stores in the preferences and adds to
 * the time it hands out. The virtual clock and the scripted transport make delays and time-outs
 * happen when a test advances the clock, so nothing waits in real time. Tests either look at the
 * offset, the stored value, the log and the recorded requests, or call the two static parsers
 * directly. The parsers differ on bad input: the HTTP date parser returns no value, while the
 * server time parser throws.
 */
#include "core/memory_prefs.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "net/http_access.h"
#include "net/server_clock.h"
#include "task_probe.h"

#include <QLocale>
#include <QtTest>

#include <ctime>
#include <stdexcept>

using namespace qb;
using namespace qbtest;

namespace {

// Tests both seed and read the preferences through this key, so it has to stay equal to the one
// ServerClock uses. The value is in milliseconds.
const QString kOffsetKey = QStringLiteral("clock_offset_ms");

QByteArray httpDate(const QDateTime& t)
{
    // The C locale gives English day and month names on any machine. The conversion to UTC has to
    // come first because 'GMT' is only quoted text in the format. The format ends at seconds, so
    // milliseconds of the given time are dropped.
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// Members are built in the order of declaration, and each one is handed only members above it.
// serverClock comes last, so it is destroyed before the clock, preferences and HTTP access it
// works with.
struct World {
    VirtualClock clock;
    MemoryPrefs prefs;
    DeploymentSettings settings;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    HttpAccess http{clock, transport, settings, connectivity};
    ServerClock serverClock{clock, prefs, http, settings};

    // This body runs after http and serverClock are built, so they are constructed while the base
    // address still has its default value.
    World() { settings.appServerBase = QStringLiteral("https://app.quillbeam.tv"); }

    // The server's Date header says the device's time plus `ahead`.
    void serverAhead(Duration ahead)
    {
        // The header is fixed when this is called, not when the request is sent. Any time the
        // clock advances in between makes the server look that much further behind.
        transport.answer(QStringLiteral("/"), 200, {}, {{"Date", httpDate(clock.now().addMSecs(ahead.count()))}});
    }
    // The clock does not move here, so the answer must be scripted without a delay or the probe is
    // not done.
    void sync()
    {
        VoidTaskProbe probe(serverClock.syncClock());
        QVERIFY(probe.isDone());
    }
};

} // namespace

class TstServerClock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A fixed zone with a half-hour offset and no daylight saving, so local conversions show.
        qputenv("TZ", "Asia/Kolkata");
        tzset();
    }

    // The rows sit on both sides of the limit: a gap of 119 s counts as none and gives 0, while
    // 120 s is used in full as 120000 ms. The sign is kept, so -300 s gives -300000 ms.
    void threshold_data()
    {
        QTest::addColumn<int>("aheadSeconds");
        QTest::addColumn<qint64>("offsetMs");

        QTest::newRow("in step") << 0 << qint64(0);
        QTest::newRow("119 s ahead") << 119 << qint64(0);
        QTest::newRow("120 s ahead") << 120 << qint64(120000);
        QTest::newRow("119 s behind") << -119 << qint64(0);
        QTest::newRow("5 min behind") << -300 << qint64(-300000);
        QTest::newRow("2 h ahead") << 7200 << qint64(7200000);
    }
    void threshold()
    {
        QFETCH(int, aheadSeconds);
        QFETCH(qint64, offsetMs);

        World w;
        LogCapture log;
        w.serverAhead(std::chrono::seconds(aheadSeconds));
        w.sync();

        QCOMPARE(w.serverClock.offset().count(), offsetMs);
        QCOMPARE(w.serverClock.appNow(), w.clock.now().addMSecs(offsetMs));
        // A gap below the limit is stored as an explicit 0, not left absent, so it overwrites an
        // older offset.
        QCOMPARE(w.prefs.getInt(kOffsetKey), std::optional<qint64>(offsetMs));
        // A line is logged only when an offset is in use, and it shows whole seconds with their
        // sign: -300000 ms is written as -300s.
        const QStringList expectedLog = offsetMs == 0
            ? QStringList{}
            : QStringList{QStringLiteral("🕒 Device clock off by %1s — using server time").arg(offsetMs / 1000)};
        QCOMPARE(log.lines, expectedLog);

        const auto heads = w.transport.requestsTo(QStringLiteral("/"));
        QCOMPARE(heads.size(), 1);
        QCOMPARE(heads[0].request.method, QByteArray("HEAD"));
    }

    // No sync has run and nothing is stored, so the offset is zero. The second comparison shows
    // that appNow follows the clock and does not keep the time of construction.
    void appNowIsTheDeviceTimeWithoutOffset()
    {
        World w;
        QCOMPARE(w.serverClock.appNow(), w.clock.now());
        w.clock.advance(90min);
        QCOMPARE(w.serverClock.appNow(), w.clock.now());
    }

    // Nothing usable in the answer: the offset and the stored value stay as they were.
    void unusableAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("date");

        QTest::newRow("no date header") << "answer" << QByteArray();
        QTest::newRow("garbage") << "answer" << QByteArray("yesterday-ish");
        QTest::newRow("unknown month") << "answer" << QByteArray("Sun, 06 Foo 2026 08:49:37 GMT");
        QTest::newRow("cut after the year") << "answer" << QByteArray("Mon, 02 Mar 2026");
        QTest::newRow("impossible day") << "answer" << QByteArray("Mon, 31 Feb 2026 08:49:37 GMT");
        QTest::newRow("empty") << "answer" << QByteArray("");
        QTest::newRow("transport error") << "fail" << QByteArray();
        QTest::newRow("time-out") << "hang" << QByteArray();
    }
    void unusableAnswers()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, date);

        World w;
        // Five minutes is above the limit, so this offset is taken over at start. Finding it again
        // at the end shows that a failed sync does not reset it to 0.
        w.prefs.setInt(kOffsetKey, 300000);
        HttpHeaders headers;
        // A null array means that no Date header is sent. The "empty" row holds an array that is
        // empty but not null, so it sends the header with an empty value.
        if (!date.isNull())
            headers.append({"Date", date});
        if (how == "answer")
            w.transport.answer(QStringLiteral("/"), 200, {}, headers);
        else if (how == "fail")
            w.transport.fail(QStringLiteral("/"), QStringLiteral("Host not found"));
        else
            w.transport.hang(QStringLiteral("/"));

        LogCapture log;
        w.serverClock.startClockSync();
        // Only the "hang" row needs this full wait, after which its request is given up. The
        // single request checked next also shows that no row retries within that time.
        w.clock.advance(ServerClock::kSyncTimeout);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/")).size(), 1);
        QCOMPARE(w.serverClock.offset().count(), 300000);
        QCOMPARE(w.prefs.getInt(kOffsetKey), std::optional<qint64>(300000));
        QVERIFY(log.lines.isEmpty());
    }

    // At start, before (or without) an answer, the stored offset is used under the same rule.
    void storedOffset_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid = absent
        QTest::addColumn<qint64>("offsetMs");

        QTest::newRow("absent") << QVariant() << qint64(0);
        QTest::newRow("5 min") << QVariant(qint64(300000)) << qint64(300000);
        QTest::newRow("-2 min") << QVariant(qint64(-120000)) << qint64(-120000);
        // This is one millisecond short of the 120000 limit, so the stored value is ignored. The
        // row above it shows that exactly -120000 is used.
        QTest::newRow("below threshold") << QVariant(qint64(119999)) << qint64(0);
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << qint64(0);
    }
    void storedOffset()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, offsetMs);

        World w;
        // The text row goes in through setString, so the store holds a string where ServerClock
        // expects a number. It must then start with offset 0.
        if (stored.typeId() == QMetaType::QString)
            w.prefs.setString(kOffsetKey, stored.toString());
        else if (stored.isValid())
            w.prefs.setInt(kOffsetKey, stored.toLongLong());
        // With the request failing, the offset can come only from the stored value.
        w.transport.fail(QStringLiteral("/"), QStringLiteral("Network unreachable"));

        w.serverClock.startClockSync();
        w.clock.advance(1s);
        QCOMPARE(w.serverClock.offset().count(), offsetMs);
        QCOMPARE(w.serverClock.appNow(), w.clock.now().addMSecs(offsetMs));
    }

    void resyncEverySixHours()
    {
        World w;
        w.serverAhead(10min);
        w.serverClock.startClockSync();
        w.serverClock.startClockSync(); // a second start replaces the timer, it does not add one
        QCOMPARE(w.serverClock.offset(), Duration(10min));
        // The count is taken here instead of being assumed, because both starts above may have
        // sent a request. The later checks count from it.
        const int atStart = w.transport.requestsTo(QStringLiteral("/")).size();

        // The device clock gets corrected: the next sync drops the offset and stores 0.
        w.clock.advance(6h - 1ms);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/")).size(), atStart);
        QCOMPARE(w.serverClock.offset(), Duration(10min));
        // Set 1 ms before the sync is due. With that and the dropped milliseconds the header is
        // about a second old at most, far below 120 s, so the offset becomes 0.
        w.serverAhead(0s);
        w.clock.advance(1ms);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/")).size(), atStart + 1);
        QCOMPARE(w.serverClock.offset(), Duration::zero());
        QCOMPARE(w.prefs.getInt(kOffsetKey), std::optional<qint64>(0));

        // Twelve hours hold two more syncs, which makes three since the start; a leftover second
        // timer would double that. The scripted header stays fixed while the clock moves on, so
        // only the requests are checked here.
        w.clock.advance(12h);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/")).size(), atStart + 3);
    }

    // A second ServerClock on the heap can be deleted while the World it uses lives on. The answer
    // comes 3 s later with a date from 1994, which would give a huge offset if it were still
    // handled. The probe must finish all the same, and the key must stay absent; the World's own
    // serverClock is never started, so it cannot write it.
    void destroyedDuringSync()
    {
        auto w = std::make_unique<World>();
        w->transport.answer(QStringLiteral("/"), 200, {}, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 3s);
        auto* serverClock = new ServerClock(w->clock, w->prefs, w->http, w->settings);
        VoidTaskProbe probe(serverClock->syncClock());
        delete serverClock;
        w->clock.advance(3s);
        QVERIFY(probe.isDone());
        QVERIFY(!w->prefs.contains(kOffsetKey));
    }

    void parseHttpDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid = none

        const QDateTime rfc(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
        QTest::newRow("IMF-fixdate") << "Sun, 06 Nov 1994 08:49:37 GMT" << rfc;
        QTest::newRow("full month name") << "Sun, 06 November 1994 08:49:37 GMT" << rfc;
        QTest::newRow("month in capitals") << "Sun, 06 NOV 1994 08:49:37 GMT" << rfc;
        QTest::newRow("runs of white space") << "  Sun,  06\tNov 1994   08:49:37 GMT \r\n" << rfc;
        // The time is taken as UTC whatever the last word says, so 08:49:37 PST is not shifted.
        QTest::newRow("zone word not read") << "Sun, 06 Nov 1994 08:49:37 PST" << rfc;
        QTest::newRow("no zone word") << "Sun, 06 Nov 1994 08:49:37" << rfc;
        QTest::newRow("single-digit day") << "Sun, 6 Nov 1994 08:49:37 GMT" << rfc;
        QTest::newRow("leap day") << "Thu, 29 Feb 2024 23:59:59 GMT"
                                  << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), QTimeZone::utc());
        QTest::newRow("unknown month") << "Sun, 06 Foo 1994 08:49:37 GMT" << QDateTime();
        QTest::newRow("cut after the year") << "Sun, 06 Nov 1994" << QDateTime();
        QTest::newRow("time without seconds") << "Sun, 06 Nov 1994 08:49 GMT" << QDateTime();
        QTest::newRow("day not a number") << "Sun, xx Nov 1994 08:49:37 GMT" << QDateTime();
        QTest::newRow("year not a number") << "Sun, 06 Nov 19x4 08:49:37 GMT" << QDateTime();
        QTest::newRow("hour not a number") << "Sun, 06 Nov 1994 ab:49:37 GMT" << QDateTime();
        QTest::newRow("no such day") << "Sun, 31 Nov 1994 08:49:37 GMT" << QDateTime();
        QTest::newRow("no such hour") << "Sun, 06 Nov 1994 25:49:37 GMT" << QDateTime();
        // The two older date forms that HTTP knows, this one and the asctime one below, give no
        // value.
        QTest::newRow("RFC 850 form") << "Sunday, 06-Nov-94 08:49:37 GMT" << QDateTime();
        QTest::newRow("asctime form") << "Sun Nov  6 08:49:37 1994" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void parseHttpDate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = ServerClock::parseHttpDate(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QCOMPARE(*parsed, expected);
            // QDateTime compares moments, so a local 14:19:37 in the test's zone would equal
            // 08:49:37 UTC. The time spec has to be checked separately.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
        }
    }

    // Text without a zone is taken as local time and keeps its digits. Text with Z or an offset is
    // converted to the test's zone, UTC+5:30.
    void parseServerTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // local time; invalid = throws

        const QDateTime eight(QDate(2024, 5, 1), QTime(8, 0));
        QTest::newRow("space form") << "2024-05-01 08:00:00" << eight;
        QTest::newRow("T form") << "2024-05-01T08:00:00" << eight;
        QTest::newRow("surrounding spaces") << "  2024-05-01 08:00:00 \n" << eight;
        QTest::newRow("without seconds") << "2024-05-01 08:00" << eight;
        QTest::newRow("date only") << "2024-05-01" << QDateTime(QDate(2024, 5, 1), QTime(0, 0));
        QTest::newRow("fraction") << "2024-05-01T08:00:00.25" << QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 250));
        QTest::newRow("UTC to local") << "2024-05-01T08:00:00Z" << QDateTime(QDate(2024, 5, 1), QTime(13, 30));
        // 23:00 UTC plus 5:30 is 04:30 on the next day, so the date has to move along with the
        // time.
        QTest::newRow("UTC, space form") << "2024-05-01 23:00:00Z" << QDateTime(QDate(2024, 5, 2), QTime(4, 30));
        QTest::newRow("offset to local") << "2024-05-01T08:00:00+02:00" << QDateTime(QDate(2024, 5, 1), QTime(11, 30));
        // An offset without a colon is accepted too: 08:00 at -0300 is 11:00 UTC, which is 16:30
        // local.
        QTest::newRow("negative offset") << "2024-05-01T08:00:00-0300" << QDateTime(QDate(2024, 5, 1), QTime(16, 30));
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("words") << "tomorrow at eight" << QDateTime();
        QTest::newRow("day first") << "01.05.2024 08:00" << QDateTime();
        QTest::newRow("no such month") << "2024-13-01 08:00:00" << QDateTime();
        QTest::newRow("no such hour") << "2024-05-01 25:00:00" << QDateTime();
        QTest::newRow("bad offset") << "2024-05-01T08:00:00+25:00" << QDateTime();
        QTest::newRow("trailing text") << "2024-05-01 08:00:00 please" << QDateTime();
    }
    void parseServerTime()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        if (!expected.isValid()) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerClock::parseServerTime(text));
            return;
        }
        const QDateTime parsed = ServerClock::parseServerTime(text);
        QCOMPARE(parsed.timeSpec(), Qt::LocalTime);
        QCOMPARE(parsed, expected);
        QCOMPARE(parsed.time(), expected.time());
    }
};

QTEST_GUILESS_MAIN(TstServerClock)
#include "tst_server_clock.moc"
