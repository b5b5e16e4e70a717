// Media downloads against the real reference service over loopback, on the real clock: streaming,
// stalls, silence, pacing and the memory a large download takes.

#include "core/memory_prefs.h"
#include "core/method_channel.h"
#include "core/platform_info.h"
#include "core/system_clock.h"
#include "keepalive/android_host.h"
#include "log_capture.h"
#include "media/download_queue.h"
#include "media/file_cache_error.h"
#include "media/media_cache.h"
#include "media/media_counters.h"
#include "net/qt_http_transport.h"
#include "service_fixture.h"
#include "task_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace std::chrono_literals;
using qbtest::ServiceFixture;

namespace {

// Lets a probe hold one plain string for either result: HttpError and FileCacheError become text
// starting with "error: ", while other exceptions still leave through the task. Taking the task by
// value keeps it alive while this coroutine is suspended.
QCoro::Task<QString> outcome(QCoro::Task<QString> task)
{
    try {
        QString file = co_await task;
        co_return file;
    } catch (const qb::HttpError& e) {
        co_return QStringLiteral("error: ") + e.message();
    } catch (const qb::FileCacheError& e) {
        co_return QStringLiteral("error: ") + e.message();
    }
}

// The fixed seed gives the same bytes on every run, so a failed comparison can be repeated. A
// shorter result is the beginning of a longer one.
QByteArray randomBytes(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}


qb::service::Json fault(const QString& path, const QString& mode, int count)
{
    qb::service::Json body = qb::service::Json::object();
    body["path"] = path.toStdString();
    body["mode"] = mode.toStdString();
    body["count"] = count;
    return body;
}

// Resident memory of this process in KiB (Linux), -1 elsewhere.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:" is six characters long, so a line such as "VmRSS:    5120 kB" is cut to "5120
        // kB" and then to 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// A player's media cache pointed at a running service, with short limits so stalls show quickly.
struct Player {
    explicit Player(qb::StallSafeFileService::Limits limits)
        : platform(qb::PlatformProbe::pretend(QStringLiteral("linux")))
        , host(QString::fromLatin1(qb::kAndroidHostChannel), clock)
    {
        qb::MediaCacheOptions options;
        options.limits = limits;
        cache = std::make_unique<qb::MediaCache>(clock, prefs, platform, transport, host, dir.path() + QStringLiteral("/cache"),
                                                 dir.path() + QStringLiteral("/tmp"), options);
    }

    // Runs the event loop while it waits, so transfers and timers go on. Gives the file path, a
    // text starting with "error: ", or "timed out" after limitMs, which must stay well above the
    // Player's own limits.
    QString get(const QString& url, int limitMs = 20000)
    {
        qbtest::TaskProbe<QString> probe(outcome(cache->fileCache().getSingleFile(url)));
        if (!QTest::qWaitFor([&] { return probe.isDone(); }, limitMs))
            return QStringLiteral("timed out");
        return probe.value();
    }

    // Hidden entries are included so that a partial file with a dot name would show too.
    // Subfolders are not listed, and a missing folder gives an empty list.
    QStringList storeFiles() const
    {
        return QDir(cache->storeDir()).entryList(QDir::Files | QDir::Hidden);
    }

    // Members are destroyed in reverse order: cache goes first, while the clock, prefs, transport
    // and host it was given still exist, and this folder goes last. host takes clock, so clock
    // must stay above it.
    QTemporaryDir dir;
    qb::SystemClock clock;
    qb::MemoryPrefs prefs;
    qb::PlatformInfo platform;
    qb::QtHttpTransport transport;
    qb::UnavailableMethodChannel host;
    std::unique_ptr<qb::MediaCache> cache;
};

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so each has a service
// fixture of its own.
class TstMediaService : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_service;
    QByteArray m_clip;

    QString mediaUrl(const QString& name) const { return m_service->url(QStringLiteral("/media/") + name); }

    // The file is closed on return, before a request can ask for it. A failed check leaves only
    // this helper: the test is marked as failed, but its caller runs on.
    void putMedia(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_service->service().mediaDir() + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    void setFault(const QString& path, const QString& mode, int count = 1)
    {
        QCOMPARE(m_service->admin("POST", QStringLiteral("/admin/faults"), fault(path, mode, count)).status, 200);
    }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<ServiceFixture>();
        QVERIFY(m_service->start());
        // This is 3145851 bytes: more than the 1048576 and 100000 used in the stall tests, and not
        // a whole number of MiB, so a lost last piece would change the size.
        m_clip = randomBytes(3 * 1024 * 1024 + 123);
        putMedia(QStringLiteral("clip.mp4"), m_clip);
    }
    void cleanup() { m_service.reset(); }

    void aFileIsStreamedToDiskWhole()
    {
        Player player({2s, 2s});
        const QString file = player.get(mediaUrl(QStringLiteral("clip.mp4")));
        QFile f(file);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
        QCOMPARE(f.size(), m_clip.size());
        QVERIFY(f.readAll() == m_clip);
        // The finished file must be the only one, so a partial copy left beside it fails the test.
        QCOMPARE(player.storeFiles(), QStringList{QFileInfo(file).fileName()});
        QCOMPARE(player.get(mediaUrl(QStringLiteral("nothing.mp4"))), QStringLiteral("error: HTTP status 404"));
    }

    // An empty error accepts any text after "error: ". atLeastMs is a lower bound that shows the
    // limit was really waited out, so 600 and 1000 must follow the limits given to the Player
    // below.
    void downloadsThatStopFailAndLeaveNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("atLeastMs");
        QTest::newRow("stall after 1 MiB") << "stall-after:1048576" << "error: download stalled" << 600;
        QTest::newRow("never answers") << "hang" << "error: no response within 1 s" << 1000;
        QTest::newRow("connection dropped") << "down" << "" << 0;
    }
    void downloadsThatStopFailAndLeaveNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        QFETCH(int, atLeastMs);
        Player player({1s, 600ms});
        const QString url = mediaUrl(QStringLiteral("clip.mp4"));
        // Several times over: Qt retries a request whose fresh connection closed without an answer.
        setFault(QStringLiteral("/media/clip.mp4"), mode, 5);
        QElapsedTimer timer;
        timer.start();
        const QString result = player.get(url);
        // "timed out" lacks this prefix, so a download that is never given up fails here.
        QVERIFY2(result.startsWith(QLatin1String("error: ")), qPrintable(result));
        if (!error.isEmpty())
            QCOMPARE(result, error);
        QVERIFY(timer.elapsed() >= atLeastMs);
        QVERIFY(!player.cache->fileCache().getFileFromStore(url));
        QCOMPARE(player.storeFiles(), QStringList());

        // Without the fault the next try downloads the whole file.
        QCOMPARE(m_service->admin("DELETE", QStringLiteral("/admin/faults")).status, 200);
        // QFileInfo gives size 0 for a path that does not exist, so an error text from get fails
        // this comparison as well.
        QCOMPARE(QFileInfo(player.get(url)).size(), m_clip.size());
    }

    void aSlowServerIsWaitedFor()
    {
        Player player({1s, 1s});
        setFault(QStringLiteral("/media/clip.mp4"), QStringLiteral("slow:4000000"));
        QElapsedTimer timer;
        timer.start();
        const QString file = player.get(mediaUrl(QStringLiteral("clip.mp4")));
        QCOMPARE(QFileInfo(file).size(), m_clip.size());
        // Shows that the slowdown took effect; without this bound an ignored fault would pass
        // unnoticed.
        QVERIFY2(timer.elapsed() >= 600, qPrintable(QString::number(timer.elapsed())));
    }

    void theQueueMovesOnAfterAStall()
    {
        Player player({1s, 500ms});
        putMedia(QStringLiteral("next.jpg"), randomBytes(200000));
        setFault(QStringLiteral("/media/clip.mp4"), QStringLiteral("stall-after:100000"));
        qb::MediaCounters counters;
        qb::DownloadQueue::Screen screen;
        const std::vector<nlohmann::ordered_json> noSlides;
        // The explicit return type hands out noSlides itself; without it the lambda would return a
        // copy. noSlides, counters and screen are declared before the queue and so outlive it.
        screen.slides = [&noSlides]() -> const std::vector<nlohmann::ordered_json>& { return noSlides; };
        screen.isMounted = [] { return true; };
        qb::DownloadQueue queue(player.clock, *player.cache, counters, screen, player.dir.path());
        qbtest::LogCapture log;
        qbtest::TaskProbe<std::optional<QString>> clip(queue.getCachedFile(mediaUrl(QStringLiteral("clip.mp4")), {}));
        qbtest::TaskProbe<std::optional<QString>> next(queue.getCachedFile(mediaUrl(QStringLiteral("next.jpg")), {}));
        // Only the second download is waited for. The first is then checked without further
        // waiting, which shows that it had ended by the time the second was done.
        QVERIFY(QTest::qWaitFor([&] { return next.isDone(); }, 10000));
        QVERIFY(clip.isDone());
        QCOMPARE(clip.value(), std::nullopt);
        QVERIFY(next.value().has_value());
        QCOMPARE(QFileInfo(*next.value()).size(), 200000);
        QVERIFY(log.lines.contains(QStringLiteral("⚠️ Error downloading file: download stalled")));
    }

    // QB_MEDIA_LARGE_MB sets the size (1024 for the 1 GB measurement); the file is sparse on the
    // service side, so it costs no disk there.
    void memoryStaysFlatWhileALargeFileDownloads()
    {
        // The service fixture and the clip already exist here, so their memory counts in the
        // baseline and not in the growth.
        const qint64 before = residentKb();
        if (before < 0)
            QSKIP("resident memory is read from /proc");
        const qint64 mb = qEnvironmentVariableIntValue("QB_MEDIA_LARGE_MB") > 0
                              ? qEnvironmentVariableIntValue("QB_MEDIA_LARGE_MB")
                              : 256;
        {
            QFile big(m_service->service().mediaDir() + QStringLiteral("/large.mkv"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(mb * 1024 * 1024));
        }
        Player player({5s, 5s});
        // Player::get would block until the end, so the probe is used directly and memory is
        // sampled between short waits.
        qbtest::TaskProbe<QString> probe(outcome(player.cache->fileCache().getSingleFile(mediaUrl(QStringLiteral("large.mkv")))));
        qint64 peak = residentKb();
        QElapsedTimer timer;
        timer.start();
        while (!probe.isDone() && timer.elapsed() < 240000) {
            QTest::qWait(10);
            peak = std::max(peak, residentKb());
        }
        QVERIFY(probe.isDone());
        const QString file = probe.value();
        QCOMPARE(QFileInfo(file).size(), mb * 1024 * 1024);
        const qint64 growthMb = (peak - before) / 1024;
        qInfo().noquote() << QStringLiteral("Downloaded %1 MiB in %2 ms; resident memory %3 MiB before, peak %4 MiB (+%5 MiB)")
                                 .arg(mb)
                                 .arg(timer.elapsed())
                                 .arg(before / 1024)
                                 .arg(peak / 1024)
                                 .arg(growthMb);
        // growthMb is rounded down: 49151 KiB gives 47 and passes, 49152 KiB gives 48 and fails.
        // The bound does not grow with mb, so holding the default 256 MiB in memory would exceed
        // it.
        QVERIFY2(growthMb < 48, qPrintable(QString::number(growthMb)));
        QFile::remove(file);
    }
};

QTEST_GUILESS_MAIN(TstMediaService)
#include "tst_media_service.moc"
