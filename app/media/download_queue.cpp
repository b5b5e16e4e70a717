/*
 * Brings a screen's media onto disk one transfer at a time and answers requests with the cached
 * file's path, or with nothing when the medium must be played from the internet. Requests and the
 * playlist walk both feed one list of waiting addresses, and a map from address to its pending
 * result lets later requests join a download already waiting or running. Each finished transfer
 * answers its waiters and starts the next. The work runs in coroutines that may outlast the queue,
 * so they check a guarded pointer after suspending before they touch members again.
 */
#include "download_queue.h"

#include "core/async_wait.h"
#include "core/print.h"
#include "file_cache_error.h"
#include "media_cache.h"
#include "media_counters.h"
#include "playlist/playlist_records.h"
#include "work_slices.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace qb {

namespace {

// Sizes logged and stored as MB count 1,048,576 bytes each: a file of 1,572,864 bytes adds 1.5.
constexpr double kMiB = 1024.0 * 1024.0;

// A missing key, a value that is not a string and a slide that is not an object all read as the
// empty text, so callers test only for emptiness and malformed playlist data does not throw.
QString text(const nlohmann::ordered_json& slide, const char* key)
{
    if (!slide.is_object())
        return {};
    const auto it = slide.find(key);
    if (it == slide.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Bytes of all plain files below a folder, links not followed.
qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isFile() && !info.isSymLink())
            total += info.size();
    }
    return total;
}

} // namespace

// The clock, cache and counters are held by reference and must outlive the queue and also its
// running downloads, which go on using the clock and counters after the queue is gone.
DownloadQueue::DownloadQueue(Clock& clock, MediaCache& cache, MediaCounters& counters, Screen screen,
                             QString supportDir, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_cache(cache)
    , m_counters(counters)
    , m_screen(std::move(screen))
    , m_supportDir(std::move(supportDir))
{
}

DownloadQueue::~DownloadQueue()
{
    // The delayed callbacks hold a plain pointer to this object, so none may be left to fire after
    // it.
    for (Clock::TimerId id : m_delayedEnqueues)
        m_clock.cancel(id);
    // Whoever still waits hears "none", on the next turn of the event loop, so that no waiter runs
    // while this object is half destroyed. A download that runs finishes on its own.
    std::vector<Pending> waiting;
    // The running download has already left this list, so its waiters are not answered here;
    // runDownload completes them when the transfer ends.
    for (const QString& url : std::as_const(m_downloadQueue)) {
        if (m_downloadWaiters.contains(url))
            waiting.push_back(m_downloadWaiters.value(url));
    }
    if (!waiting.empty()) {
        m_clock.schedule(Duration::zero(), [waiting]() mutable {
            for (Pending& entry : waiting)
                entry.complete(std::nullopt);
        });
    }
}

// A screen that supplies no isMounted function counts as mounted.
bool DownloadQueue::mounted() const
{
    return !m_screen.isMounted || m_screen.isMounted();
}

// ---- Addresses ----

QString DownloadQueue::urlExtension(const QString& url)
{
    // Only the path is searched, so a query does not spoil the result: "clip.MP4?v=2" gives "mp4".
    // An address that strict parsing rejects is searched as plain text. No dot, or a dot at the
    // very end, gives the empty text.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString path = parsed.isValid() ? parsed.path() : url;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == path.size() - 1)
        return {};
    return path.mid(dot + 1).toLower();
}

// The comparison is case-sensitive and expects the lower-case form urlExtension returns; an empty
// extension is refused.
bool DownloadQueue::isCacheableExtension(const QString& extension)
{
    static const QSet<QString> kSupported = {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp"),
        QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv"),
    };
    return kSupported.contains(extension);
}

// Judges by the slide's declared type alone. The playlist walk also tests the address's extension,
// and a slide must pass both to be queued.
bool DownloadQueue::isCacheableSlide(const Json& slide)
{
    const QString type = text(slide, "type");
    return PlaylistRecords::isImageType(type) || PlaylistRecords::isVideoType(type);
}

QString DownloadQueue::slideUrl(const Json& slide)
{
    return text(slide, "url");
}

// Changes when an address, the order or the number of slides changes, and not when other slide
// fields do. Two slides, "a.jpg" and one without an address, digest the text "2|a.jpg|".
QByteArray DownloadQueue::playlistSignature(const std::vector<Json>& slides)
{
    // The text "<count>|<url>|<url>…" (the empty text for a slide without one), digested as it
    // goes: one look at each slide and no copy of the list.
    QCryptographicHash digest(QCryptographicHash::Md5);
    digest.addData(QByteArray::number(qulonglong(slides.size())));
    for (const Json& slide : slides) {
        digest.addData(QByteArrayView("|", 1));
        if (!slide.is_object())
            continue;
        const auto it = slide.find("url");
        if (it != slide.end() && it->is_string()) {
            const std::string& url = it->get_ref<const std::string&>();
            digest.addData(QByteArrayView(url.data(), qsizetype(url.size())));
        }
    }
    return digest.result();
}

// ---- Requests ----

QCoro::Task<std::optional<QString>> DownloadQueue::getCachedFile(QString url, Options options)
{
    // Tries the cache first, then, if allowed, the network. An empty answer covers every case
    // without a usable file: live stream, offline, unsupported type, failed download or time run
    // out.
    if (url.isEmpty())
        co_return std::nullopt;
    const QPointer<DownloadQueue> self(this);
    Clock& clock = m_clock;
    MediaCache& cache = m_cache;

    // Marked before the look-up, so a request counts as a use of the medium whether or not its
    // file is found.
    cache.markUsed(url);
    const QString extension = urlExtension(url);
    if (extension == QLatin1String("m3u8")) {
        appPrint(QStringLiteral("⚠️ Skipping cache for live stream: ") + url);
        co_return std::nullopt;
    }
    try {
        // Only a whole file is answered: one cut short, grown or replaced is dropped and fetched again.
        const std::optional<FileRecord> record = cache.fileCache().getFileFromCache(url);
        if (record) {
            appPrint(QStringLiteral("✅ Loaded from cache: ") + url);
            co_return record->path;
        }
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Cache lookup failed: ") + QString::fromUtf8(e.what()));
    }
    if (!options.startDownload)
        co_return std::nullopt;

    bool offline = false;
    if (m_screen.isDeviceOffline) {
        // The copy lives in the coroutine's frame, so the function being awaited stays alive even
        // if the queue and its m_screen are destroyed meanwhile.
        const auto check = m_screen.isDeviceOffline;
        offline = co_await check();
        if (!self)
            co_return std::nullopt;
    }
    if (offline) {
        appPrint(QStringLiteral("❌ No internet & not found in cache: ") + url);
        co_return std::nullopt;
    }
    if (!isCacheableExtension(extension)) {
        appPrint(QStringLiteral("⚠️ Skipping caching for unsupported file type: ") + url);
        co_return std::nullopt;
    }

    // Three cases: no maxWait waits until the download ends, a positive one waits at most that
    // long, and zero or less does not wait but only queues the medium, at once or after
    // enqueueDelay.
    if (!options.maxWait || *options.maxWait > Duration::zero()) {
        const Pending pending = downloadToCache(url, options.urgent);
        if (!options.maxWait)
            co_return co_await pending.wait();
        // Two layers of optional: the outer one is empty when time ran out, the inner one when the
        // download ended without a file. Running out of time leaves the download queued or
        // running.
        const std::optional<std::optional<QString>> result =
            co_await withTimeout(clock, detail::awaitCompletion(pending), *options.maxWait);
        if (!result) {
            appPrint(QStringLiteral("⚡ Download slow, playing from internet (caching in background): ") + url);
            co_return std::nullopt;
        }
        co_return *result;
    }

    if (options.enqueueDelay <= Duration::zero())
        downloadToCache(url, false);
    else
        enqueueLater(url, options.enqueueDelay);
    appPrint(QStringLiteral("⚡ Not cached yet, playing from internet (caching in background): ") + url);
    co_return std::nullopt;
}

void DownloadQueue::enqueueLater(const QString& url, Duration delay)
{
    // The callback needs its own timer id, which is known only once schedule returns, hence the
    // shared slot. It removes that id first, so m_delayedEnqueues holds only timers still to fire.
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = m_clock.schedule(delay, [this, url, id] {
        m_delayedEnqueues.erase(std::remove(m_delayedEnqueues.begin(), m_delayedEnqueues.end(), *id),
                                m_delayedEnqueues.end());
        if (mounted())
            downloadToCache(url, false);
    });
    m_delayedEnqueues.push_back(*id);
}

// ---- The queue ----

DownloadQueue::Pending DownloadQueue::downloadToCache(const QString& url, bool urgent)
{
    // The map covers waiting and running downloads alike, so an address is fetched once however
    // many ask for it, and all of them share one result.
    const auto existing = m_downloadWaiters.constFind(url);
    if (existing == m_downloadWaiters.constEnd()) {
        Pending entry;
        m_downloadWaiters.insert(url, entry);
        m_cache.markUsed(url);
        if (urgent)
            m_downloadQueue.prepend(url);
        else
            m_downloadQueue.append(url);
        pumpDownloads();
        return entry;
    }
    const Pending entry = *existing;
    // An urgent repeat moves a waiting address to the front: with a, b, c waiting, an urgent c
    // gives c, a, b. A running download needs no move, and indexOf gives -1 for an address not in
    // the list.
    if (urgent && m_downloadingUrl != url) {
        const qsizetype at = m_downloadQueue.indexOf(url);
        if (at > 0)
            m_downloadQueue.move(at, 0);
    }
    return entry;
}

// Starts the next download if none runs. With kMaxStalled given-up transfers still unfinished,
// nothing starts until watchAbandoned sees one end. Calling it too often does no harm, so it
// follows each change that could free the way.
void DownloadQueue::pumpDownloads()
{
    if (m_downloadingUrl)
        return;
    if (m_downloadQueue.isEmpty() || m_counters.stalledDownloads >= kMaxStalled)
        return;
    const QString url = m_downloadQueue.takeFirst();
    // Set before the call, because the coroutine runs at once up to its first suspension and
    // clears this field itself when it ends.
    m_downloadingUrl = url;
    runDownload(url, m_downloadWaiters.value(url));
}

// Runs one transfer under a time limit and completes its entry whatever happens: errors are
// logged, and the waiters get an empty result rather than an exception.
QCoro::Task<> DownloadQueue::runDownload(QString url, Pending entry)
{
    const QPointer<DownloadQueue> self(this);
    Clock& clock = m_clock;
    MediaCounters* counters = &m_counters;

    appPrint(QStringLiteral("⬇️ Downloading (%1 waiting): %2").arg(m_downloadQueue.size()).arg(url));
    const qint64 startedMs = clock.monotonicMs();
    std::optional<QString> result;
    try {
        // The transfer's outcome goes into a completion of its own, so that after the time limit
        // passes here watchAbandoned can still wait for the real end.
        Completion<QString> download;
        detail::pipeInto(m_cache.fileCache().getSingleFile(url), download);
        const std::optional<QString> file =
            co_await withTimeout(clock, detail::awaitCompletion(download), kDownloadLimit);
        if (!file) {
            // Counted before the watcher starts, since the watcher may find the transfer already
            // ended and lower the count at once.
            ++counters->stalledDownloads;
            watchAbandoned(download, self, counters, url);
            // Given up means stopped: the transfer ends and its partial file goes.
            if (self)
                self->m_cache.fileCache().abortDownload(url);
            throw std::runtime_error("download > 20 min");
        }
        if (QFileInfo::exists(*file)) {
            appPrint(QStringLiteral("🌐 Downloaded and cached in %1 ms: %2")
                         .arg(clock.monotonicMs() - startedMs)
                         .arg(url));
            result = *file;
        }
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Error downloading file: ") + QString::fromUtf8(e.what()));
    }

    // The address is released before the waiters are answered, so one that resumes and asks again
    // starts a fresh download instead of joining the finished entry. Answering may also destroy
    // the queue, hence the second check of self before the next download starts.
    if (self) {
        if (self->m_downloadingUrl == url)
            self->m_downloadingUrl.reset();
        self->m_downloadWaiters.remove(url);
    }
    entry.complete(result);
    if (self)
        self->pumpDownloads();
}

// Balances the stalled count once a given-up transfer really ends, with or without an error. All
// arguments come by value, so the frame depends on the queue only through the guarded pointer.
QCoro::Task<> DownloadQueue::watchAbandoned(Completion<QString> download, QPointer<DownloadQueue> queue,
                                            MediaCounters* counters, QString url)
{
    try {
        co_await download.wait();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Download given up after 20 min ended with an error: %1 (%2)").arg(url, currentErrorText()));
    }
    --counters->stalledDownloads;
    if (queue)
        queue->pumpDownloads();
}

// Drops what waits but leaves the running download alone: its address is no longer in the list, so
// its entry stays in the map and its waiters still get their file.
void DownloadQueue::cancelQueuedDownloads()
{
    // A pass still under way ends here; not having run through, it does not count as done.
    if (m_passRunning) {
        m_passRunning = false;
        // Without its signature, the same playlist can be walked again at once instead of being
        // held back by kRequeueAfter.
        m_queueSignature.reset();
    }
    // A walk that is suspended sees the new number when it resumes and stops before queueing more.
    ++m_passGeneration;
    for (Clock::TimerId id : m_delayedEnqueues)
        m_clock.cancel(id);
    m_delayedEnqueues.clear();

    const QStringList queued = std::exchange(m_downloadQueue, {});
    std::vector<Pending> dropped;
    for (const QString& url : queued) {
        const auto it = m_downloadWaiters.constFind(url);
        if (it != m_downloadWaiters.constEnd()) {
            dropped.push_back(*it);
            m_downloadWaiters.remove(url);
        }
    }
    // Completed last: a waiter that resumes finds the queue already empty.
    for (Pending& entry : dropped)
        entry.complete(std::nullopt);
}

// ---- Filling the cache ----

QCoro::Task<> DownloadQueue::queueRestOfPlaylist(int from)
{
    // Walks the whole playlist once, starting at the given index and wrapping round, and queues
    // each medium that is not yet stored, waiting or marked as failed.
    const QPointer<DownloadQueue> self(this);
    if (!m_screen.slides || m_screen.slides().empty())
        co_return;
    const size_t length = m_screen.slides().size();

    QByteArray signature = playlistSignature(m_screen.slides());
    const qint64 now = m_clock.monotonicMs();
    // An unchanged list is skipped until kRequeueAfter has passed since its last walk; a changed
    // one is walked at once. The monotonic clock keeps changes of the wall clock out of this.
    if (m_queueSignature == signature && m_queuedAtMs && now - *m_queuedAtMs < kRequeueAfter.count())
        co_return;
    m_queueSignature = std::move(signature);
    m_queuedAtMs = now;
    // This pass ends any older one: only the newest list is walked.
    const quint64 pass = ++m_passGeneration;
    m_passRunning = true;
    Clock& clock = m_clock;
    const auto current = [&self, pass] { return self && self->m_passGeneration == pass; };

    // Brings any index into range, negative ones too: with 5 slides, 7 starts at 2 and -1 starts
    // at 4.
    const size_t start = size_t(((qint64(from) % qint64(length)) + qint64(length)) % qint64(length));
    // The tables this walk may fill grow once here, not by doubling in the middle of a slice.
    m_downloadWaiters.reserve(qMax(m_downloadWaiters.size(), qsizetype(length)));
    m_cache.reserveUses(qsizetype(length));
    WorkSlices slices(clock, kSliceItems, kSliceTime);
    for (size_t i = 0; i < length; ++i) {
        // Long lists are walked in slices with a turn of the event loop between them, so the UI
        // thread is not held up. Anything may happen in that turn, so the pass must prove it is
        // still the current one.
        if (slices.spent()) {
            co_await nextTurn(clock);
            if (!current())
                co_return;
            slices.next();
        }
        if (!mounted())
            break;
        // Fetched anew for each slide, because the list may be replaced while the walk is
        // suspended. A different length ends the walk, as the start index was worked out for the
        // old one.
        const std::vector<Json>& list = m_screen.slides();
        if (list.size() != length)
            break;
        const Json& slide = list[(start + i) % length];
        if (!slide.is_object())
            continue;
        // A copy, since the slide itself may be gone after the offline check below has suspended.
        const QString url = slideUrl(slide);
        if (url.isEmpty() || !isCacheableSlide(slide))
            continue;
        if (m_downloadWaiters.contains(url))
            continue;
        if (m_screen.isMarkedFailed && m_screen.isMarkedFailed(url))
            continue;
        if (!isCacheableExtension(urlExtension(url)))
            continue;
        try {
            // A record whose file is no longer whole is dropped by the look-up: queued again below.
            if (m_cache.fileCache().getFileFromStore(url))
                continue;
        } catch (const std::exception& e) {
            appPrint(QStringLiteral("⚠️ Cache lookup failed: ") + QString::fromUtf8(e.what()));
        }

        if (m_screen.isDeviceOffline) {
            const auto check = m_screen.isDeviceOffline;
            const bool offline = co_await check();
            if (!current())
                co_return;
            if (offline)
                break;
        }
        // Tested again because the offline check may have suspended and a request queued this
        // address meanwhile. Inserting over its entry would leave that request's waiters without
        // an answer.
        if (!m_downloadWaiters.contains(url)) {
            m_downloadWaiters.insert(url, Pending());
            m_cache.markUsed(url);
            m_downloadQueue.append(url);
            pumpDownloads();
        }
    }
    if (current())
        m_passRunning = false;
}

// Fetches the given slides one after another, each for at most kPredownloadLimit; a failure is
// logged and the next slide follows. The list is taken by value, so it stays intact across
// suspensions.
QCoro::Task<> DownloadQueue::predownloadSlides(std::vector<Json> slides)
{
    const QPointer<DownloadQueue> self(this);
    Clock& clock = m_clock;
    const Options defaults;
    WorkSlices slices(clock, kSliceItems, kSliceTime);
    for (const Json& slide : slides) {
        if (slices.spent()) {
            co_await nextTurn(clock);
            slices.next();
        }
        if (!self || !mounted())
            co_return;
        const QString url = slideUrl(slide);
        if (!slide.is_object() || url.isEmpty() || !isCacheableSlide(slide))
            continue;
        try {
            co_await withTimeout(clock, getCachedFile(url, defaults), kPredownloadLimit);
        } catch (...) {
            appPrint(QStringLiteral("⚠️ Predownload failed: %1 (%2)").arg(url, currentErrorText()));
        }
    }
}

// Adds up the cached files of the playlist and the size of the support folder, then publishes both
// in the shared counters. If the queue goes or the list changes length midway, it returns without
// touching the counters.
QCoro::Task<> DownloadQueue::calculateCacheUsage()
{
    const QPointer<DownloadQueue> self(this);
    MediaCache& cache = m_cache;
    MediaCounters& counters = m_counters;
    const QString supportDir = m_supportDir;
    Clock& clock = m_clock;
    try {
        if (!m_screen.slides)
            co_return;
        // The list is read where it lies, slide by slide; a list that changes meanwhile ends the
        // count (the next screen counts again).
        const size_t length = m_screen.slides().size();
        double sum = 0;
        QSet<QString> counted; // a medium shown twice takes its room once
        // Measuring must not fetch anything, so getCachedFile is asked only to look. It still
        // marks each address as used.
        Options lookOnly;
        lookOnly.startDownload = false;
        WorkSlices slices(clock, kSliceItems, kSliceTime);
        for (size_t i = 0; i < length; ++i) {
            if (slices.spent()) {
                co_await nextTurn(clock);
                if (!self)
                    co_return;
                slices.next();
            }
            if (m_screen.slides().size() != length)
                co_return;
            const QString url = slideUrl(m_screen.slides()[i]);
            if (url.isEmpty())
                continue;
            const std::optional<QString> file = co_await getCachedFile(url, lookOnly);
            if (!self)
                co_return;
            if (!file || counted.contains(*file))
                continue;
            const QFileInfo info(*file);
            if (info.exists()) {
                counted.insert(*file);
                sum += double(info.size()) / kMiB;
            }
        }
        counters.slideCacheUsageMB = {{QStringLiteral("Total Slide Cache"), sum}};
        const double appMb = double(folderBytes(supportDir)) / kMiB;
        counters.appStorageUsageMb = appMb;
        // When the cache cannot give its own size, the slide total stands in, rounded to whole
        // megabytes: 12.6 becomes 13.
        counters.healthCacheMb = cache.cacheSizeMb().value_or(qRound64(sum));
        appPrint(QStringLiteral("Slide Cache Total: %1 MB").arg(sum, 0, 'f', 2));
        appPrint(QStringLiteral("App Documents Usage: %1 MB").arg(appMb, 0, 'f', 2));
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Cache usage calc failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace qb
