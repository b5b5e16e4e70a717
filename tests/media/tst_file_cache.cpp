// The file cache under the media cache: its SQLite index, file naming, streamed downloads and
// their failures, expiry, on the virtual clock and in a temporary folder.

#include "core/virtual_clock.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "media/file_cache.h"
#include "media/file_cache_error.h"
#include "media/http_file_service.h"
#include "task_probe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace std::chrono_literals;
using namespace qbtest;
using Chunk = FakeHttpTransport::Chunk;
using BodyEnd = FakeHttpTransport::BodyEnd;

namespace {

// Tests script the fake transport by path alone, so this host only has to make the addresses
// complete: the cache refuses an http address without a host.
constexpr const char* kHost = "http://cdn.example";

// The schema version an index file holds, read through a connection of its own; -1 when the file
// is no database.
int indexVersion(const QString& path)
{
    int version = -1;
    {
        // The inner scope ends the life of the connection handle and its query before
        // removeDatabase() below. Qt warns that a connection is still in use, and breaks its
        // queries, if a handle outlives the removal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version peek"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
                version = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("version peek"));
    return version;
}

QString at(const QString& path)
{
    return QString::fromLatin1(kHost) + path;
}

// The outcome of a download as text: the file, or the error.
QCoro::Task<QString> outcome(QCoro::Task<QString> task)
{
    // A failed download throws where its task is awaited, so the co_await has to stand inside the
    // try. Only these two error types become text; any other exception goes on to whoever awaits
    // this task. The "error: " prefix lets one string comparison cover success and failure alike.
    try {
        QString file = co_await task;
        co_return file;
    } catch (const qb::HttpError& e) {
        co_return QStringLiteral("error: ") + e.message();
    } catch (const qb::FileCacheError& e) {
        co_return QStringLiteral("error: ") + e.message();
    }
}

// One cache with all it stands on. The cache downloads through http, http sends through a client
// of the fake transport, and everything shares one virtual clock, so nothing moves until a test
// advances it. The cache's configuration holds a lambda that captures this, so a World must stay
// where it was built.
struct World {
    explicit World(int maxObjects = qb::FileCache::kDefaultMaxObjects,
                   qint64 maxFileBytes = qb::FileCache::kDefaultMaxFileBytes)
        : transport(clock)
        , http(transport.createClient(), clock)
    {
        qb::FileCache::Config config;
        config.tempDir = dir.path();
        config.storeKey = QStringLiteral("store");
        config.maxObjects = maxObjects;
        config.maxFileBytes = maxFileBytes;
        // Reads the member at each call rather than a value fixed now, so a test can set room
        // after the World is built and still before its download.
        config.roomBytes = [this] { return room; };
        cache = std::make_unique<qb::FileCache>(config, http, clock);
    }

    // Starts the download and runs only what is due at the present moment, without moving time on.
    // A reply scripted with a delay therefore gives "pending"; tests with such replies hold a
    // TaskProbe of their own and advance the clock themselves.
    QString fetch(const QString& url)
    {
        TaskProbe<QString> probe(outcome(cache->getSingleFile(url)));
        clock.advance(0ms);
        return probe.isDone() ? probe.value() : QStringLiteral("pending");
    }

    // Hidden files count too, so a leftover under any name shows up, unfinished .part files
    // included. The index is kept outside this folder, which is why an empty list means that no
    // download left anything.
    QStringList storeFiles() const
    {
        return QDir(cache->storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // The order of the members matters. They are built from top to bottom, each from those above
    // it, and destroyed in reverse, so the cache goes before the service and clock it uses, and
    // the folder is deleted last, when the index in it is no longer open.
    QTemporaryDir dir;
    qb::VirtualClock clock;
    FakeHttpTransport transport;
    qb::HttpFileService http;
    std::unique_ptr<qb::FileCache> cache;
    std::optional<qint64> room; // what the store may still take; none = unknown
};

} // namespace

// Each test builds its own clock, transport and folder, so the tests do not depend on the order
// they run in. A slot ending in _data fills the table for the slot of the same name, which then
// runs once per row.
class TstFileCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressesNeverPlaceFilesOutsideTheStore_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << at("/media/photo.JPG") << "jpg";
        QTest::newRow("dot-dot segments") << at("/a/../../../../etc/passwd.jpg") << "jpg";
        QTest::newRow("encoded dot-dot") << at("/a/..%2F..%2F..%2Fescape.png") << "png";
        QTest::newRow("backslashes") << at("/a\\..\\..\\evil.mp4") << "mp4";
        // The extension comes from the path, which ends in "name*.mov"; the dots and slashes after
        // the question mark play no part in it.
        QTest::newRow("odd characters") << at("/we ird/%00nul;$(rm -rf)|name*.mov?x=../../y") << "mov";
        // The only dot of the path and query sits in the query, and the path "/clip" has no
        // extension, so the stored file gets none.
        QTest::newRow("extension with a slash in the query") << at("/clip?name=../../x.mp4") << "";
        // An extension longer than the eight characters the name pattern below allows is dropped
        // whole, not cut to fit.
        QTest::newRow("over-long extension") << at("/file.averyveryverylongextension") << "";
        QTest::newRow("dots only") << at("/...") << "";
        QTest::newRow("unicode") << at("/bild/über.jpeg") << "jpeg";
    }
    void addressesNeverPlaceFilesOutsideTheStore()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        World w;
        // The reply is registered under the path as QUrl parses it out of the address, so the
        // query is not part of the key.
        w.transport.answer(QUrl(url).path(), 200, "bytes");
        const QString file = w.fetch(url);
        QVERIFY2(!file.startsWith(QLatin1String("error")), qPrintable(file));
        const QFileInfo info(file);
        // The cache hands out paths with symbolic links resolved, so the store folder is resolved
        // as well; otherwise a temporary folder reached through a link would fail the comparison.
        QCOMPARE(info.absolutePath(), QFileInfo(w.cache->storeDir()).canonicalFilePath());
        // Nothing of the address may show in the file name except a short extension in lower case:
        // "/media/photo.JPG" ends in ".jpg" after forty hex digits.
        static const QRegularExpression name(QStringLiteral("^[0-9a-f]{40}(\\.[a-z0-9]{1,8})?$"));
        QVERIFY2(name.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
        QCOMPARE(info.suffix(), extension);
        // Nothing else appeared anywhere in the temporary folder.
        QStringList everything;
        QDirIterator it(w.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            everything << QDir(w.dir.path()).relativeFilePath(it.next());
        everything.sort();
        // Paths are relative, so the temporary folder's own name cannot match the filter. All
        // files but one must belong to the index, and the next check finds that one, the download,
        // directly in the store.
        QCOMPARE(everything.filter(QStringLiteral("index")).size(), everything.size() - 1);
        QVERIFY(everything.contains(QStringLiteral("store/") + info.fileName()));
    }

    void theExtensionFallsBackToTheContentType()
    {
        World w;
        // The path has no extension here, so the type in the reply decides. The second address has
        // a type that maps to no extension, and its file is stored without one instead of failing.
        w.transport.answer(QStringLiteral("/media/12345"), 200, "x", {{"Content-Type", "image/webp"}});
        QVERIFY(w.fetch(at("/media/12345")).endsWith(QLatin1String(".webp")));
        w.transport.answer(QStringLiteral("/media/678"), 200, "x", {{"Content-Type", "application/x-thing"}});
        QCOMPARE(QFileInfo(w.fetch(at("/media/678"))).suffix(), QString());
    }

    void callersOfOneAddressShareOneDownload()
    {
        World w;
        // The two pieces take at least 10 s together. The callers a and b ask at the start and c
        // asks at 5 s, while the body is still incomplete, so c has to join a running download.
        // The clock ends at 15 s, past the last piece.
        w.transport.script(QStringLiteral("/v.mp4"),
                           FakeHttpTransport::streamed(200, {Chunk{5s, "abc"}, Chunk{5s, "def"}}, BodyEnd::Finish, {}, 1s));
        TaskProbe<QString> a(w.cache->getSingleFile(at("/v.mp4")));
        TaskProbe<QString> b(w.cache->getSingleFile(at("/v.mp4")));
        w.clock.advance(5s);
        TaskProbe<QString> c(w.cache->getSingleFile(at("/v.mp4")));
        w.clock.advance(10s);
        QVERIFY(a.isDone() && b.isDone() && c.isDone());
        QCOMPARE(b.value(), a.value());
        QCOMPARE(c.value(), a.value());
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/v.mp4")).size(), 1);
        QFile file(a.value());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("abcdef"));
        // Fresh: answered from disk.
        QCOMPARE(w.fetch(at("/v.mp4")), a.value());
        // Still one request: the later call was answered without going to the transport.
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/v.mp4")).size(), 1);
    }

    void failedDownloadsLeaveNothingBehind_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("end"); // BodyEnd
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<QString>("error");
        QTest::newRow("not found") << 404 << int(BodyEnd::Finish) << QByteArray() << "error: HTTP status 404";
        QTest::newRow("server error") << 503 << int(BodyEnd::Finish) << QByteArray() << "error: HTTP status 503";
        QTest::newRow("connection breaks") << 200 << int(BodyEnd::Break) << QByteArray()
                                           << "error: connection reset by peer";
        // Both pieces arrive, 2 x 1000 bytes, and the body ends normally, so only the comparison
        // with the announced 5000 can reveal that something is missing.
        QTest::newRow("shorter than promised") << 200 << int(BodyEnd::Finish) << QByteArray("5000")
                                               << "error: download incomplete: 2000 of 5000 bytes";
        // Cut off at the piece that passes the length, not read on to its end.
        QTest::newRow("longer than promised") << 200 << int(BodyEnd::Stall) << QByteArray("1500")
                                              << "error: download longer than its announced 1500 bytes";
    }
    void failedDownloadsLeaveNothingBehind()
    {
        QFETCH(int, status);
        QFETCH(int, end);
        QFETCH(QByteArray, length);
        QFETCH(QString, error);
        World w;
        qb::HttpHeaders headers;
        // Without a Content-Length the cache has no size to compare with, and the end of the body
        // alone decides whether the download is complete.
        if (!length.isEmpty())
            headers.append({"Content-Length", length});
        w.transport.script(QStringLiteral("/f.jpg"),
                           FakeHttpTransport::streamed(status, {Chunk{1s, QByteArray(1000, 'x')}, Chunk{1s, QByteArray(1000, 'y')}},
                                                       BodyEnd(end), headers));
        TaskProbe<QString> probe(outcome(w.cache->getSingleFile(at("/f.jpg"))));
        // The first piece comes at 1 s and the second at 2 s, so at 1.5 s a good reply has to be
        // half written under its .part name. The further second below takes the clock past both
        // pieces.
        w.clock.advance(1500ms);
        if (status == 200)
            QCOMPARE(w.storeFiles().filter(QStringLiteral(".part")).size(), 1); // streaming to disk
        w.clock.advance(1s);
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), error);
        QVERIFY(!w.cache->getFileFromStore(at("/f.jpg")));
        QCOMPARE(w.storeFiles(), QStringList());
        // This matters most for the row whose body stalls: the server does not end that stream, so
        // the cache must have closed it itself.
        QCOMPARE(w.transport.openStreams(), 0);
    }

    // A file over the size limit or over the room the store has fails as soon as its announced
    // length or its written bytes pass it, and leaves nothing in the store; with no room at all
    // the download does not even start.
    void downloadsOverTheirLimitsLeaveNothing_data()
    {
        QTest::addColumn<qint64>("maxFileBytes");
        QTest::addColumn<qint64>("room"); // -1: unknown
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<int>("pieces"); // of 512 KiB, one a second; the body then stalls
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error"); // empty: stored
        constexpr qint64 kMiB = 1024 * 1024;
        // 1048577 is one byte over 1 MiB, while the single piece holds only 512 KiB. The written
        // bytes do not reach the limit, so the failure has to come from the announced length.
        QTest::newRow("announced over the file limit") << kMiB << qint64(-1) << QByteArray("1048577") << 1 << 1
                                                       << "error: file larger than 1 MiB";
        // Two pieces make exactly 1 MiB and are still allowed; the third, at 3 s, makes 1.5 MiB
        // and ends the download, long before the 40 pieces are through.
        QTest::newRow("endless body passes the file limit") << kMiB << qint64(-1) << QByteArray() << 40 << 1
                                                            << "error: file larger than 1 MiB";
        // The file limit is 4 MiB, so the announced 2 MiB is fine by that measure, and it is the 1
        // MiB of room that refuses it.
        QTest::newRow("announced over the room") << 4 * kMiB << kMiB << QByteArray("2097152") << 4 << 1
                                                 << "error: not enough disk space: 1 MiB left for media";
        QTest::newRow("body passes the room") << 4 * kMiB << kMiB << QByteArray() << 40 << 1
                                              << "error: not enough disk space: 1 MiB left for media";
        QTest::newRow("no room at all") << 4 * kMiB << qint64(0) << QByteArray() << 1 << 0
                                        << "error: not enough disk space: no room left for media";
        // Both limits include their own value: two pieces of 512 KiB are 1048576 bytes, exactly 1
        // MiB, and are stored.
        QTest::newRow("exactly the file limit") << kMiB << qint64(-1) << QByteArray("1048576") << 2 << 1 << QString();
        QTest::newRow("exactly the room") << 4 * kMiB << kMiB << QByteArray() << 2 << 1 << QString();
    }
    void downloadsOverTheirLimitsLeaveNothing()
    {
        QFETCH(qint64, maxFileBytes);
        QFETCH(qint64, room);
        QFETCH(QByteArray, length);
        QFETCH(int, pieces);
        QFETCH(int, requests);
        QFETCH(QString, error);
        World w(qb::FileCache::kDefaultMaxObjects, maxFileBytes);
        // A room of 0 is a known value and stops the download before its request; -1 leaves the
        // optional empty, which means unknown and sets no bound. The two must not be mixed up.
        if (room >= 0)
            w.room = room;
        QList<Chunk> chunks;
        for (int i = 0; i < pieces; ++i)
            chunks.append(Chunk{1s, QByteArray(512 * 1024, 'v')});
        qb::HttpHeaders headers;
        if (!length.isEmpty())
            headers.append({"Content-Length", length});
        const bool stored = error.isEmpty();
        // Bodies meant to fail stall after their pieces instead of ending, so the probe can only
        // be done if the cache gave up on its own.
        w.transport.script(QStringLiteral("/v.mp4"), FakeHttpTransport::streamed(200, chunks, stored ? BodyEnd::Finish : BodyEnd::Stall, headers));
        TaskProbe<QString> probe(outcome(w.cache->getSingleFile(at("/v.mp4"))));
        // Long enough for either outcome: a body that is too long passes 1 MiB with its third
        // piece at 3 s, and a stored one has its last piece at 2 s.
        w.clock.advance(5s);
        QVERIFY(probe.isDone());
        QCOMPARE(w.transport.requests().size(), requests);
        QCOMPARE(w.transport.openStreams(), 0);
        if (stored) {
            QCOMPARE(QFileInfo(probe.value()).size(), qint64(pieces) * 512 * 1024);
            return;
        }
        QCOMPARE(probe.value(), error);
        QVERIFY(!w.cache->getFileFromStore(at("/v.mp4")));
        QCOMPARE(w.storeFiles(), QStringList());
    }

#ifdef Q_OS_LINUX
    // The file-size limit makes writes fail as on a full disk: the second piece either gets part
    // of its bytes out before the limit (Qt then notes no error of its own) or none. Either way the
    // system's reason is in the error, and nothing stays behind.
    void aFullDiskFailsTheDownloadCleanly_data()
    {
        // The limit is the largest size a file may grow to. The first piece takes 300 KiB, so a
        // limit of 512 KiB leaves 212 KiB for the second and cuts it short, while a limit of 300
        // KiB leaves nothing for it.
        QTest::addColumn<qint64>("limit");
        QTest::newRow("short write, then the failure") << qint64(512 * 1024);
        QTest::newRow("nothing written") << qint64(300 * 1024);
    }
    void aFullDiskFailsTheDownloadCleanly()
    {
        QFETCH(qint64, limit);
        World w;
        QVERIFY(!w.cache->getFileFromStore(at("/big.mp4"))); // the index exists before the disk "fills"
        w.transport.script(QStringLiteral("/big.mp4"),
                           FakeHttpTransport::streamed(200, {Chunk{0ms, QByteArray(300 * 1024, 'a')},
                                                             Chunk{1s, QByteArray(300 * 1024, 'b')}}));
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. With the signal
        // ignored, the write fails with EFBIG instead, and that is the error the cache has to
        // report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // Only the soft limit is lowered. The hard one stays, because a process without privileges
        // could not raise it again afterwards.
        small.rlim_cur = rlim_t(limit);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        TaskProbe<QString> probe(outcome(w.cache->getSingleFile(at("/big.mp4"))));
        w.clock.advance(2s);
        // The limit and the handler apply to the whole process and are put back before the checks:
        // a failing check returns from the function at once, and later tests would then run under
        // the small limit.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(probe.isDone());
        // The unfinished file is named after the final one, with a hex part and ".part" added. The
        // last group captures the system's own reason, which is compared with the text for EFBIG.
        static const QRegularExpression written(QStringLiteral("^error: cannot write .*/store/[0-9a-f]{40}\\.mp4\\.[0-9a-f]+\\.part: (.*)$"));
        const QRegularExpressionMatch match = written.match(probe.value());
        QVERIFY2(match.hasMatch(), qPrintable(probe.value()));
        QCOMPARE(match.captured(1), QString::fromLocal8Bit(std::strerror(EFBIG)));
        QVERIFY(!w.cache->getFileFromStore(at("/big.mp4")));
        QCOMPARE(w.storeFiles(), QStringList());
        QCOMPARE(w.transport.abortedStreams(), 1);
        // With room again, the next try works.
        w.transport.answer(QStringLiteral("/big.mp4"), 200, QByteArray(600 * 1024, 'c'));
        // These 600 KiB are more than either limit allowed, so the success also shows that the
        // limit is gone and that the failed try does not block the address.
        QCOMPARE(QFileInfo(w.fetch(at("/big.mp4"))).size(), 600 * 1024);
    }
#endif

    void aDamagedIndexIsRebuilt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("this is not a database at all, just some text").repeated(200);
        // The size is given because the text contains a zero byte, where a plain C string would
        // end. The 16 bytes are the mark every SQLite file starts with; with 4080 bytes of 0xff
        // they make 4096, a file that looks right at first and has a useless header.
        QTest::newRow("torn header") << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff');
    }
    void aDamagedIndexIsRebuilt()
    {
        QFETCH(QByteArray, content);
        World w;
        {
            // The damage is written before the cache is asked for anything, so its first lookup
            // meets it. The scope closes the file, which flushes the content, before that lookup.
            QFile index(w.cache->indexPath());
            QVERIFY(index.open(QIODevice::WriteOnly));
            index.write(content);
        }
        QVERIFY(!w.cache->getFileFromCache(at("/a.jpg")));
        QCOMPARE(indexVersion(w.cache->indexPath()), qb::FileCacheIndex::kSchemaVersion); // rebuilt empty
        w.transport.answer(QStringLiteral("/a.jpg"), 200, "fine");
        const QString file = w.fetch(at("/a.jpg"));
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(w.cache->getFileFromCache(at("/a.jpg"))->path, file);
    }

    void theIndexIsVersionedAndWriteAhead()
    {
        World w;
        w.transport.answer(QStringLiteral("/a.jpg"), 200, "a");
        w.fetch(at("/a.jpg"));
        // Closing is not final: the lookup near the end of this test opens the index again, and
        // that is when it meets the changed version. Until then the connection below has the file
        // to itself.
        w.cache->close();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(w.cache->indexPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), qb::FileCacheIndex::kSchemaVersion);
            // Write-ahead mode is recorded in the database file itself, so a new connection
            // reports what the cache set and not a default of its own.
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
            QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM files")) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            // An index from a newer player is not guessed at.
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 99")));
            // An open statement would keep the database busy, so it is finished before the
            // connection closes.
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        QVERIFY(!w.cache->getFileFromStore(at("/a.jpg")));
        // Replaced by an empty index of this player's version, not read as one.
        QCOMPARE(indexVersion(w.cache->indexPath()), qb::FileCacheIndex::kSchemaVersion);
    }

    void aRecordPointingOutsideTheStoreIsDropped()
    {
        World w;
        w.transport.answer(QStringLiteral("/a.jpg"), 200, "a");
        w.fetch(at("/a.jpg"));
        const QString outside = w.dir.path() + QStringLiteral("/precious.txt");
        {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        w.cache->close();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
            db.setDatabaseName(w.cache->indexPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The name is relative to the store folder, so "../precious.txt" leads to the file
            // just written beside it. The statement needs no condition, as the index holds only
            // one record.
            QVERIFY(q.exec(QStringLiteral("UPDATE files SET file_name = '../precious.txt'")));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
        QVERIFY(!w.cache->getFileFromCache(at("/a.jpg")));
        // Removal by address must not follow the altered name either: the record is gone
        // afterwards and the outside file is still there.
        w.cache->removeFile(at("/a.jpg"));
        QCOMPARE(w.cache->allRecords().size(), 0);
        QVERIFY(QFileInfo::exists(outside));
    }

    // Only the web is asked for media: any other address fails at once, before a request is made
    // or a download place taken, and nothing is written.
    void nonWebAddressesAreNeverRequested_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("local file") << "file:///etc/passwd";
        QTest::newRow("bare path") << "/etc/hosts.jpg";
        QTest::newRow("edl") << "edl://%20%file:///etc/passwd";
        QTest::newRow("lavfi") << "av://lavfi:testsrc=d=1,metadata=mode=print:file=/tmp/x,value=y.mp4";
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=";
        QTest::newRow("ftp") << "ftp://cdn.example/a.jpg";
        // The scheme is right here, but without a host there is no server to ask, so the address
        // is refused like the others.
        QTest::newRow("http without a host") << "http:///a.jpg";
    }
    void nonWebAddressesAreNeverRequested()
    {
        QFETCH(QString, url);
        World w;
        QCOMPARE(w.fetch(url), QStringLiteral("error: not an http(s) address, not downloaded: ") + url);
        QCOMPARE(w.transport.requests().size(), 0);
        // The refusal comes before the limit on parallel downloads is involved, so a run of bad
        // addresses cannot hold up good ones.
        QCOMPARE(w.http.runningCount(), 0);
        QCOMPARE(w.storeFiles(), QStringList());
        QVERIFY(!w.cache->getFileFromStore(url));
        // The service itself refuses it too, whoever asks.
        const std::shared_ptr<qb::FileServiceResponse> response = w.http.open(url, {});
        // The response is passed as a parameter, not captured, because a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which is gone
        // after this statement.
        TaskProbe<QString> head([](std::shared_ptr<qb::FileServiceResponse> r) -> QCoro::Task<QString> {
            try {
                co_await r->ready();
            } catch (const qb::HttpError& e) {
                co_return e.message();
            }
            // If the request were accepted, the empty text would fail the check on the message
            // below.
            co_return QString();
        }(response));
        // The clock is not advanced before this check, so the refusal has to be there at once.
        QVERIFY(head.isDone());
        QVERIFY(head.value().startsWith(QLatin1String("not an http(s) address")));
        QCOMPARE(w.transport.requests().size(), 0);
    }

    void redirectsAreFollowedAndStoredUnderTheAskedAddress()
    {
        World w;
        // The Location is a bare path and is resolved against the address that was asked.
        w.transport.answer(QStringLiteral("/old.jpg"), 302, {}, {{"Location", "/cdn/new.jpg"}});
        w.transport.answer(QStringLiteral("/cdn/new.jpg"), 200, "moved");
        const QString file = w.fetch(at("/old.jpg"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("moved"));
        QCOMPARE(w.cache->getFileFromStore(at("/old.jpg"))->path, file);
        // A loop ends as an error after a few hops.
        w.transport.answer(QStringLiteral("/loop.jpg"), 302, {}, {{"Location", "/loop.jpg"}});
        QCOMPARE(w.fetch(at("/loop.jpg")), QStringLiteral("error: HTTP status 302"));
        // The first request plus kMaxRedirects followed ones. The redirect after those is not
        // followed, and its status 302 becomes the error.
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/loop.jpg")).size(), qb::HttpFileService::kMaxRedirects + 1);
    }

    // How long a download counts as fresh comes from Cache-Control max-age; numbers too large for
    // the clock hold at the latest time instead of running over into the past.
    void freshnessFollowsMaxAge_data()
    {
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::addColumn<qint64>("freshForSeconds"); // fresh just before, refetched just after; -1: never refetched
        QTest::newRow("a minute") << QByteArray("max-age=60") << qint64(60);
        QTest::newRow("none: a week") << QByteArray() << qint64(7 * 86400);
        QTest::newRow("largest 64-bit number") << QByteArray("max-age=9223372036854775807") << qint64(-1);
        // The smallest number of whole seconds that overflows: times 1000 it is
        // 9223372036854776000, just above the 64-bit maximum of 9223372036854775807.
        QTest::newRow("seconds that overflow as milliseconds") << QByteArray("max-age=9223372036854776") << qint64(-1);
        // Too long to be read as a 64-bit number at all, yet it must count as a very long time and
        // not as a missing value, which would mean a week.
        QTest::newRow("beyond 64 bits") << QByteArray("max-age=99999999999999999999999") << qint64(-1);
    }
    void freshnessFollowsMaxAge()
    {
        QFETCH(QByteArray, cacheControl);
        QFETCH(qint64, freshForSeconds);
        World w;
        qb::HttpHeaders headers;
        if (!cacheControl.isEmpty())
            headers.append({"Cache-Control", cacheControl});
        w.transport.answer(QStringLiteral("/m.png"), 200, "m", headers);
        const QString file = w.fetch(at("/m.png"));
        QVERIFY(QFileInfo::exists(file));
        const qint64 checkAt = freshForSeconds < 0 ? qint64(10) * 365 * 86400 : freshForSeconds;
        // The two steps stop one second before and one second after the end of freshness: for
        // max-age=60 at 59 s and 61 s. Rows that must not expire are checked around ten years
        // instead.
        w.clock.advance(std::chrono::seconds(checkAt - 1));
        QCOMPARE(w.fetch(at("/m.png")), file);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/m.png")).size(), 1);
        w.clock.advance(2s);
        QCOMPARE(w.fetch(at("/m.png")), file);
        // The path is the same after a refetch, since the file is named for its address, so only
        // the number of requests tells the two cases apart.
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/m.png")).size(), freshForSeconds < 0 ? 1 : 2);
    }

    void staleCopiesAreRevalidatedAndKeptWhenTheRefreshFails()
    {
        World w;
        w.transport.once(QStringLiteral("/s.png"),
                         FakeHttpTransport::reply(200, "v1", {{"Cache-Control", "public, max-age=60"}, {"ETag", "\"e1\""}}));
        const QString file = w.fetch(at("/s.png"));
        w.clock.advance(30s);
        QCOMPARE(w.fetch(at("/s.png")), file); // fresh
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/s.png")).size(), 1);

        // 30 s and 31 s make 61 s, one past the max-age of 60. The 304 has no body, but its own
        // max-age starts a new minute for the copy on disk.
        w.clock.advance(31s);
        w.transport.once(QStringLiteral("/s.png"), FakeHttpTransport::reply(304, {}, {{"Cache-Control", "max-age=60"}}));
        QCOMPARE(w.fetch(at("/s.png")), file);
        const auto requests = w.transport.requestsTo(QStringLiteral("/s.png"));
        QCOMPARE(requests.size(), 2);
        // The ETag goes back exactly as it came, with its quotes, so the server can answer that
        // nothing has changed.
        QCOMPARE(requests.last().request.header("If-None-Match"), std::optional<QByteArray>("\"e1\""));

        // Counted from the 304, not from the first download. The copy is stale again, and a failed
        // refresh must return the old file rather than an error.
        w.clock.advance(61s);
        w.transport.once(QStringLiteral("/s.png"), FakeHttpTransport::reply(500));
        QCOMPARE(w.fetch(at("/s.png")), file);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/s.png")).size(), 3); // the refresh was tried
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("v1"));
    }

    void theStoreKeepsAtMostItsObjectsAndForgetsUnusedOnes()
    {
        World w(3);
        QStringList files;
        for (int i = 0; i < 5; ++i) {
            const QString path = QStringLiteral("/%1.jpg").arg(i);
            w.transport.answer(path, 200, "x");
            files << w.fetch(at(path));
            w.clock.advance(std::chrono::hours(2)); // past the 10 s housekeeping, distinct use times
        }
        // The two files used longest ago, 0 and 1, had to go to bring five down to three.
        QCOMPARE(w.cache->allRecords().size(), 3);
        QVERIFY(!QFileInfo::exists(files[0]));
        QVERIFY(!QFileInfo::exists(files[1]));
        QVERIFY(QFileInfo::exists(files[4]));

        // 30 days later, only what was used meanwhile stays.
        w.clock.advance(std::chrono::hours(24 * 29));
        // Nothing is 30 days old yet, and this lookup counts as a use of file 3. Two days later it
        // has been idle for 2 days, while files 2 and 4 have been idle for more than 31, so the
        // eviction removes exactly those two.
        QVERIFY(w.cache->getFileFromCache(at("/3.jpg")));
        w.clock.advance(std::chrono::hours(24 * 2));
        QCOMPARE(w.cache->evict(), 2);
        QCOMPARE(w.cache->allRecords().size(), 1);
        QCOMPARE(w.cache->allRecords().first().url, at("/3.jpg"));
        QCOMPARE(w.storeFiles().size(), 1);
    }

    // Downloads that follow each other without a pause (a long playlist being cached) do not put
    // the eviction off: the store is back at its object limit 10 s after the first of them.
    void theObjectLimitHoldsWhileDownloadsFollowEachOther()
    {
        World w(3);
        for (int i = 0; i < 10; ++i) {
            const QString path = QStringLiteral("/%1.jpg").arg(i);
            w.transport.answer(path, 200, "x");
            QVERIFY(QFileInfo::exists(w.fetch(at(path))));
            // The downloads start at 0 s to 18 s and the loop ends at 20 s. If each one restarted
            // the 10 s delay, the first eviction would come only at 28 s and all ten files would
            // still be here.
            w.clock.advance(2s);
        }
        QCOMPARE(w.cache->allRecords().size(), 3);
        QCOMPARE(w.storeFiles().size(), 3);
        QCOMPARE(w.cache->allRecords().last().url, at("/9.jpg"));
        QCOMPARE(w.cache->storedBytes(), 3);
    }

    // Many entries over the limit go in rounds of kEvictSlice with a turn of the event loop between
    // them, all of them in the end, with one line for the whole.
    void aLargeEvictionGoesInRounds()
    {
        World w(3);
        // With three files kept, 2 x kEvictSlice + 47 have to go: two full rounds and a smaller
        // third. The fetches do not move the clock, so no housekeeping runs before all files are
        // stored.
        const int downloads = 2 * qb::FileCache::kEvictSlice + 50;
        for (int i = 0; i < downloads; ++i) {
            const QString path = QStringLiteral("/%1.jpg").arg(i);
            w.transport.answer(path, 200, "x");
            QVERIFY(QFileInfo::exists(w.fetch(at(path))));
        }
        // Capturing starts after the downloads, so the lines seen are those of the eviction.
        LogCapture log;
        w.clock.advance(qb::FileCache::kHousekeepingDelay);
        QCOMPARE(w.cache->allRecords().size(), 3);
        QCOMPARE(w.storeFiles().size(), 3);
        QCOMPARE(log.lines.filter(QStringLiteral("🧹")),
                 QStringList{QStringLiteral("🧹 Media cache: %1 expired file(s) removed").arg(downloads - 3)});
    }

    void atMostTenDownloadsRunAtOnce()
    {
        qb::VirtualClock clock;
        FakeHttpTransport transport(clock);
        qb::HttpFileService http(transport.createClient(), clock);
        std::vector<std::shared_ptr<qb::FileServiceResponse>> responses;
        for (int i = 0; i < 12; ++i) {
            // A hanging request keeps its place until it is aborted or dropped, so the counts
            // below do not change on their own.
            transport.hang(QStringLiteral("/%1.jpg").arg(i));
            responses.push_back(http.open(at(QStringLiteral("/%1.jpg").arg(i)), {}));
        }
        clock.advance(0ms);
        QCOMPARE(transport.requests().size(), 10);
        QCOMPARE(http.runningCount(), 10);
        QCOMPARE(http.waitingCount(), 2);
        // The order matters: with number 11 out of the line first, number 10 is the only one
        // waiting when number 0 frees a place. It becomes the eleventh request, and the line is
        // empty.
        responses[11]->abort(); // gives up while waiting: leaves the line
        responses[0]->abort();  // frees a place: the next in line starts
        clock.advance(0ms);
        QCOMPARE(transport.requests().size(), 11);
        QCOMPARE(transport.requests().last().request.url.path(), QStringLiteral("/10.jpg"));
        QCOMPARE(http.waitingCount(), 0);
        // These are the last references the test holds; dropping the responses ends their requests
        // and gives the places back.
        responses.clear();
        QCOMPARE(http.runningCount(), 0);
    }
};

// Runs the tests with a core application, which needs no display. The moc output is included below
// because the Q_OBJECT class is defined in this source file, and its generated code needs the full
// definition.
QTEST_GUILESS_MAIN(TstFileCache)
#include "tst_file_cache.moc"
