/*
 * Keeps downloaded media in a store on disk and frees space by the time of last use. fileCache()
 * builds the download services and the store on first use, once placeStore() has settled the
 * directory for the run. A clean-up pass waits for the last-use record, drops what was unused too
 * long, sizes the rest, shrinks it to a budget and sweeps files without a record. The pass can be
 * suspended between steps, so it checks through a QPointer that the cache still exists before
 * touching it again. Timers start the passes, and low disk space starts one early.
 */
#include "media_cache.h"

#include "core/method_channel.h"
#include "core/platform_info.h"
#include "core/prefs.h"
#include "core/print.h"
#include "file_cache_error.h"
#include "http_file_service.h"
#include "limited_http_client.h"
#include "store_trust.h"
#include "work_slices.h"
#include "net/http_transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <vector>

namespace qb {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

MediaCache::MediaCache(Clock& clock, Prefs& prefs, const PlatformInfo& platform, HttpTransport& transport,
                       MethodChannel& androidHost, QString mediaDir, QString tempDir, MediaCacheOptions options,
                       QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_prefs(prefs)
    , m_platform(platform)
    , m_transport(transport)
    , m_androidHost(androidHost)
    , m_mediaDir(std::move(mediaDir))
    , m_tempDir(std::move(tempDir))
    , m_storeParent(m_mediaDir)
    , m_options(std::move(options))
    , m_lastUse(clock, prefs, m_options.background)
    , m_firstCleanupTimer(clock)
    , m_dailyCleanupTimer(clock)
    , m_diskCheckTimer(clock)
{
    // Hooks left empty in the options are filled with the system's own here, so the later calls
    // need no check for an empty function.
    if (!m_options.freeSpace)
        m_options.freeSpace = volumeFreeMb;
    const FileMoveOps standard = FileMoveOps::system();
    if (!m_options.storeMoves.rename)
        m_options.storeMoves.rename = standard.rename;
    if (!m_options.storeMoves.copy)
        m_options.storeMoves.copy = standard.copy;
}

MediaCache::~MediaCache()
{
    // The last-use record saves itself as it goes (an orderly exit keeps the uses noted since).
    if (m_fileCache)
        m_fileCache->close();
}

// The desktop key differs from the default one, under which dropOldDesktopCache() looks for the
// earlier store.
QString MediaCache::key() const
{
    return QString::fromLatin1(m_platform.isDesktop() ? kDesktopKey : FileCache::kDefaultKey);
}

// Follows m_storeParent, which placeStore() may change, so the path is settled only after that has
// run. The sweep gets here after fileCache(), which sees to it.
QString MediaCache::storeDir() const
{
    return m_storeParent + QLatin1Char('/') + key();
}

const QString& MediaCache::placeStore()
{
    if (m_storePlaced)
        return m_storeParent;
    // Set before the work, so the directory is decided once in a run, and later calls return the
    // same one whatever the outcome was.
    m_storePlaced = true;
    m_storeParent = m_mediaDir;
    // The cleaned paths are compared, so that "/a/b/" and "/a/b" count as one directory and no
    // store is moved onto itself.
    if (QDir::cleanPath(m_mediaDir) != QDir::cleanPath(m_tempDir))
        moveStoreOutOfTemp();
    // Nothing another user made or may write is used: they could have put their own pictures there.
    const StorePlace place = chooseStorePlace(m_storeParent, key());
    // The refusal is only logged; the run goes on with the parent directory that came with it.
    if (!place.refusal.isEmpty())
        appPrint(place.refusal);
    m_storeParent = place.parent;
    return m_storeParent;
}

// Moves the store once, remembered by a flag in the preferences. Outcomes that settle the matter
// set the flag; a move that could not begin or that threw leaves it unset, so the next start tries
// again.
void MediaCache::moveStoreOutOfTemp()
{
    const QString moved = QString::fromLatin1(kStoreMovedKey);
    try {
        if (m_prefs.getBool(moved).value_or(false))
            return;
        // A missing store goes on to moveStore() like an own one. With any other answer the flag
        // is set as well, so the old store is left where it is and not considered again.
        if (const PathTrust trust = storeTrust(m_tempDir, key());
            trust != PathTrust::Own && trust != PathTrust::Missing) {
            appPrint(QStringLiteral("⚠️ Media cache: the old store in %1 %2; it is not taken over")
                         .arg(m_tempDir, pathTrustText(trust)));
            m_prefs.setBool(moved, true);
            return;
        }
        const StoreMove result = moveStore(m_tempDir, m_mediaDir, key(), m_options.storeMoves);
        switch (result.outcome) {
        case StoreMove::Outcome::NothingToMove:
            break;
        // Counts as settled: the flag below is set, and the old store is not offered for a move
        // again.
        case StoreMove::Outcome::TargetInUse:
            appPrint(QStringLiteral("⚠️ Media cache: a store already lies in %1; the old one in %2 is left as it is")
                         .arg(m_mediaDir, m_tempDir));
            break;
        case StoreMove::Outcome::Moved: {
            QString line = QStringLiteral("📦 Media cache: store moved from %1 to %2, %3 file(s)")
                               .arg(m_tempDir, m_mediaDir)
                               .arg(result.moved);
            if (result.dropped > 0)
                line += QStringLiteral(", %1 record(s) without their file dropped").arg(result.dropped);
            if (!result.error.isEmpty())
                line += QStringLiteral("; ") + result.error;
            appPrint(line);
            break;
        }
        case StoreMove::Outcome::IndexStayed:
            // Nothing was moved: the old store is whole, so it serves this run where it is.
            m_storeParent = m_tempDir;
            appPrint(QStringLiteral("⚠️ Media cache: cannot move the store to %1, using it in %2 until the next start: %3")
                         .arg(m_mediaDir, m_tempDir, result.error));
            // Returns past the flag, so that the move is tried again at the next start.
            return;
        }
        m_prefs.setBool(moved, true);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: moving the store to %1 failed, trying again next time: %2")
                     .arg(m_mediaDir, currentErrorText()));
    }
}

FileCache& MediaCache::fileCache()
{
    if (!m_fileCache) {
        // The services are members of their own because dropOldDesktopCache() opens a second
        // FileCache on the same one. m_fileService works on *m_httpService by reference, so the
        // HTTP service has to be there first and stay.
        if (!m_fileService) {
            const StallSafeFileService::Limits& limits = m_options.limits;
            m_httpService = std::make_unique<HttpFileService>(
                std::make_shared<LimitedHttpClient>(m_transport, m_clock, limits.connectTimeout,
                                                    limits.idleConnectionTimeout),
                m_clock);
            m_fileService = std::make_unique<StallSafeFileService>(*m_httpService, m_clock, m_options.limits);
        }
        FileCache::Config config;
        config.storeKey = key();
        // Any move of the old store happens in this call, before the FileCache is made on the
        // directory.
        config.tempDir = placeStore();
        config.maxFileBytes = m_options.maxFileBytes;
        // Asked again through the callback, so the room reflects the disk and the store at that
        // moment and not at construction.
        config.roomBytes = [this] { return downloadRoomBytes(); };
        m_fileCache = std::make_unique<FileCache>(config, *m_fileService, m_clock);
    }
    return *m_fileCache;
}

qint64 MediaCache::nowMs() const
{
    return m_clock.epochMs();
}

// ---- Last use ----

void MediaCache::markUsed(const QString& url)
{
    m_lastUse.markUsed(url);
}

// Starts the load but does not wait for it: an address known only from the stored text can come
// back empty until the load is merged. That is why the clean-up awaits ready() before it decides.
std::optional<qint64> MediaCache::lastUsedMs(const QString& url)
{
    m_lastUse.startLoad();
    return m_lastUse.lastUsedMs(url);
}

// Removes record and file but leaves the last use alone; forgetMedium() drops both. A failure is
// logged and not passed on, so one bad file does not end a clean-up pass.
void MediaCache::remove(const QString& url)
{
    if (url.isEmpty())
        return;
    try {
        FileCache& files = fileCache();
        QString file;
        // The path is read before removeFile(), as the record that names it is gone afterwards.
        // The file itself is then deleted only if it is still there.
        if (const std::optional<FileRecord> record = files.getFileFromStore(url))
            file = record->path;
        files.removeFile(url);
        if (!file.isEmpty() && QFileInfo::exists(file))
            QFile::remove(file);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: cannot remove %1: %2").arg(url, currentErrorText()));
    }
}

// ---- Free space ----

QCoro::Task<std::optional<qint64>> MediaCache::freeDiskMb()
{
    // An empty result means unknown, not full: the clean-up then takes a fixed budget, and
    // checkDisk() does nothing.
    try {
        if (m_platform.isAndroid()) {
            MethodChannel& host = m_androidHost;
            const QString method = QStringLiteral("storageInfo");
            const MethodResult result = co_await host.call(method);
            if (!result.ok())
                co_return std::nullopt;
            // A missing "free" gives an invalid value and text that is no number fails the
            // conversion; both count as unknown. A fraction is cut off, so 1234.9 becomes 1234.
            const QVariant free = result.value.toMap().value(QStringLiteral("free"));
            bool ok = false;
            const double mb = free.toDouble(&ok);
            if (!free.isValid() || !ok)
                co_return std::nullopt;
            co_return static_cast<qint64>(mb);
        }
        // Measured on the volume that holds the store, which is why the store is placed first. A
        // platform that is neither Android nor desktop falls through to unknown.
        if (m_platform.isDesktop())
            co_return m_options.freeSpace(placeStore());
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: free disk space unknown: ") + currentErrorText());
    }
    co_return std::nullopt;
}

std::optional<qint64> MediaCache::downloadRoomBytes()
{
    // Without a store there is nothing to measure, and this must not build one, as fileCache()
    // itself hands this method out as a callback.
    if (!m_fileCache)
        return std::nullopt;
    // Where the free space cannot be told, one file may still take no more than the whole budget.
    const qint64 fixedBudget = (m_platform.isTizenOs() ? kTizenBudgetMb : kMaxBudgetMb) * kMiB;
    if (!m_platform.isDesktop())
        return fixedBudget;
    std::optional<qint64> freeMb;
    qint64 cacheBytes = 0;
    try {
        freeMb = m_options.freeSpace(placeStore());
        cacheBytes = m_fileCache->storedBytes(); // asked before every download: one sum, not every row
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: room for downloads unknown: ") + currentErrorText());
        return fixedBudget;
    }
    if (!freeMb)
        return fixedBudget;
    // The store may take half of what it holds and what is free together, within the two limits.
    // With 300 MB stored and 700 MB free the budget is 500 MB, if the limits allow it, which
    // leaves room for 200 MB.
    const qint64 budgetMb = std::clamp((cacheBytes / kMiB + *freeMb) / 2, kMinBudgetMb, kMaxBudgetMb);
    // Never more than is really free, and zero when the store is already over its budget: 600 MB
    // stored with 200 MB free gives a budget of 400 MB and a difference of -200.
    return std::max<qint64>(0, std::min(budgetMb * kMiB - cacheBytes, *freeMb * kMiB));
}

// ---- Clean-up ----

QCoro::Task<int> MediaCache::cleanupUnused()
{
    return m_cleanupInFlight.run([this] { return runCleanup(); });
}

QCoro::Task<int> MediaCache::runCleanup()
{
    // The cache may be destroyed while this coroutine is suspended. The tally lies in the
    // coroutine's own frame, so its count can still be returned then.
    const QPointer<MediaCache> self(this);
    CleanupTally tally;
    ++m_cleanupPasses;

    // The clean-up decides on the whole record: it waits for the stored one to load.
    co_await m_lastUse.ready();
    if (!self)
        co_return tally.removed;
    // Has to come after the load, as it finds the old files by the recorded addresses, and before
    // removeUnusedMedia(), which forgets some of those addresses.
    dropOldDesktopCache();

    co_await removeUnusedMedia(tally);
    if (!self)
        co_return tally.removed;

    // An error in here ends the measuring and shrinking only: finishCleanup() still runs, so the
    // addresses already forgotten are saved.
    try {
        const std::optional<qint64> free = co_await freeDiskMb();
        if (!self)
            co_return tally.removed;
        FileCache& files = fileCache();

        MediaInUse inUse = co_await sizeMediaInUse(files);
        if (!self)
            co_return tally.removed;

        // The same halving as in downloadRoomBytes(), but from the sizes found on disk: 900 MB in
        // use and 100 MB free give 500 MB, if the limits allow it, so about 400 MB have to go.
        const qint64 budget = !free ? (m_platform.isTizenOs() ? kTizenBudgetMb : kMaxBudgetMb)
                                    : std::clamp((inUse.totalBytes / kMiB + *free) / 2, kMinBudgetMb, kMaxBudgetMb);
        // Unknown free space counts as enough and gets the wide window.
        const qint64 window = (!free || *free >= kNarrowProtectionBelowMb) ? kWideProtection.count()
                                                                          : kNarrowProtection.count();
        co_await shrinkToBudget(inUse, budget, window, tally);
        if (!self)
            co_return tally.removed;
        m_cacheSizeMb = inUse.totalBytes / kMiB;

        tally.removed += sweepStrayFiles(files);

        QString line = QStringLiteral("🧹 Media cache: %1 MB (had %2 MB").arg(*m_cacheSizeMb).arg(budget);
        if (free)
            line += QStringLiteral(", khaali %1 MB").arg(*free);
        appPrint(line + QLatin1Char(')'));
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Media cache cleanup stopped early: %1").arg(errorText(e)));
    }
    if (!self)
        co_return tally.removed;

    finishCleanup(tally);
    co_return tally.removed;
}

void MediaCache::forgetMedium(const QString& url, CleanupTally& tally)
{
    remove(url);
    m_lastUse.forget(url);
    ++tally.removed;
    // Kept apart from the count, which the sweep of stray files raises too: strays alone change
    // nothing in the last-use record and call for no save.
    tally.forgotten = true;
}

// Media nobody asked for in 10 days. A long playlist leaves many addresses: the walk goes in
// slices, and a use noted meanwhile keeps its address.
QCoro::Task<> MediaCache::removeUnusedMedia(CleanupTally& tally)
{
    const QPointer<MediaCache> self(this);
    Clock& clock = m_clock;
    const qint64 start = nowMs();
    // A copy of the addresses, because forgetMedium() takes entries out of the table during the
    // walk and new uses may be noted while it is suspended.
    const QList<QString> urls = m_lastUse.entries().keys();
    WorkSlices slices(clock);
    for (const QString& url : urls) {
        if (slices.spent()) {
            co_await nextTurn(clock);
            if (!self)
                co_return;
            slices.next();
        }
        // Looked up afresh for each address. A use noted after the walk began is later than start,
        // so the difference is negative and the address stays; one exactly at the limit stays too.
        const std::optional<qint64> lastUse = m_lastUse.lastUsedMs(url);
        if (!lastUse || start - *lastUse <= kUnusedAfter.count())
            continue;
        forgetMedium(url, tally);
    }
}

// The size of what is still in use, oldest use first. Only an address with a record has a file:
// the walk goes over the index (its object limit keeps it short), not over every address a
// playlist ever named.
QCoro::Task<MediaCache::MediaInUse> MediaCache::sizeMediaInUse(FileCache& files)
{
    const QPointer<MediaCache> self(this);
    Clock& clock = m_clock;
    MediaInUse inUse;
    std::vector<MediaInUse::Entry>& entries = inUse.entries;
    for (const FileRecord& record : files.allRecords()) {
        // A record without a known use is left out: it is neither counted in the total nor a
        // candidate for shrinking.
        if (const std::optional<qint64> lastUse = m_lastUse.lastUsedMs(record.url))
            entries.push_back({record.url, *lastUse, record, std::nullopt});
    }
    // The address breaks ties, so that media last used in the same millisecond still have a fixed
    // order.
    std::sort(entries.begin(), entries.end(), [](const MediaInUse::Entry& a, const MediaInUse::Entry& b) {
        return a.lastUse != b.lastUse ? a.lastUse < b.lastUse : a.url < b.url;
    });
    WorkSlices sizing(clock);
    for (MediaInUse::Entry& e : entries) {
        if (sizing.spent()) {
            co_await nextTurn(clock);
            if (!self)
                co_return inUse;
            sizing.next();
        }
        const QFileInfo info(e.record.path);
        // Only a file of exactly the recorded length counts. Otherwise the size stays empty, which
        // keeps the entry out of the total and makes shrinkToBudget() pass over it.
        if (info.exists() && info.isFile() && info.size() == e.record.length) {
            e.size = info.size();
            inUse.totalBytes += *e.size;
        } else {
            (void)files.getFileFromStore(e.url); // not whole: the look-up drops it
        }
    }
    co_return inUse;
}

// Shrink to the budget, oldest use first, never touching what was used within the window.
QCoro::Task<> MediaCache::shrinkToBudget(MediaInUse& inUse, qint64 budgetMb, qint64 windowMs, CleanupTally& tally)
{
    const QPointer<MediaCache> self(this);
    Clock& clock = m_clock;
    const qint64 now = nowMs();
    WorkSlices shrinking(clock);
    for (const MediaInUse::Entry& e : inUse.entries) {
        if (shrinking.spent()) {
            co_await nextTurn(clock);
            if (!self)
                co_return;
            shrinking.next();
        }
        // The time in the entry may be out of date after a pause, so the record is asked again;
        // the entry's own time serves if the address is gone from it.
        const qint64 lastUse = m_lastUse.lastUsedMs(e.url).value_or(e.lastUse);
        // The order is oldest first, so the walk ends here instead of skipping on. Whole megabytes
        // are compared: a total of 500.9 MB meets a budget of 500.
        if (budgetMb >= inUse.totalBytes / kMiB || now - lastUse < windowMs)
            break;
        // Its file was not whole and is not in the total, so dropping it would bring the total no
        // nearer to the budget.
        if (!e.size)
            continue;
        forgetMedium(e.url, tally);
        // Lowers the total that the next round tests: with a budget of 500 MB and 620 MB in use,
        // dropping 80 MB leaves 540, dropping 60 more leaves 480, and the walk stops. The caller
        // reads the rest as the new cache size.
        inUse.totalBytes -= *e.size;
    }
}

// Files of the store that no record claims are leftovers of interrupted downloads. Every record
// of the index counts, not only the media still in use, so a file is never swept while a record
// points at it.
int MediaCache::sweepStrayFiles(FileCache& files)
{
    QSet<QString> names;
    std::optional<QString> lookupFailed; // what failed, for the log
    try {
        for (const FileRecord& record : files.allRecords())
            names.insert(record.fileName);
    } catch (...) {
        // The set of names may be incomplete now, and a sweep with it would take claimed files for
        // strays, so none is made.
        lookupFailed = QStringLiteral("the index: ") + currentErrorText();
    }
    if (!lookupFailed)
        return sweepOrphans(names);
    appPrint(QStringLiteral("⚠️ Media cache: no sweep of stray files, a record lookup failed for ") + *lookupFailed);
    return 0;
}

// The record of what was forgotten, the time of this clean-up, and its line.
void MediaCache::finishCleanup(const CleanupTally& tally)
{
    // Not awaited: the save goes on in its own slices after this method has returned.
    if (tally.forgotten)
        m_lastUse.saveInSlices();
    try {
        m_prefs.setInt(QString::fromLatin1(kCleanupLastKey), nowMs());
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: cannot save %1: %2").arg(QLatin1String(kCleanupLastKey), currentErrorText()));
    }
    appPrint(QStringLiteral("🧹 Media cache cleanup: removed %1 unused file(s)").arg(tally.removed));
}

// Deletes the old files directly in the store directory whose names are not in the set, and
// returns how many really went. Subdirectories and symbolic links are left alone.
int MediaCache::sweepOrphans(const QSet<QString>& names)
{
    // With no names at all every old file would look like a stray, so an empty index sweeps
    // nothing.
    if (names.isEmpty())
        return 0;
    const QDir dir(storeDir());
    if (!dir.exists())
        return 0;
    int count = 0;
    const QDateTime now = m_clock.now();
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        if (!info.isFile() || info.isSymLink() || names.contains(info.fileName()))
            continue;
        const QDateTime modified = info.lastModified();
        // A file with no valid time, or with one in the future, which gives a negative age, is
        // kept as well.
        if (!modified.isValid() || modified.msecsTo(now) < kOrphanAge.count())
            continue; // may be a download in progress
        if (QFile::remove(info.absoluteFilePath()))
            ++count;
    }
    if (count > 0)
        appPrint(QStringLiteral("🧹 Media cache: %1 bina-record file(s) hatai (adhoore downloads)").arg(count));
    return count;
}

// Empties the earlier desktop store under the default key in the temporary directory, once,
// remembered by a flag. It removes the files address by address, so it reaches only those the
// last-use record knows.
void MediaCache::dropOldDesktopCache()
{
    if (!m_platform.isDesktop())
        return;
    try {
        const QString dropped = QString::fromLatin1(kOldStoreDroppedKey);
        if (m_prefs.getBool(dropped).value_or(false))
            return;
        FileCache::Config config;
        config.storeKey = QString::fromLatin1(FileCache::kDefaultKey);
        config.tempDir = m_tempDir;
        // Either the directory or the index file is enough to go on. With neither, no old store is
        // opened and the flag is set at once.
        const bool present = QFileInfo::exists(config.tempDir + QLatin1Char('/') + config.storeKey)
                             || QFileInfo::exists(config.tempDir + QLatin1Char('/') + config.storeKey
                                                  + QStringLiteral(".index.sqlite"));
        if (present) {
            fileCache(); // makes the file service
            FileCache old(config, *m_fileService, m_clock);
            for (const QString& url : m_lastUse.entries().keys()) {
                // Caught for each address, so that one failure does not keep the others from being
                // removed or the flag from being set. An error outside this loop leaves the flag
                // unset.
                try {
                    const std::optional<FileRecord> record = old.getFileFromStore(url);
                    old.removeFile(url);
                    if (record && QFileInfo::exists(record->path))
                        QFile::remove(record->path);
                } catch (...) {
                    appPrint(QStringLiteral("⚠️ Media cache: cannot remove %1 from the old store: %2").arg(url, currentErrorText()));
                }
            }
            old.close();
        }
        m_prefs.setBool(dropped, true);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: emptying the old store failed, trying again next time: ")
                 + currentErrorText());
    }
}

// The periodic timers are stopped before they are started, so a second call begins their periods
// anew. The callbacks may use this because the timers are members of the cache.
void MediaCache::startAutoCleanup()
{
    m_dailyCleanupTimer.stop();
    m_firstCleanupTimer.start(kFirstCleanup, [this] { cleanupUnused(); });
    m_dailyCleanupTimer.startPeriodic(kCleanupPeriod, [this] { cleanupUnused(); });
    m_diskCheckTimer.stop();
    m_diskCheckTimer.startPeriodic(kDiskCheckPeriod, [this] { checkDisk(); });
}

// The timer drops the returned task, so nobody would see an error from it; everything is caught
// and logged here.
QCoro::Task<> MediaCache::checkDisk()
{
    const QPointer<MediaCache> self(this);
    try {
        const std::optional<qint64> free = co_await freeDiskMb();
        // Unknown free space starts no early pass; the periodic clean-up still comes.
        if (!self || !free || *free >= kLowDiskMb)
            co_return;
        appPrint(QStringLiteral("🧹 Media cache: sirf %1 MB khaali — safai abhi").arg(*free));
        co_await cleanupUnused();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: disk check failed: ") + currentErrorText());
    }
}

} // namespace qb
