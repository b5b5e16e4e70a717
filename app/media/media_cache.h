#pragma once

#include "core/clock.h"
#include "core/single_flight.h"
#include "file_cache.h"
#include "last_use_record.h"
#include "stall_safe_file_service.h"
#include "store_move.h"
#include "volume_space.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

class HttpFileService;
class HttpTransport;
class MethodChannel;
class PlatformInfo;
class Prefs;

struct MediaCacheOptions {
    // How long a download may wait for its answer and for data.
    StallSafeFileService::Limits limits;
    // Free MiB on the volume of a path (desktops).
    std::function<std::optional<qint64>(const QString& path)> freeSpace = volumeFreeMb;
    // How the store is moved out of the temporary folder.
    FileMoveOps storeMoves = FileMoveOps::system();
    // The most one downloaded file may weigh.
    qint64 maxFileBytes = FileCache::kDefaultMaxFileBytes;
    // Where the stored last-use record is read, away from the UI thread (Qt's global thread pool
    // when empty). The job must run: an orderly end waits for a load still running.
    LastUseRecord::Background background;
};

// The one store of downloaded slide media. It keeps the files in a file cache whose downloads cannot
// hang, remembers when each media address was last wanted by a playlist, and cleans up: media unused
// for 10 days go, the cache shrinks to a budget taken from the free disk space (oldest first, never
// what was used within the protection window), and stray partial files are swept. A download that
// would not fit into the budget or the free space is refused before it starts, or stopped as soon as
// it passes that room.
class MediaCache : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kDesktopKey = "quillbeam_media";
    static constexpr Duration kSaveDelay = LastUseRecord::kSaveDelay;
    static constexpr int kSaveSliceItems = LastUseRecord::kSaveSliceItems;
    static constexpr Duration kUnusedAfter = std::chrono::seconds(864000); // 10 days
    static constexpr Duration kWideProtection = std::chrono::seconds(86400);
    static constexpr Duration kNarrowProtection = std::chrono::seconds(7200);
    static constexpr qint64 kNarrowProtectionBelowMb = 500;
    static constexpr Duration kOrphanAge = std::chrono::seconds(7200);
    static constexpr Duration kFirstCleanup = std::chrono::seconds(180);
    static constexpr Duration kCleanupPeriod = std::chrono::seconds(86400);
    static constexpr Duration kDiskCheckPeriod = std::chrono::seconds(3600);
    static constexpr qint64 kLowDiskMb = 1024;
    static constexpr qint64 kMinBudgetMb = 300;
    static constexpr qint64 kMaxBudgetMb = 4096;
    static constexpr qint64 kTizenBudgetMb = 1024;

    static constexpr const char* kLastSeenKey = LastUseRecord::kKey;
    static constexpr const char* kCleanupLastKey = "media_cleanup_last_v1";
    static constexpr const char* kOldStoreDroppedKey = "media_old_desktop_cache_dropped_v1";
    static constexpr const char* kStoreMovedKey = "media_store_moved_from_temp_v1";

    // The store lies in `mediaDir` (AppPaths::mediaDir). When that is not the temporary folder, a
    // store left in the temporary folder by earlier versions is moved over once, before the file
    // cache first opens.
    MediaCache(Clock& clock, Prefs& prefs, const PlatformInfo& platform, HttpTransport& transport,
               MethodChannel& androidHost, QString mediaDir, QString tempDir, MediaCacheOptions options = {},
               QObject* parent = nullptr);
    ~MediaCache() override;

    // "quillbeam_media" on desktops, the file cache's default key elsewhere.
    QString key() const;
    // The store folder. Until the file cache opens this is where it is meant to lie; if the move out of
    // the temporary folder failed it is the old store there, used where it is until the next start.
    QString storeDir() const;
    // The file cache, created on first use.
    FileCache& fileCache();

    // Notes now as the last use of a non-empty address; stored at most every 5 minutes.
    void markUsed(const QString& url);
    // Room for `count` addresses in the record of last uses (LastUseRecord::reserve).
    void reserveUses(qsizetype count) { m_lastUse.reserve(count); }
    // Removes the entry and deletes its file; never fails.
    void remove(const QString& url);
    // Runs the clean-up, or joins the one running; answers the number of files removed.
    QCoro::Task<int> cleanupUnused();
    // Free MiB where media are stored, none when unknown.
    QCoro::Task<std::optional<qint64>> freeDiskMb();
    // Clean-up 180 s from now and then daily; a disk check hourly.
    void startAutoCleanup();
    // The bytes a new download may take: what is left of the cache budget (half of what the cache
    // and the free space hold together, within its bounds) and never more than the free space; asked before
    // each download. Where the free space cannot be read at once (Android asks its host, Tizen and
    // others cannot tell) it is the fixed budget, the most the cache may hold.
    std::optional<qint64> downloadRoomBytes();

    // Size of the cache after the last clean-up.
    std::optional<qint64> cacheSizeMb() const { return m_cacheSizeMb; }
    // How many clean-up passes have started in this process (callers that joined one count once).
    int cleanupPasses() const { return m_cleanupPasses; }
    // When an address was last used (ms since the epoch), none when never. The stored record is
    // read on a worker, started by the first use of the record: until it has loaded
    // (lastUseLoaded()), only the uses noted in this run are known, and a stored one answers none.
    std::optional<qint64> lastUsedMs(const QString& url);
    bool lastUseLoaded() const { return m_lastUse.isLoaded(); }
    // Starts reading the stored record if needed; finishes once it has loaded.
    QCoro::Task<> lastUseReady() { return m_lastUse.ready(); }

private:
    // What a clean-up removed so far, and whether it forgot addresses of the last-use record.
    struct CleanupTally {
        int removed = 0;
        bool forgotten = false;
    };
    // The media of the index still in use, oldest use first, and the bytes of their whole files.
    struct MediaInUse {
        struct Entry {
            QString url;
            qint64 lastUse = 0;
            FileRecord record;
            std::optional<qint64> size; // none: not whole
        };
        std::vector<Entry> entries;
        qint64 totalBytes = 0;
    };
    QCoro::Task<int> runCleanup();
    QCoro::Task<> removeUnusedMedia(CleanupTally& tally);
    QCoro::Task<MediaInUse> sizeMediaInUse(FileCache& files);
    QCoro::Task<> shrinkToBudget(MediaInUse& inUse, qint64 budgetMb, qint64 windowMs, CleanupTally& tally);
    int sweepStrayFiles(FileCache& files);
    void finishCleanup(const CleanupTally& tally);
    // Removes the medium and forgets its address.
    void forgetMedium(const QString& url, CleanupTally& tally);
    QCoro::Task<> checkDisk();
    int sweepOrphans(const QSet<QString>& names);
    void dropOldDesktopCache();
    // Decides, once, where the store lies this run, moving the one in the temporary folder first.
    const QString& placeStore();
    void moveStoreOutOfTemp();
    qint64 nowMs() const;

    Clock& m_clock;
    Prefs& m_prefs;
    const PlatformInfo& m_platform;
    HttpTransport& m_transport;
    MethodChannel& m_androidHost;
    QString m_mediaDir;
    QString m_tempDir;
    QString m_storeParent; // the folder the store lies in this run
    bool m_storePlaced = false;
    MediaCacheOptions m_options;

    std::unique_ptr<HttpFileService> m_httpService;
    std::unique_ptr<StallSafeFileService> m_fileService;
    std::unique_ptr<FileCache> m_fileCache;

    LastUseRecord m_lastUse;
    SingleFlight<int> m_cleanupInFlight;
    int m_cleanupPasses = 0;
    ClockTimer m_firstCleanupTimer;
    ClockTimer m_dailyCleanupTimer;
    ClockTimer m_diskCheckTimer;
    std::optional<qint64> m_cacheSizeMb;
};

} // namespace qb
