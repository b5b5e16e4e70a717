// The media cache: stall-safe downloads, the last-use record and the clean-up, on the virtual clock
// and in a temporary folder.

#include "log_capture.h"
#include "media/file_cache_error.h"
#include "media/http_file_service.h"
#include "media_world.h"

#include <QStorageInfo>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using namespace qbtest;
using qb::Duration;

namespace {

// The error text of a download, empty when it succeeded.
QCoro::Task<QString> errorOf(QCoro::Task<QString> download)
{
    // co_await rethrows what the download threw, so a failure becomes a plain value that a probe
    // can compare. Success has to give the empty string, because the table of
    // downloadsMustFitTheBudgetAndTheFreeSpace uses an empty error for a file that was stored.
    try {
        co_await download;
        co_return QString();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

} // namespace
using Chunk = FakeHttpTransport::Chunk;
using BodyEnd = FakeHttpTransport::BodyEnd;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Turns the two error types a download is expected to end with into their message. Another
// exception passes through and stays a failure of the task, so it cannot be taken for an expected
// error. A success gives "downloaded", which matches no message in the tables.
QCoro::Task<QString> failureOf(QCoro::Task<QString> task)
{
    try {
        co_await task;
        co_return QStringLiteral("downloaded");
    } catch (const qb::HttpError& e) {
        co_return e.message();
    } catch (const qb::FileCacheError& e) {
        co_return e.message();
    }
}

// Compares the start of a line, for log lines that end in an error text the test cannot know in
// advance.
int countLines(const QStringList& lines, const QString& start)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

// A missing or unreadable file gives an empty array, just like an empty file. Callers therefore
// compare with a body that is not empty, so a file that is gone fails the comparison.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The tests of the move build both names of a store from this key: the folder <root>/<key> and,
// beside it, the index <root>/<key>.index.sqlite.
const QString kKey = QString::fromLatin1(qb::MediaCache::kDesktopKey);

// File operations as between two file systems, `a` and `b`: a rename from one to the other fails, so
// moves copy. The copy of a file named `failingCopy` fails, as on a full disk.
qb::FileMoveOps acrossFileSystems(const QString& a, const QString& b, const QString& failingCopy = {})
{
    const qb::FileMoveOps system = qb::FileMoveOps::system();
    qb::FileMoveOps ops;
    // The lambdas hold their own copies of the paths and of the system functions, since the
    // returned operations are used after this function has ended.
    ops.rename = [rename = system.rename, a, b](const QString& from, const QString& to) {
        // The slash is added so that a sibling whose name merely begins like the folder does not
        // count: with a = /h/tmp, the path /h/tmp/x is side 1, but /h/tmp2/x is side 0.
        const auto side = [&](const QString& path) {
            return path.startsWith(a + u'/') ? 1 : path.startsWith(b + u'/') ? 2 : 0;
        };
        // Different sides give false before the real rename runs, so the disk is left as it was
        // and the caller has to fall back to copying. Two paths outside both folders are both side
        // 0 and are renamed normally.
        return side(from) == side(to) && rename(from, to);
    };
    ops.copy = [copy = system.copy, failingCopy](const QString& from, const QString& to, QString* error) {
        // The name is compared without its folder, so the caller needs to know just the name on
        // disk. An empty failingCopy switches the failure off; without that check a path ending in
        // a slash, whose file name is empty, would match it.
        if (!failingCopy.isEmpty() && QFileInfo(from).fileName() == failingCopy) {
            // The error pointer may be null, so the text is written only when the caller asked for
            // it.
            if (error)
                *error = QStringLiteral("no space left on the device");
            return false;
        }
        return copy(from, to, error);
    };
    return ops;
}

} // namespace

class TstMediaCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- Stall-safe downloads ----

    void downloadsThatStopFailInsteadOfHanging_data()
    {
        // The two times bracket the deadline to one second: at the first the download must still
        // be running, at the second it must have failed with the message. The types given here
        // must match those in QFETCH.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("stillWaitingAtSeconds");
        QTest::addColumn<int>("failedBySeconds");
        QTest::addColumn<QString>("message");
        // 1 MiB arrives at once, then nothing: 60 s of silence.
        QTest::newRow("stalls after 1 MB") << "stall" << 59 << 60 << "download stalled";
        // The server takes the request and never answers.
        QTest::newRow("never answers") << "hang" << 29 << 30 << "no response within 30 s";
        // The host cannot be reached: 15 s, not the 30 s of a host that takes the request.
        QTest::newRow("unreachable host") << "unreachable" << 14 << 15 << "no connection within 15 s";
        // Connected after 10 s; the answer then has its own 30 s from the start.
        QTest::newRow("slow to connect, never answers") << "slow connect" << 29 << 30 << "no response within 30 s";
        // A byte every 25 s never goes silent for a minute, but brings far less than 4 KiB/s.
        QTest::newRow("trickles a byte at a time") << "trickle" << 59 << 60 << "download too slow: 2 bytes in 60 s";
        // 1000 bytes every 245 ms (4082 bytes a second), just under the minimum of 4096.
        QTest::newRow("just under the minimum rate") << "under rate" << 59 << 60
                                                     << "download too slow: 244000 bytes in 60 s";
    }
    void downloadsThatStopFailInsteadOfHanging()
    {
        QFETCH(QString, kind);
        QFETCH(int, stillWaitingAtSeconds);
        QFETCH(int, failedBySeconds);
        QFETCH(QString, message);
        MediaWorld w;
        if (kind == QLatin1String("stall")) {
            w.transport.script(QStringLiteral("/big.mp4"),
                               FakeHttpTransport::streamed(200, {Chunk{0ms, QByteArray(kMiB, 'v')}}, BodyEnd::Stall,
                                                           {{"Content-Length", "10485760"}}));
        } else if (kind == QLatin1String("trickle") || kind == QLatin1String("under rate")) {
            // Both kinds send 400 chunks so that the body cannot end before the first minute is
            // judged: at 245 ms apart they last 98 s. By 60 s the trickle has brought 2 bytes (at
            // 25 s and 50 s), and the other kind 244 chunks, 244,000 bytes, where 4096 bytes a
            // second would be 245,760.
            const bool trickle = kind == QLatin1String("trickle");
            QList<Chunk> chunks;
            for (int i = 0; i < 400; ++i)
                chunks.append(trickle ? Chunk{25s, "x"} : Chunk{245ms, QByteArray(1000, 'u')});
            w.transport.script(QStringLiteral("/big.mp4"), FakeHttpTransport::streamed(200, chunks, BodyEnd::Finish));
        } else if (kind == QLatin1String("hang")) {
            w.transport.hang(QStringLiteral("/big.mp4"));
        } else {
            // The last two kinds share a step. As it stands the host is never reached and the 15 s
            // for connecting run out; with connectFor at 10 s the connection is made inside those
            // 15 s, and it is the wait for an answer that fails at 30 s.
            FakeHttpTransport::Step step = FakeHttpTransport::unreachable();
            if (kind == QLatin1String("slow connect"))
                step.connectFor = 10s;
            w.transport.script(QStringLiteral("/big.mp4"), step);
        }
        const QString url = mediaUrl(QStringLiteral("/big.mp4"));
        // The download begins here, before the clock moves, so the seconds in the table count from
        // this point.
        TaskProbe<QString> probe(failureOf(w.cache->fileCache().getSingleFile(url)));

        w.clock.advance(std::chrono::seconds(stillWaitingAtSeconds));
        QVERIFY(!probe.isDone());
        // Moves on by the difference, not by the whole deadline: 59 s have passed already, so 60 -
        // 59 = 1 s is left.
        w.clock.advance(std::chrono::seconds(failedBySeconds - stillWaitingAtSeconds));
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), message);

        // The connection is given up, nothing of the download stays behind.
        QCOMPARE(w.transport.abortedStreams(), 1);
        // Giving up must also close the stream; a connection left open would go on holding the
        // server's answer.
        QCOMPARE(w.transport.openStreams(), 0);
        QVERIFY(!w.cache->fileCache().getFileFromStore(url));
        // The listing includes partial files as well as finished ones, so an empty list shows that
        // the .part file was removed too.
        QCOMPARE(w.storeFiles(), QStringList());
    }

    // Gaps under a minute and at least the minimum rate (4 KiB/s over each minute): 250,000 bytes
    // every 50 s.
    void aSlowButSteadyDownloadIsNotAStall()
    {
        MediaWorld w;
        QList<Chunk> chunks;
        // One chunk alone carries a minute at the minimum rate: 250,000 bytes against 4096 x 60 =
        // 245,760. The 50 s gaps stay under the 60 s of silence that count as a stall. A different
        // letter per chunk lets the start of the file be told from the rest.
        for (int i = 0; i < 10; ++i)
            chunks.append(Chunk{50s, QByteArray(250000, char('a' + i))});
        w.transport.script(QStringLiteral("/slow.jpg"), FakeHttpTransport::streamed(200, chunks, BodyEnd::Finish,
                                                                                     {{"Content-Length", "2500000"}}, 20s));
        TaskProbe<QString> probe(w.cache->fileCache().getSingleFile(mediaUrl(QStringLiteral("/slow.jpg"))));
        // The answer begins after 20 s and ten chunks follow 50 s apart: 20 + 10 x 50 = 520 s.
        // That is far beyond the single limits, which shows that the total time of a download is
        // not limited by them.
        w.clock.advance(520s);
        QVERIFY(probe.isDone());
        QVERIFY(!probe.hasFailed());
        QFile file(probe.value());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), 2500000);
        QCOMPARE(file.read(1000), QByteArray(1000, 'a'));
    }

    void idleConnectionsAreClosedAfterFifteenSeconds()
    {
        MediaWorld w;
        // The use is longer than the 15 s idle limit on purpose: if the limit ran from the start
        // of the request, the client would be closed in the middle of this download.
        w.transport.answer(QStringLiteral("/a.jpg"), 200, "a", {}, 20s); // 20 s in use: not idle
        TaskProbe<QString> first(w.cache->fileCache().getSingleFile(mediaUrl(QStringLiteral("/a.jpg"))));
        w.clock.advance(20s);
        QVERIFY(first.isDone());
        QVERIFY(!first.hasFailed());
        QCOMPARE(w.transport.clientCount(), 1);
        w.clock.advance(14s);
        // Clients are numbered from 1. No closing time means that the client is still open 14 s
        // after its download ended; one second later it must be closed.
        QCOMPARE(w.transport.closedAtMs(1), std::nullopt);
        w.clock.advance(1s);
        QVERIFY(w.transport.closedAtMs(1).has_value());

        // The next download opens a fresh client, and one soon after shares it.
        QVERIFY(!w.download(QStringLiteral("/b.jpg")).isEmpty());
        // 10 s is inside the 15 s of idleness, so the client of the second download is still there
        // for the third. Three downloads thus end with a client count of 2.
        w.clock.advance(10s);
        QVERIFY(!w.download(QStringLiteral("/c.jpg")).isEmpty());
        QCOMPARE(w.transport.clientCount(), 2);
        QCOMPARE(w.transport.requests().constLast().clientId, 2);
    }

    // ---- Last use ----

    void lastUseIsSavedAtMostEveryFiveMinutes()
    {
        MediaWorld w;
        const QString key = QString::fromLatin1(qb::MediaCache::kLastSeenKey);
        // Ten uses, 20 s apart, take 200 s. The first one starts the five minutes and the later
        // ones must not restart them, or the save would move back with each use and a busy player
        // would not save at all.
        for (int i = 0; i < 10; ++i) {
            w.cache->markUsed(mediaUrl(QStringLiteral("/%1.jpg").arg(i)));
            w.clock.advance(20s);
        }
        w.cache->markUsed(QString()); // ignored
        // 200 s have passed since the first use, so the save is still pending.
        QCOMPARE(w.prefs.writeCount(), 0);
        w.clock.advance(100s); // 300 s after the first use
        QCOMPARE(w.prefs.writeCount(), 1);
        const auto saved = nlohmann::json::parse(w.prefs.getString(key).value_or(QString()).toStdString());
        // Ten entries for ten media: the empty address was not recorded.
        QCOMPARE(int(saved.size()), 10);
        // The first medium was used at the very start and the save comes 300 s later. The stored
        // time must therefore lie 300,000 ms back, the moment of the use and not that of the save.
        QCOMPARE(saved[mediaUrl(QStringLiteral("/0.jpg")).toStdString()].get<qint64>(),
                 w.clock.now().toMSecsSinceEpoch() - 300000);

        // A use after a save starts a new wait of its own: nothing is written at 299 s, and the
        // second write comes at 300 s.
        w.cache->markUsed(mediaUrl(QStringLiteral("/0.jpg")));
        w.clock.advance(299s);
        QCOMPARE(w.prefs.writeCount(), 1);
        w.clock.advance(1s);
        QCOMPARE(w.prefs.writeCount(), 2);
    }

    // The record of a long playlist's addresses is written in slices, each address once, with
    // whatever its text holds escaped, and read back whole after a restart.
    void aLongLastUseRecordIsSavedWholeAndReadBack()
    {
        MediaWorld w;
        QHash<QString, qint64> noted;
        // Holds what a JSON writer has to treat with care: quotes, a backslash, control
        // characters, and text beyond ASCII up to an emoji that takes two QChars in a QString.
        const QString odd = mediaUrl(QStringLiteral("/a \"quoted\" \\ back\nline\tüñ€😀.jpg"));
        // 1000 more than one slice holds, so the save needs at least a second slice and the join
        // between slices is tested too.
        for (int i = 0; i < qb::MediaCache::kSaveSliceItems + 1000; ++i) {
            const QString url = mediaUrl(QStringLiteral("/m%1.jpg").arg(i));
            w.cache->markUsed(url);
            noted.insert(url, w.clock.now().toMSecsSinceEpoch());
            // Moving the clock now and then gives the addresses different times, so an entry that
            // got its neighbour's time could show. The time is put into noted before the clock
            // moves and so matches what markUsed saw.
            if (i % 1000 == 0)
                w.clock.advance(1s);
        }
        w.cache->markUsed(odd);
        noted.insert(odd, w.clock.now().toMSecsSinceEpoch());
        // A full delay after the last use, so the save that covers it is due by now.
        w.clock.advance(qb::MediaCache::kSaveDelay);
        const QString text = w.prefs.getString(QString::fromLatin1(qb::MediaCache::kLastSeenKey)).value_or(QString());
        const auto saved = nlohmann::json::parse(text.toStdString());
        // The text has to parse as a whole and hold as many entries as were noted. A missing comma
        // between slices would fail the parse, and a lost entry would fail the count.
        QCOMPARE(int(saved.size()), noted.size());
        QCOMPARE(saved.at(odd.toStdString()).get<qint64>(), noted.value(odd));

        w.makeCache(); // the player started again
        // The new cache knows the record only through the stored preferences. The worker runs in
        // real time, which the virtual clock does not drive, so the test polls until the read has
        // ended.
        VoidTaskProbe loaded(w.cache->lastUseReady()); // read on a worker
        QTRY_VERIFY(loaded.isDone());
        // Samples the odd address, the first one and one far into the record. The address m5000 is
        // among those noted only while kSaveSliceItems is above 4000; a smaller slice would need
        // another sample here.
        for (const QString& url : {odd, mediaUrl(QStringLiteral("/m0.jpg")), mediaUrl(QStringLiteral("/m5000.jpg"))})
            QCOMPARE(w.cache->lastUsedMs(url), std::optional<qint64>(noted.value(url)));
    }

    void storedLastUseKeepsOnlyWholeNumbers_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("known");
        // Just a and e hold whole numbers. Text, a fraction and null are dropped one by one
        // without costing their neighbours, and 42 stays although it is a time far in the past:
        // the size of a number is not judged.
        QTest::newRow("mixed") << "{\"a\":1700000000000,\"b\":\"x\",\"c\":2.5,\"d\":null,\"e\":42}" << QStringList{"a", "e"};
        QTest::newRow("unreadable") << "{not json" << QStringList{};
        QTest::newRow("not an object") << "[1,2]" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void storedLastUseKeepsOnlyWholeNumbers()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, known);
        MediaWorld w;
        // The cache exists already when the text is stored, so this works because the record has
        // not been read before this point.
        w.prefs.setString(QString::fromLatin1(qb::MediaCache::kLastSeenKey), stored);
        VoidTaskProbe loaded(w.cache->lastUseReady()); // read on a worker
        QTRY_VERIFY(loaded.isDone());
        // All five names are asked for in each row. For the texts that cannot be used as a record
        // the known list is empty, so the read must end normally and leave nothing behind.
        for (const char* url : {"a", "b", "c", "d", "e"})
            QCOMPARE(w.cache->lastUsedMs(QString::fromLatin1(url)).has_value(), known.contains(QString::fromLatin1(url)));
    }

    // ---- Clean-up ----

    // Media of the given sizes were used the given minutes ago (oldest first); the disk reports
    // freeMb (-1: it cannot tell).
    void cleanupKeepsTheCacheWithinItsBudget_data()
    {
        // On linux the expected budget is half of cache plus free space, held between 300 and 4096
        // MiB; without a free figure it is 4096, and on tizen 1024. Files then go oldest first
        // until the cache fits or the next one was used too recently. In the window row 300 and
        // 200 minutes go, leaving 2000 MiB, and 110 minutes is inside the 2 hours, so it stops
        // above the budget of 1600.
        QTest::addColumn<QString>("os");
        QTest::addColumn<QList<int>>("sizesMb");
        QTest::addColumn<QList<int>>("usedMinutesAgo");
        QTest::addColumn<int>("freeMb");
        QTest::addColumn<int>("budgetMb");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("cacheMb");

        const QList<int> sixOf500{500, 500, 500, 500, 500, 500};
        // Minutes, from six hours down to one. With a 2-hour window the first four may go; with a
        // one-day window none may.
        const QList<int> hourly{360, 300, 240, 180, 120, 60};
        // (3000 + 200) / 2: the three oldest go, the 2-hour window is not reached.
        QTest::newRow("3000 MiB cache, 200 MiB free") << "linux" << sixOf500 << hourly << 200 << 1600 << 3 << 1500;
        // (3000 + 6000) / 2 = 4500 is cut to the upper limit of 4096. The 3000 MiB in the cache
        // are below that, so nothing goes.
        QTest::newRow("6000 MiB free") << "linux" << sixOf500 << hourly << 6000 << 4096 << 0 << 3000;
        // (100 + 300) / 2 = 200 is raised to 300. The 100 MiB fit, so even a file unused for ten
        // hours stays.
        QTest::newRow("100 + 300: the minimum") << "linux" << QList<int>{100} << QList<int>{600} << 300 << 300 << 0 << 100;
        // Over budget, but everything was used within the last 30 minutes.
        QTest::newRow("used 30 minutes ago") << "linux" << sixOf500 << QList<int>{35, 34, 33, 32, 31, 30} << 200
                                             << 1600 << 0 << 3000;
        // Used within 2 hours stops the shrinking even when the budget is not met.
        QTest::newRow("window stops the shrink") << "linux" << sixOf500 << QList<int>{300, 200, 110, 100, 90, 80}
                                                 << 200 << 1600 << 2 << 2000;
        // 500 MiB or more free: the window is a whole day.
        QTest::newRow("600 free: one-day window") << "linux" << sixOf500 << hourly << 600 << 1800 << 0 << 3000;
        // 5000 MiB are over the fixed 4096; removing the older file leaves 2000. Both were last
        // used more than a day ago (3000 and 2000 minutes), so the window protects neither.
        QTest::newRow("no free figure") << "linux" << QList<int>{3000, 2000} << QList<int>{3000, 2000} << -1 << 4096
                                        << 1 << 2000;
        // Five, four and three days old. 3000 MiB shrink to 2000 and then to 1000, the first size
        // within 1024.
        QTest::newRow("tizen, no free figure") << "tizen" << QList<int>{1000, 1000, 1000}
                                               << QList<int>{7200, 5760, 4320} << -1 << 1024 << 2 << 1000;
        // Unused for 11 days: gone whatever the space.
        QTest::newRow("11 days unused") << "linux" << QList<int>{10, 10} << QList<int>{11 * 1440, 60} << 90000
                                        << 4096 << 1 << 10;
    }
    void cleanupKeepsTheCacheWithinItsBudget()
    {
        QFETCH(QString, os);
        QFETCH(QList<int>, sizesMb);
        QFETCH(QList<int>, usedMinutesAgo);
        QFETCH(int, freeMb);
        QFETCH(int, budgetMb);
        QFETCH(int, removed);
        QFETCH(int, cacheMb);

        MediaWorld w(os);
        const QDateTime start = w.clock.now();
        // The first entry must be the largest, as the times below are measured from it and the
        // clock has to move forward from one use to the next.
        const int oldest = usedMinutesAgo.first();
        QStringList urls;
        for (int i = 0; i < sizesMb.size(); ++i) {
            const QString path = QStringLiteral("/m%1.mp4").arg(i);
            QVERIFY(!w.download(path).isEmpty());
            // The download itself is small; growTo then brings the stored file to the size of the
            // row, so no body of hundreds of MiB has to be sent.
            QVERIFY(growTo(w.cache->fileCache(), mediaUrl(path), sizesMb[i]));
            urls << mediaUrl(path);
        }
        // The disk's figure from here on (the room of the downloads above did not count).
        if (freeMb >= 0)
            w.freeMb = freeMb;
        for (int i = 0; i < urls.size(); ++i) {
            // Places each use so that it lies the wanted time before the clean-up. With 360 and
            // 300 minutes, the first use falls at the start and the second 60 minutes later; the
            // clean-up runs at 360, which is 300 minutes after the second.
            w.clock.advanceTo(start.addSecs(qint64(oldest - usedMinutesAgo[i]) * 60));
            w.cache->markUsed(urls[i]);
        }
        w.clock.advanceTo(start.addSecs(qint64(oldest) * 60));

        // Begun after the preparations, so the lines checked below come from the clean-up.
        LogCapture log;
        TaskProbe<int> cleanup(w.cache->cleanupUnused());
        // Lets work that is ready run without moving the time. The ages stay exactly those of the
        // row, and the stored time of the clean-up can be compared with the clock below.
        w.clock.advance(0ms);
        QVERIFY(cleanup.isDone());
        QCOMPARE(cleanup.value(), removed);
        QCOMPARE(w.cache->cacheSizeMb(), std::optional<qint64>(cacheMb));

        QString expected = QStringLiteral("🧹 Media cache: %1 MB (had %2 MB").arg(cacheMb).arg(budgetMb);
        // The free space is part of the line only when it is known; a row with -1 expects the line
        // to close right after the budget.
        if (freeMb >= 0)
            expected += QStringLiteral(", khaali %1 MB").arg(freeMb);
        QVERIFY2(log.lines.contains(expected + QLatin1Char(')')), qPrintable(log.lines.join(u'\n')));
        QVERIFY(log.lines.contains(QStringLiteral("🧹 Media cache cleanup: removed %1 unused file(s)").arg(removed)));

        // Oldest first: exactly the first `removed` media are gone, with their files and last use.
        for (int i = 0; i < urls.size(); ++i) {
            // The media are listed oldest first, so the index alone tells which must be gone.
            // Removing the right number but the wrong files fails here.
            const bool gone = i < removed;
            QCOMPARE(!w.cache->fileCache().getFileFromStore(urls[i]).has_value(), gone);
            QCOMPARE(!w.cache->lastUsedMs(urls[i]).has_value(), gone);
        }
        // Counts the files on disk, as a record can be dropped while its file stays behind.
        QCOMPARE(w.storeFiles().size(), urls.size() - removed);
        QCOMPARE(w.prefs.getInt(QString::fromLatin1(qb::MediaCache::kCleanupLastKey)),
                 std::optional<qint64>(w.clock.now().toMSecsSinceEpoch()));
        if (removed > 0) {
            // The shortened record is stored at once.
            const auto saved = nlohmann::json::parse(
                w.prefs.getString(QString::fromLatin1(qb::MediaCache::kLastSeenKey)).value_or(QString()).toStdString());
            QCOMPARE(int(saved.size()), urls.size() - removed);
        }
    }

    // Before a download the cache asks how much room it has: its budget, never more than the free
    // space; where the free space cannot be told, the whole fixed budget at most. A file that does
    // not fit fails and leaves nothing; the files already kept count.
    void downloadsMustFitTheBudgetAndTheFreeSpace_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<qint64>("freeMb"); // -1: unknown
        QTest::addColumn<int>("keptMb");
        QTest::addColumn<int>("fileMb");
        // Without a body the large sizes need no memory. The message still tells how far the
        // download came: an incomplete one passed the check of its length, one short of disk space
        // did not.
        QTest::addColumn<bool>("sendBody"); // else only the length is announced
        QTest::addColumn<QString>("error"); // empty: stored
        // Half of so little space would be raised to the minimum budget of 300 MiB, but the room
        // is cut to the free space, 3 MiB, and 2 fit in.
        QTest::newRow("fits the free space") << "linux" << qint64(3) << 0 << 2 << true << QString();
        QTest::newRow("more than the free space") << "linux" << qint64(2) << 0 << 3 << true
                                                  << "not enough disk space: 2 MiB left for media";
        // With no free figure the fixed budget applies, so 3 MiB are no problem.
        QTest::newRow("free space unknown") << "linux" << qint64(-1) << 0 << 3 << true << QString();
        // 10 MiB kept and 700 MiB free: the budget is 355 MiB, of which 345 MiB are left. A length
        // within that passes the check (and then misses its body).
        QTest::newRow("within the budget") << "linux" << qint64(700) << 10 << 345 << false
                                           << "download incomplete: 0 of 361758720 bytes";
        // (10 + 700) / 2 = 355, less the 10 kept, leaves 345: one MiB less than announced. The row
        // before asks for exactly 345 and passes, so the limit itself is allowed.
        QTest::newRow("past the budget") << "linux" << qint64(700) << 10 << 346 << false
                                         << "not enough disk space: 345 MiB left for media";
        // 1024 MiB is the whole fixed budget of an empty cache and still passes; the next row is
        // one MiB over.
        QTest::newRow("tizen, within its fixed budget") << "tizen" << qint64(-1) << 0 << 1024 << false
                                                        << "download incomplete: 0 of 1073741824 bytes";
        QTest::newRow("tizen, past its fixed budget") << "tizen" << qint64(-1) << 0 << 1025 << false
                                                      << "not enough disk space: 1024 MiB left for media";
    }
    void downloadsMustFitTheBudgetAndTheFreeSpace()
    {
        QFETCH(QString, os);
        QFETCH(qint64, freeMb);
        QFETCH(int, keptMb);
        QFETCH(int, fileMb);
        QFETCH(bool, sendBody);
        QFETCH(QString, error);
        MediaWorld w(os);
        if (keptMb > 0)
            QVERIFY(!w.download(QStringLiteral("/kept.mp4"), QByteArray(keptMb * 1024 * 1024, 'k')).isEmpty());
        // Set after the kept file is stored, so the figure of the row limits just the new
        // download.
        if (freeMb >= 0)
            w.freeMb = freeMb;
        // Widened before multiplying, since an int would overflow from 2048 MiB on.
        const qint64 bytes = qint64(fileMb) * 1024 * 1024;
        w.transport.answer(QStringLiteral("/new.mp4"), 200, sendBody ? QByteArray(bytes, 'n') : QByteArray(),
                           {{"Content-Length", QByteArray::number(bytes)}});
        TaskProbe<QString> probe(errorOf(w.cache->fileCache().getSingleFile(mediaUrl(QStringLiteral("/new.mp4")))));
        w.clock.advance(1s);
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), error);
        // A row without an error has been stored; the checks for leftovers below are for the
        // failed ones.
        if (error.isEmpty())
            return;
        QVERIFY(!w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/new.mp4"))));
        QCOMPARE(w.storeFiles().filter(QStringLiteral("new")), QStringList());
        QCOMPARE(w.storeFiles().filter(QStringLiteral(".part")), QStringList());
    }

    void concurrentCleanupsShareOnePass()
    {
        // On Android the free space comes from the host, so the first clean-up waits for it.
        MediaWorld w(QStringLiteral("android"));
        // The answer takes 2 s, which keeps the first pass open while the second call comes in. An
        // immediate answer could let the first finish before the second starts, and nothing would
        // be shared.
        w.androidHost.answer(QStringLiteral("storageInfo"), QVariantMap{{"free", 100.0}, {"total", 8000.0}}, 2s);
        QVERIFY(!w.download(QStringLiteral("/old.jpg")).isEmpty());
        QVERIFY(growTo(w.cache->fileCache(), mediaUrl(QStringLiteral("/old.jpg")), 400));
        w.cache->markUsed(mediaUrl(QStringLiteral("/old.jpg")));
        // Three hours without use take the file out of the 2-hour window, so the budget can remove
        // it.
        w.clock.advance(std::chrono::hours(3));

        const int passesBefore = w.cache->cleanupPasses();
        TaskProbe<int> first(w.cache->cleanupUnused());
        TaskProbe<int> second(w.cache->cleanupUnused());
        w.clock.advance(2s);
        QVERIFY(first.isDone() && second.isDone());
        QCOMPARE(first.value(), 1); // (400 + 100) / 2 = 250 → clamped to 300 < 400
        // The second caller gets the result of the pass it joined, not a 0 for having found
        // nothing left to do.
        QCOMPARE(second.value(), 1);
        QCOMPARE(w.androidHost.callCount(QStringLiteral("storageInfo")), 1);
        QCOMPARE(w.cache->cleanupPasses() - passesBefore, 1);

        // Once finished, a new call runs a new pass.
        TaskProbe<int> third(w.cache->cleanupUnused());
        w.clock.advance(2s);
        QVERIFY(third.isDone());
        // The old file is gone by now, so the new pass removes nothing, yet it asks the host for
        // the free space again instead of reusing the earlier answer.
        QCOMPARE(third.value(), 0);
        QCOMPARE(w.androidHost.callCount(QStringLiteral("storageInfo")), 2);
    }

    void sweepRemovesOnlyOldFilesWithoutARecord()
    {
        MediaWorld w;
        // With this much space the budget asks for nothing, so what disappears was taken by the
        // sweep.
        w.freeMb = 50000;
        const QString kept = w.download(QStringLiteral("/kept.jpg"));
        w.cache->markUsed(mediaUrl(QStringLiteral("/kept.jpg")));
        // A file with a record but no last use (its use was noted in a save lost in a crash).
        const QString unnoted = w.download(QStringLiteral("/unnoted.jpg"));
        const QDateTime now = w.clock.now();
        // Both files are made far older than the two-hour limit of the sweep, so it is their
        // record, not their age, that keeps them.
        QVERIFY(setModified(kept, now.addDays(-2)));
        QVERIFY(setModified(unnoted, now.addDays(-2)));

        // Leftovers of interrupted downloads.
        const QString fresh = w.storeDir() + QStringLiteral("/aaaa.mp4.0001.part");
        const QString old = w.storeDir() + QStringLiteral("/bbbb.mp4.0002.part");
        const QString atLimit = w.storeDir() + QStringLiteral("/cccc.jpg.0003.part");
        // The files are written in real time, so their age has to be set by hand against the
        // virtual clock: 10 minutes, 3 hours and exactly 2 hours. The last one must go as well, so
        // the limit is inclusive.
        for (const QString& path : {fresh, old, atLimit}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("partial");
        }
        QVERIFY(setModified(fresh, now.addSecs(-10 * 60)));
        QVERIFY(setModified(old, now.addSecs(-3 * 3600)));
        QVERIFY(setModified(atLimit, now.addSecs(-2 * 3600)));
        // A folder inside the store has no record either, but the sweep must leave it alone and
        // not count it.
        QVERIFY(QDir(w.storeDir()).mkdir(QStringLiteral("folder")));

        LogCapture log;
        TaskProbe<int> cleanup(w.cache->cleanupUnused());
        w.clock.advance(0ms);
        QCOMPARE(cleanup.value(), 2);
        QVERIFY(log.lines.contains(QStringLiteral("🧹 Media cache: 2 bina-record file(s) hatai (adhoore downloads)")));
        QVERIFY(QFileInfo::exists(kept));
        QVERIFY(QFileInfo::exists(unnoted));
        QVERIFY(QFileInfo::exists(fresh));
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(atLimit));
        QVERIFY(QFileInfo::exists(w.storeDir() + QStringLiteral("/folder")));

        // Two hours on, the 10-minute-old partial file goes too.
        w.clock.advance(std::chrono::hours(2));
        TaskProbe<int> later(w.cache->cleanupUnused());
        w.clock.advance(0ms);
        // The file was 10 minutes old at the first pass and is now 2 hours and 10 minutes old.
        QCOMPARE(later.value(), 1);
        QVERIFY(!QFileInfo::exists(fresh));
    }

    void interruptedDownloadLeftoverIsSweptAfterTwoHours()
    {
        // A stall removes its own partial file; one left by a process that died mid-download is
        // swept by the clean-up once it is two hours old.
        MediaWorld w;
        w.freeMb = 50000;
        w.download(QStringLiteral("/a.jpg"));
        w.cache->markUsed(mediaUrl(QStringLiteral("/a.jpg")));
        w.transport.script(QStringLiteral("/b.mp4"),
                           FakeHttpTransport::streamed(200, {Chunk{0ms, QByteArray(kMiB, 'v')}}, BodyEnd::Stall));
        TaskProbe<QString> stalled(failureOf(w.cache->fileCache().getSingleFile(mediaUrl(QStringLiteral("/b.mp4")))));
        // Long enough for the first chunk to reach the disk and well before the stall is noticed
        // at 60 s.
        w.clock.advance(1s);
        const QStringList during = w.storeFiles();
        // The finished picture and the partial file of the running download.
        QCOMPARE(during.size(), 2);
        // value(0) gives an empty string when nothing matches, so a missing partial file is
        // reported by the check below instead of by an index out of range.
        const QString partial = during.filter(QStringLiteral(".part")).value(0);
        QVERIFY(!partial.isEmpty());
        QCOMPARE(QFileInfo(w.storeDir() + u'/' + partial).size(), kMiB);
        // The process dies here: keep a copy of the partial file as it was.
        const QString left = w.storeDir() + QStringLiteral("/left.mp4.x.part");
        QVERIFY(QFile::copy(w.storeDir() + u'/' + partial, left));
        // 61 s after the last byte the download has failed and removed its own partial file; the
        // copy belongs to no download and stays.
        w.clock.advance(60s);
        QCOMPARE(stalled.value(), QStringLiteral("download stalled"));
        QVERIFY(!w.storeFiles().contains(partial));
        // The copy was made in real time. Its age must start from the virtual clock, or the two
        // hours below could not be measured.
        QVERIFY(setModified(left, w.clock.now()));

        // 119 minutes is one minute short of the limit, so nothing goes. The next minute makes it
        // exactly 120, and the file is swept.
        w.clock.advance(std::chrono::minutes(119));
        TaskProbe<int> early(w.cache->cleanupUnused());
        w.clock.advance(0ms);
        QCOMPARE(early.value(), 0);
        w.clock.advance(std::chrono::minutes(1));
        TaskProbe<int> due(w.cache->cleanupUnused());
        w.clock.advance(0ms);
        QCOMPARE(due.value(), 1);
        // What is left is the picture, which has a record.
        QCOMPARE(w.storeFiles().size(), 1);
    }

    void oldDesktopStoreIsEmptiedOnce()
    {
        MediaWorld w;
        w.freeMb = 50000;
        const QString url = mediaUrl(QStringLiteral("/legacy.jpg"));
        w.transport.answer(QStringLiteral("/legacy.jpg"), 200, "old");
        qb::HttpFileService http(w.transport.createClient(), w.clock);
        qb::FileCache::Config config;
        // Only the folder is set, and the rest keeps its defaults. The store made from this is the
        // old one in the temporary folder, apart from the one of w.cache.
        config.tempDir = w.tempDir();
        QString oldFile;
        {
            qb::FileCache old(config, http, w.clock);
            TaskProbe<QString> probe(old.getSingleFile(url));
            w.clock.advance(0ms);
            oldFile = probe.value();
            // Closed before the clean-up, so that no second cache has this store open while it is
            // being emptied.
            old.close();
        }
        QVERIFY(QFileInfo::exists(oldFile));
        w.cache->markUsed(url);

        TaskProbe<int> first(w.cache->cleanupUnused());
        w.clock.advance(0ms);
        QVERIFY(first.isDone());
        QVERIFY(!QFileInfo::exists(oldFile));
        // This flag makes the emptying happen once; the second clean-up below finds it and leaves
        // the refilled store in place.
        QCOMPARE(w.prefs.getBool(QString::fromLatin1(qb::MediaCache::kOldStoreDroppedKey)), std::optional<bool>(true));
        {
            qb::FileCache old(config, http, w.clock);
            // Asks a newly opened store, so the record has to be gone from its index on disk and
            // not just the file.
            QVERIFY(!old.getFileFromStore(url));
            // Filled again: a second clean-up leaves it alone.
            TaskProbe<QString> again(old.getSingleFile(url));
            w.clock.advance(0ms);
            oldFile = again.value();
            old.close();
        }
        TaskProbe<int> second(w.cache->cleanupUnused());
        w.clock.advance(0ms);
        QVERIFY(second.isDone());
        QVERIFY(QFileInfo::exists(oldFile));
    }

    void autoCleanupRunsAfterStartDailyAndWhenTheDiskIsLow()
    {
        MediaWorld w;
        w.freeMb = 5000;
        LogCapture log;
        const auto passes = [&w] { return w.cache->cleanupPasses(); };
        w.cache->startAutoCleanup();
        w.cache->startAutoCleanup(); // a second start does not double the timers
        w.clock.advance(179s);
        QCOMPARE(passes(), 0);
        // The first pass comes three minutes after the start: nothing at 179 s, one at 180 s.
        w.clock.advance(1s);
        QCOMPARE(passes(), 1);
        w.clock.advance(std::chrono::hours(23)); // plenty of space: the hourly checks do nothing
        QCOMPARE(passes(), 1);
        // Now 24 hours have passed since the first pass, so the daily one runs although there is
        // plenty of space.
        w.clock.advance(std::chrono::hours(1));
        QCOMPARE(passes(), 2);

        // 5000 MB did not trigger the hourly check and 800 MB does. The third pass comes one hour
        // after the second, long before the next daily one is due.
        w.freeMb = 800;
        w.clock.advance(std::chrono::hours(1));
        QVERIFY(log.lines.contains(QStringLiteral("🧹 Media cache: sirf 800 MB khaali — safai abhi")));
        QCOMPARE(passes(), 3);
    }

    void freeDiskSpaceByPlatform_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QVariant>("hostAnswer");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::addColumn<QString>("measured"); // the folder under the home whose disk is asked, if any
        // The host may send a fraction. It is cut, not rounded: 1234.9 becomes 1234.
        QTest::newRow("android") << "android" << QVariant(QVariantMap{{"free", 1234.9}, {"total", 8000}}) << 1234 << "";
        QTest::newRow("android without free") << "android" << QVariant(QVariantMap{{"total", 8000}}) << -1 << "";
        QTest::newRow("android without host") << "android" << QVariant() << -1 << "";
        QTest::newRow("windows") << "windows" << QVariant() << 777 << "tmp";
        QTest::newRow("linux") << "linux" << QVariant() << 777 << "cache";
        QTest::newRow("macos") << "macos" << QVariant() << 777 << "tmp";
        // The disk could tell 777, but on this platform it is not asked, so no figure is expected
        // and the measured folder is empty.
        QTest::newRow("tizen") << "tizen" << QVariant() << -1 << "";
        QTest::newRow("ios") << "ios" << QVariant() << -1 << "";
    }
    void freeDiskSpaceByPlatform()
    {
        QFETCH(QString, os);
        QFETCH(QVariant, hostAnswer);
        QFETCH(int, expected);
        QFETCH(QString, measured);
        MediaWorld w(os);
        // Set for each row, so a platform that should not measure the volume but does would give
        // 777 instead of its own result.
        w.freeMb = 777;
        // An invalid QVariant stands for a host that was given no answer to this call.
        if (hostAnswer.isValid())
            w.androidHost.answer(QStringLiteral("storageInfo"), hostAnswer);
        TaskProbe<std::optional<qint64>> free(w.cache->freeDiskMb());
        w.clock.advance(0ms);
        QVERIFY(free.isDone());
        QCOMPARE(free.value(), expected < 0 ? std::nullopt : std::optional<qint64>(expected));
        // Checks which folder was asked about, not just the figure: the fake gives 777 whatever
        // the path, so a wrong folder would otherwise go unnoticed.
        QCOMPARE(w.freeSpaceAsked, measured.isEmpty() ? QString() : w.dir.path() + u'/' + measured);
    }

    void realVolumeFreeSpaceIsReported()
    {
        QTemporaryDir dir;
        // The folder does not exist yet, as before the first download, and the figure of the disk
        // it would be on must still be found.
        const std::optional<qint64> free = qb::volumeFreeMb(dir.path() + QStringLiteral("/not/yet/there"));
        QVERIFY(free.has_value());
        QVERIFY(*free >= 0);
        QCOMPARE(qb::volumeFreeMb(QString()), std::nullopt);
    }

    void removeDeletesTheEntryAndItsFileAndNeverFails()
    {
        MediaWorld w;
        const QString url = mediaUrl(QStringLiteral("/gone.jpg"));
        const QString file = w.download(QStringLiteral("/gone.jpg"));
        QVERIFY(QFileInfo::exists(file));
        w.cache->remove(url);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!w.cache->fileCache().getFileFromStore(url));
        // Nothing is stored under the address any more, and the next call has no address at all.
        // Neither may throw; returning normally is the whole check.
        w.cache->remove(url);
        w.cache->remove(QString());
    }

    void aBrokenIndexIsReportedWithWhatFailed()
    {
        MediaWorld w;
        // A folder where the index should be: every index operation fails.
        QVERIFY(QDir().mkpath(w.cache->fileCache().indexPath()));
        const QString url = mediaUrl(QStringLiteral("/x.jpg"));
        LogCapture log;
        w.cache->remove(url);
        // The address is followed by the error text, which is not fixed here, so the line is
        // matched up to the colon. Exactly one line is expected for one failed removal.
        QCOMPARE(countLines(log.lines, QStringLiteral("⚠️ Media cache: cannot remove ") + url + QStringLiteral(": ")), 1);
    }

    void storeKeyAndFolderFollowThePlatform_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder"); // under the home
        QTest::newRow("windows") << "windows" << "quillbeam_media" << "tmp";
        QTest::newRow("linux") << "linux" << "quillbeam_media" << "cache";
        QTest::newRow("macos") << "macos" << "quillbeam_media" << "tmp";
        QTest::newRow("android") << "android" << "quillbeam_file_cache" << "tmp";
        QTest::newRow("tizen") << "tizen" << "quillbeam_file_cache" << "tmp";
    }
    void storeKeyAndFolderFollowThePlatform()
    {
        QFETCH(QString, os);
        QFETCH(QString, key);
        QFETCH(QString, folder);
        MediaWorld w(os);
        QCOMPARE(w.cache->key(), key);
        const QString file = w.download(QStringLiteral("/k.png"));
        // The file lies directly in the folder named after the key, while the index lies beside
        // that folder, not in it, so a listing of the store holds media alone.
        QCOMPARE(QFileInfo(file).absolutePath(), w.dir.path() + u'/' + folder + u'/' + key);
        QCOMPARE(w.cache->fileCache().indexPath(), w.dir.path() + u'/' + folder + u'/' + key + QStringLiteral(".index.sqlite"));
    }

    // ---- The store leaves the temporary folder ----

    void storeInTheTemporaryFolderIsMovedOnce_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("one file system") << "one";
        QTest::newRow("two file systems") << "two";
        QTest::newRow("from a real memory file system") << "tmpfs";
    }
    void storeInTheTemporaryFolderIsMovedOnce()
    {
        QFETCH(QString, between);
        MediaWorld w;
        QTemporaryDir memory(QStringLiteral("/dev/shm/qb-media-XXXXXX"));
        if (between == QLatin1String("tmpfs")) {
            // The row needs two real file systems. Where /dev/shm is missing, or the test folder
            // is on the same device, a rename would succeed and the row would prove nothing, so it
            // is skipped.
            if (!memory.isValid() || QStorageInfo(memory.path()).device() == QStorageInfo(w.dir.path()).device())
                QSKIP("no memory file system apart from the test folder");
            // Has to be set before the store is filled and the cache is made, since both take the
            // place of the old store from tempDir().
            w.tempDirOverride = memory.path() + QStringLiteral("/tmp");
        }
        // Imitates the failing rename inside one file system. The tmpfs row keeps the system
        // operations and meets the real failure.
        if (between == QLatin1String("two"))
            w.storeMoves = acrossFileSystems(w.tempDir(), w.mediaDir());
        const QList<std::pair<QString, QByteArray>> media{{QStringLiteral("/a.jpg"), "picture"},
                                                          {QStringLiteral("/b.mp4"), "video"}};
        const QHash<QString, QString> old = w.fillStore(w.tempDir(), kKey, {media.begin(), media.end()});
        QCOMPARE(old.size(), 2);
        w.prefs.setBool(QString::fromLatin1(qb::MediaCache::kOldStoreDroppedKey), true);

        // Making the cache is what moves the store; from here on it works in the media folder.
        w.makeCache();
        const int requestsBefore = w.transport.requests().size();
        for (const auto& [path, body] : media) {
            TaskProbe<QString> file(w.cache->fileCache().getSingleFile(mediaUrl(path)));
            w.clock.advance(0ms);
            QCOMPARE(QFileInfo(file.value()).absolutePath(), w.mediaDir() + u'/' + kKey);
            QCOMPARE(contents(file.value()), body);
            // The old file must be gone, so the store was moved and not merely copied.
            QVERIFY(!QFileInfo::exists(old.value(path)));
        }
        QCOMPARE(w.transport.requests().size(), requestsBefore); // served from the moved store
        QCOMPARE(w.storeFiles().size(), 2);                       // and nothing half-copied beside it
        QVERIFY(!QFileInfo::exists(w.tempDir() + u'/' + kKey));
        QVERIFY(!QFileInfo::exists(w.tempDir() + u'/' + kKey + QStringLiteral(".index.sqlite")));
        QCOMPARE(w.cache->storeDir(), w.mediaDir() + u'/' + kKey); // moved from there to here
        QCOMPARE(w.cache->fileCache().allRecords().size(), 2);
        QCOMPARE(w.prefs.getBool(QString::fromLatin1(qb::MediaCache::kStoreMovedKey)), std::optional<bool>(true));

        // The next start moves nothing, not even a store that turned up in the temporary folder again.
        const QHash<QString, QString> later = w.fillStore(w.tempDir(), kKey, {{QStringLiteral("/c.png"), "later"}});
        w.makeCache();
        // The stored flag decides, not what lies in the temporary folder. The later store is
        // neither taken over nor deleted.
        QVERIFY(!w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/c.png"))));
        QVERIFY(QFileInfo::exists(later.value(QStringLiteral("/c.png"))));
        QVERIFY(w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/a.jpg"))));
        QCOMPARE(w.cache->storeDir(), w.mediaDir() + u'/' + kKey);
        QCOMPARE(w.storeFiles().size(), 2); // nothing of the later store came over
    }

    void aStoreAlreadyInTheCacheFolderIsNotOverwritten()
    {
        MediaWorld w;
        w.fillStore(w.mediaDir(), kKey, {{QStringLiteral("/a.jpg"), "new"}});
        const QHash<QString, QString> old
            = w.fillStore(w.tempDir(), kKey, {{QStringLiteral("/a.jpg"), "old"}, {QStringLiteral("/b.jpg"), "old b"}});
        w.makeCache();
        const std::optional<qb::FileRecord> a = w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/a.jpg")));
        QVERIFY(a);
        // Both stores know this address with different contents, so the body shows which one is in
        // use: the one in the media folder wins.
        QCOMPARE(contents(a->path), QByteArray("new"));
        // The stores are not merged. What only the old one holds is unknown to the cache and would
        // be downloaded again.
        QVERIFY(!w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/b.jpg"))));
        QCOMPARE(contents(old.value(QStringLiteral("/a.jpg"))), QByteArray("old"));
        // The question counts as settled although nothing was moved, so later starts do not look
        // at the old store again.
        QCOMPARE(w.prefs.getBool(QString::fromLatin1(qb::MediaCache::kStoreMovedKey)), std::optional<bool>(true));
    }

    void aFileThatCannotBeMovedLeavesTheStore()
    {
        MediaWorld w;
        const QHash<QString, QString> old
            = w.fillStore(w.tempDir(), kKey, {{QStringLiteral("/a.jpg"), "kept"}, {QStringLiteral("/b.jpg"), "lost"}});
        // The name on disk, not the one in the address, is what acrossFileSystems compares.
        const QString lost = QFileInfo(old.value(QStringLiteral("/b.jpg"))).fileName();
        w.storeMoves = acrossFileSystems(w.tempDir(), w.mediaDir(), lost);
        w.makeCache();
        qb::FileCache& files = w.cache->fileCache();

        const std::optional<qb::FileRecord> a = files.getFileFromStore(mediaUrl(QStringLiteral("/a.jpg")));
        QVERIFY(a);
        QCOMPARE(contents(a->path), QByteArray("kept"));
        QVERIFY(!files.getFileFromStore(mediaUrl(QStringLiteral("/b.jpg"))));
        // A record without its file would promise a medium that is not there, so the record of the
        // lost file must not come along.
        QCOMPARE(files.allRecords().size(), 1);
        QCOMPARE(w.storeFiles(), QStringList{QFileInfo(a->path).fileName()});
        QVERIFY(!QFileInfo::exists(w.tempDir() + u'/' + kKey)); // the old copy is gone too
        QCOMPARE(w.cache->storeDir(), w.mediaDir() + u'/' + kKey); // moved, with the record of the lost file dropped
        QCOMPARE(w.prefs.getBool(QString::fromLatin1(qb::MediaCache::kStoreMovedKey)), std::optional<bool>(true));

        // Wanted again, it is downloaded again.
        w.transport.answer(QStringLiteral("/b.jpg"), 200, "again");
        TaskProbe<QString> b(files.getSingleFile(mediaUrl(QStringLiteral("/b.jpg"))));
        w.clock.advance(0ms);
        QCOMPARE(contents(b.value()), QByteArray("again"));
    }

    void aStoreWhoseIndexCannotMoveIsUsedWhereItIsUntilTheNextStart()
    {
        MediaWorld w;
        w.freeMb = 900;
        const QHash<QString, QString> old = w.fillStore(w.tempDir(), kKey, {{QStringLiteral("/a.jpg"), "picture"}});
        // Here it is the index whose copy fails. Without it the moved files would have no records,
        // so the whole move has to be given up, unlike the loss of a single file.
        w.storeMoves = acrossFileSystems(w.tempDir(), w.mediaDir(), kKey + QStringLiteral(".index.sqlite"));
        LogCapture log;
        w.makeCache();

        const std::optional<qb::FileRecord> a = w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/a.jpg")));
        QVERIFY(a);
        QCOMPARE(a->path, old.value(QStringLiteral("/a.jpg")));
        QCOMPARE(w.cache->storeDir(), w.tempDir() + u'/' + kKey);
        // What was begun in the new place is taken back. A folder or index left there could pass
        // for a store already present, which is not overwritten, and would stand in the way of the
        // next try.
        QVERIFY(!QFileInfo::exists(w.mediaDir() + u'/' + kKey));
        QVERIFY(!QFileInfo::exists(w.mediaDir() + u'/' + kKey + QStringLiteral(".index.sqlite")));
        QCOMPARE(countLines(log.lines, QStringLiteral("⚠️ Media cache: cannot move the store to ") + w.mediaDir()), 1);
        // The flag stays unset, and that is what lets the next start try the move again.
        QCOMPARE(w.prefs.getBool(QString::fromLatin1(qb::MediaCache::kStoreMovedKey)), std::nullopt);
        TaskProbe<std::optional<qint64>> free(w.cache->freeDiskMb());
        w.clock.advance(0ms);
        QCOMPARE(w.freeSpaceAsked, w.tempDir()); // the disk the store is on

        // The next start, with room in the cache folder, moves it.
        w.storeMoves = acrossFileSystems(w.tempDir(), w.mediaDir());
        w.makeCache();
        const std::optional<qb::FileRecord> moved = w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/a.jpg")));
        QVERIFY(moved);
        QCOMPARE(QFileInfo(moved->path).absolutePath(), w.mediaDir() + u'/' + kKey);
        // The file still has its contents after the failed try and the later move.
        QCOMPARE(contents(moved->path), QByteArray("picture"));
    }
};

// Provides the event loop for QTRY_VERIFY without a window system. The include below is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstMediaCache)
#include "tst_media_cache.moc"
