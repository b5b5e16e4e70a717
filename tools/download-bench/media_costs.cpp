// download-bench-costs: what the media cache's own work costs on the UI thread with a long
// playlist. A store of 1000 cached files (the cache's object limit) and 100,000 remembered media
// addresses; measured on the optimised build, on the real clock:
// - one cached-file look-up (index row and the stat that checks the file's length), against the
//   index row alone and the stat alone;
// - saving the last-use record of 100,000 addresses, and loading it: the time until it is ready
//   and the longest gap of the UI thread meanwhile (the reading itself runs on a worker);
// - a clean-up pass, a queueing pass and a cache-use count over 100,000 slides, each with the
//   longest gap of a 1-ms timer on the UI thread while it runs.

#include "core/memory_prefs.h"
#include "core/off_thread.h"
#include "core/method_channel.h"
#include "core/platform_info.h"
#include "core/system_clock.h"
#include "media/download_queue.h"
#include "media/file_cache.h"
#include "media/file_cache_index.h"
#include "media/file_service.h"
#include "media/media_cache.h"
#include "media/media_counters.h"
#include "net/qt_http_transport.h"
#include "playlist/playlist_reading.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <memory>

using namespace qb;

namespace {

constexpr int kFiles = 1000;
constexpr int kAddresses = 100000;
constexpr int kRounds = 20;

// Bodies from memory, answered at once.
class MemoryResponse final : public FileServiceResponse {
public:
    explicit MemoryResponse(QByteArray body) : m_body(std::move(body)), m_length(m_body.size()) {}
    QCoro::Task<> ready() override { co_return; }
    int statusCode() const override { return 200; }
    std::optional<qint64> contentLength() const override { return m_length; }
    qint64 validTillMs() const override { return std::numeric_limits<qint64>::max(); }
    QString eTag() const override { return {}; }
    QString fileExtension() const override { return {}; }
    QCoro::Task<QByteArray> read() override { co_return std::exchange(m_body, QByteArray()); }
    void abort() override {}

private:
    QByteArray m_body;
    qint64 m_length;
};

class MemoryService final : public FileService {
public:
    std::shared_ptr<FileServiceResponse> open(QString, HttpHeaders) override
    {
        return std::make_shared<MemoryResponse>(QByteArray(100 * 1024, 'm'));
    }
};

QString address(int i)
{
    return QStringLiteral("http://127.0.0.1:45678/media/p%1.jpg?n=%2").arg(i % 10).arg(i);
}

double usPerCall(const QElapsedTimer& t, int calls)
{
    return double(t.nsecsElapsed()) / 1000.0 / calls;
}

// The longest gap between the ticks of a 1-ms timer while `work` runs to its end.
struct GapProbe {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;
    GapProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start(1);
    }
    double longestMs() const { return double(std::max(longest, clock.nsecsElapsed() - last)) / 1e6; }
};

QCoro::Task<int> run(QString root)
{
    SystemClock clock;
    const QString mediaDir = root + QStringLiteral("/media");
    const QString key = QString::fromLatin1(MediaCache::kDesktopKey);

    // The store: 1000 files with their records, made as the media cache would.
    {
        MemoryService service;
        FileCache::Config config;
        config.storeKey = key;
        config.tempDir = mediaDir;
        FileCache store(config, service, clock);
        for (int i = 0; i < kFiles; ++i)
            co_await store.getSingleFile(address(i));
        store.close();
    }

    // One look-up: the index row, the stat, and both as the cache answers them.
    {
        MemoryService service;
        FileCache::Config config;
        config.storeKey = key;
        config.tempDir = mediaDir;
        FileCache store(config, service, clock);
        FileCacheIndex index(store.indexPath());
        (void)store.getFileFromStore(address(0));
        (void)index.find(address(0));
        QStringList paths;
        for (int i = 0; i < kFiles; ++i)
            paths << store.getFileFromStore(address(i))->path;

        QElapsedTimer t;
        t.start();
        for (int r = 0; r < kRounds; ++r)
            for (int i = 0; i < kFiles; ++i)
                (void)index.find(address(i));
        const double rowUs = usPerCall(t, kRounds * kFiles);
        t.restart();
        qint64 bytes = 0;
        for (int r = 0; r < kRounds; ++r)
            for (const QString& p : std::as_const(paths))
                bytes += QFileInfo(p).size();
        const double statUs = usPerCall(t, kRounds * kFiles);
        t.restart();
        for (int r = 0; r < kRounds; ++r)
            for (int i = 0; i < kFiles; ++i)
                (void)store.getFileFromStore(address(i));
        const double lookupUs = usPerCall(t, kRounds * kFiles);
        t.restart();
        for (int r = 0; r < kRounds; ++r)
            for (int i = kFiles; i < 2 * kFiles; ++i)
                (void)store.getFileFromStore(address(i));
        const double missUs = usPerCall(t, kRounds * kFiles);
        std::printf("cached-file look-up: %.1f us (index row %.1f us, the stat of its length %.1f us); "
                    "an address not cached %.1f us\n",
                    lookupUs, rowUs, statUs, missUs);
        index.close();
        store.close();
        if (bytes == 0)
            co_return 1;
    }

    // The last-use record and a clean-up with 100,000 addresses.
    const PlatformInfo platform(PlatformProbe::pretend(QStringLiteral("linux")));
    QtHttpTransport transport;
    UnavailableMethodChannel host(QStringLiteral("none"), clock);
    MemoryPrefs prefs;
    MediaCacheOptions options;
    options.freeSpace = [](const QString&) { return std::optional<qint64>(50000); };
    {
        auto cache = std::make_unique<MediaCache>(clock, prefs, platform, transport, host, mediaDir,
                                                  root + QStringLiteral("/tmp"), options);
        (void)cache->fileCache();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kAddresses; ++i)
            cache->markUsed(address(i));
        const double markMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        cache.reset(); // an orderly end saves the record at once
        std::printf("noting %d uses: %.1f ms in all; saving their record: %.1f ms\n", kAddresses, markMs,
                    double(t.nsecsElapsed()) / 1e6);
    }
    {
        // "--no-load" leaves the (slow) reading of the saved record out.
        MemoryPrefs empty;
        const bool load = !QCoreApplication::arguments().contains(QStringLiteral("--no-load"));
        MediaCache cache(clock, load ? static_cast<Prefs&>(prefs) : empty, platform, transport, host, mediaDir,
                         root + QStringLiteral("/tmp"), options);
        // The stored text is read and its table built on a worker; the UI thread starts the load
        // and merges its result.
        QElapsedTimer t;
        double startMs = 0;
        double loadGapMs = 0;
        {
            GapProbe probe;
            t.start();
            (void)cache.lastUsedMs(address(0)); // starts the load
            startMs = double(t.nsecsElapsed()) / 1e6;
            co_await cache.lastUseReady();
            loadGapMs = probe.longestMs();
        }
        const double loadMs = double(t.nsecsElapsed()) / 1e6;
        // The first use after the load changes the loaded table in place (nothing else holds it).
        t.restart();
        cache.markUsed(address(1));
        const double firstUseMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("loading the last-use record of %d addresses (%.1f MB): %.1f ms until ready; "
                    "longest UI-thread gap %.1f ms (starting it %.1f ms, the first use after it %.2f ms)\n",
                    kAddresses,
                    double(prefs.getString(QString::fromLatin1(MediaCache::kLastSeenKey)).value_or(QString()).size()) / 1e6,
                    loadMs, loadGapMs, startMs, firstUseMs);
        if (load && !cache.lastUsedMs(address(kAddresses - 1)))
            co_return 1;
        for (int i = 0; i < kAddresses; ++i)
            cache.markUsed(address(i));
        t.restart();
        GapProbe probe;
        const int removed = co_await cache.cleanupUnused();
        const double cleanupMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("clean-up with %d addresses and %d files: %.1f ms, longest UI-thread gap %.1f ms (%d removed)\n",
                    kAddresses, kFiles, cleanupMs, probe.longestMs(), removed);

        // The download queue over a playlist of 100,000 picture slides, the first 1000 of them
        // cached; the others lie on a host that does not answer (or a proxy that refuses it), so
        // downloads run meanwhile as they would.
        std::vector<MediaLookup::Json> slides;
        slides.reserve(kAddresses);
        for (int i = 0; i < kAddresses; ++i) {
            MediaLookup::Json slide = MediaLookup::Json::object();
            slide["url"] = (i < kFiles ? address(i) : QStringLiteral("http://192.0.2.1/media/p%1.jpg?n=%2").arg(i % 10).arg(i))
                               .toStdString();
            slide["type"] = "image/jpeg";
            slides.push_back(std::move(slide));
        }
        MediaCounters counters;
        DownloadQueue::Screen screen;
        screen.slides = [&slides]() -> const std::vector<MediaLookup::Json>& { return slides; };
        screen.isMounted = [] { return true; };
        DownloadQueue queue(clock, cache, counters, screen, root + QStringLiteral("/support"));
        {
            GapProbe passProbe;
            t.restart();
            co_await queue.queueRestOfPlaylist(0);
            std::printf("queueing pass over %d slides (%d cached): %.1f ms, %lld queued, longest UI-thread gap %.1f ms\n",
                        kAddresses, kFiles, double(t.nsecsElapsed()) / 1e6, static_cast<long long>(queue.queued().size()),
                        passProbe.longestMs());
        }
        {
            GapProbe usageProbe;
            t.restart();
            co_await queue.calculateCacheUsage();
            std::printf("cache-use count over %d slides: %.1f ms, longest UI-thread gap %.1f ms\n", kAddresses,
                        double(t.nsecsElapsed()) / 1e6, usageProbe.longestMs());
        }
        queue.cancelQueuedDownloads();
    }

    // The playlist reply of that many slides: what reading it costs, and what of that the UI
    // thread sees when it is read as the slideshow reads it.
    {
        QByteArray body = "[{\"orientation\":\"H\",\"counter\":\"no\"}";
        for (int i = 0; i < kAddresses; ++i)
            body += ",{\"url\":\"http://127.0.0.1:41234/media/p" + QByteArray::number(i % 10) + ".jpg?n="
                + QByteArray::number(i) + "\",\"type\":\"image/jpeg\"}";
        body += ']';
        QElapsedTimer t;
        t.start();
        std::optional<Playlist> playlist = PlaylistRecords::parsePlaylist(body);
        const double parseMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const QString signature = PlaylistRecords::playlistSig(playlist->slides);
        const double signatureMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        playlist.reset();
        const double freeMs = double(t.nsecsElapsed()) / 1e6;
        GapProbe readProbe;
        t.restart();
        PlaylistReading::Reply reply = co_await PlaylistReading::readReply(body);
        const double readMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("reading a playlist of %d slides (%.1f MB): parse %.1f ms, signature %.1f ms, freeing it %.1f ms; "
                    "read on a worker: %.1f ms until read, longest UI-thread gap %.1f ms\n",
                    kAddresses, double(body.size()) / 1e6, parseMs, signatureMs, freeMs, readMs, readProbe.longestMs());
        std::optional<Playlist> again = PlaylistRecords::parsePlaylist(body);
        t.restart();
        const bool same = again->slides == reply.playlist.slides;
        const double compareMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const QString text = QString::fromUtf8(body);
        const double textMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("  comparing it with an equal list: %.1f ms (%s); the reply as text: %.1f ms (%lld characters)\n",
                    compareMs, same ? "equal" : "not equal", textMs, static_cast<long long>(text.size()));
        freeOffThread(std::move(reply.playlist.slides));
        freeOffThread(std::move(again->slides));
    }
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The cache's own log lines are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    int result = 1;
    auto task = [](QString root, int* out) -> QCoro::Task<> {
        try {
            *out = co_await run(root);
        } catch (const std::exception& e) {
            std::printf("failed: %s\n", e.what());
        }
        QCoreApplication::quit();
    }(dir.path(), &result);
    app.exec();
    return result;
}
