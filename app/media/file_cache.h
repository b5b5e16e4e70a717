#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "file_cache_index.h"
#include "file_record.h"
#include "net/http_transport.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class FileService;

// A download cache keyed by URL. The files of a store lie in the folder named by its key inside
// Config::tempDir (the temporary folder, or the cache folder where the media cache keeps it); their names come from a hash of the URL plus a sanitised extension, never from
// the URL's path, so no address can place a file outside the store folder. The index (SQLite) lies
// beside that folder as "<key>.index.sqlite", outside the folder the orphan sweep tidies.
//
// Downloads stream into a ".part" file in the store folder and are renamed into place only when
// complete and of the promised length (a body that passes it is cut off and refused), and the
// record keeps the length written; a file whose length no longer matches its record when it is
// looked up is dropped with the record, so a file cut short, grown or replaced by one of another
// length is never handed out but fetched afresh. A failed
// download leaves neither a record nor its partial file. A download larger than maxFileBytes, or
// than the room the store has (Config::roomBytes), fails as soon as its announced length or its
// written bytes pass that, and so leaves nothing either. Two requests for the same address while it
// downloads share one download.
//
// The store keeps at most maxObjects entries and forgets entries not used for stalePeriod.
//
// Lookups and index operations throw FileCacheError; getSingleFile also passes HttpError on.
class FileCache : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kDefaultKey = "quillbeam_file_cache";
    static constexpr int kDefaultMaxObjects = 1000;
    static constexpr Duration kDefaultStalePeriod = std::chrono::hours(24 * 30);
    // A lookup writes the time of use only when the stored one is older than this.
    static constexpr Duration kTouchGranularity = std::chrono::hours(1);
    // Eviction runs this long after a download stored a file (later downloads do not put it off).
    static constexpr Duration kHousekeepingDelay = std::chrono::seconds(10);
    // Entries one round of eviction removes before the event loop gets a turn.
    static constexpr int kEvictSlice = 200;

    static constexpr qint64 kDefaultMaxFileBytes = qint64(4) * 1024 * 1024 * 1024;

    struct Config {
        QString storeKey = QString::fromLatin1(kDefaultKey);
        QString tempDir;
        int maxObjects = kDefaultMaxObjects;
        Duration stalePeriod = kDefaultStalePeriod;
        // The most one downloaded file may weigh.
        qint64 maxFileBytes = kDefaultMaxFileBytes;
        // The bytes a new download may take on disk, asked before each download starts; none when
        // unknown. With no room at all the download does not start.
        std::function<std::optional<qint64>()> roomBytes;
    };

    FileCache(Config config, FileService& service, Clock& clock, QObject* parent = nullptr);
    ~FileCache() override;

    QString storeKey() const { return m_config.storeKey; }
    QString storeDir() const;
    QString indexPath() const;

    // The cached record of an address with its file path, or none; notes the use. A record whose
    // file is missing or not of the length the download had (cut short, grown, replaced) is
    // dropped with its file and answered as none, so the address is fetched afresh: one stat.
    std::optional<FileRecord> getFileFromCache(const QString& url);
    // The stored record read straight from the index, without noting a use; its file checked as by
    // getFileFromCache.
    std::optional<FileRecord> getFileFromStore(const QString& url);
    // Every record, least recently used first.
    QList<FileRecord> allRecords();
    // The bytes all records say their files hold (one sum in the index, however many there are).
    qint64 storedBytes();
    // The file of an address, downloading it first when it is missing or no longer fresh. A stale
    // copy whose refresh fails is still handed out.
    QCoro::Task<QString> getSingleFile(QString url, HttpHeaders headers = {});
    // Gives up the download of an address that is running: its transfer is aborted, its partial
    // file deleted, and its waiters get an error. Nothing happens when none runs.
    void abortDownload(const QString& url);
    // Removes the record of an address and deletes its file.
    void removeFile(const QString& url);
    // Applies the stale period and the object limit now, removing at most `limit` entries (all when
    // negative) in one index transaction; answers the number removed.
    int evict(int limit = -1);
    // Closes the index; a later operation opens it again.
    void close();

    // A store file name for an address: 40 hex digits of its SHA-256, "." and the extension when
    // there is a safe one.
    static QString fileNameFor(const QString& url, const QString& extension);
    // The extension used for the stored file: the URL path's own when it is 1 to 8 letters and
    // digits, else the one from the content type, else none; always lower case.
    static QString extensionFor(const QString& url, const QString& contentTypeExtension);

    struct DownloadControl;

private:
    QCoro::Task<QString> download(QString url, HttpHeaders headers, std::optional<FileRecord> old,
                                  std::shared_ptr<DownloadControl> control);
    static QCoro::Task<> settle(QPointer<FileCache> self, QString url, QCoro::Task<QString> task,
                                Completion<QString> done);
    std::optional<FileRecord> withPath(std::optional<FileRecord> record);
    std::optional<FileRecord> whole(std::optional<FileRecord> record);
    void housekeep();
    qint64 nowMs() const;

    Config m_config;
    FileService& m_service;
    Clock& m_clock;
    FileCacheIndex m_index;
    QHash<QString, Completion<QString>> m_inflight;
    QHash<QString, std::shared_ptr<DownloadControl>> m_controls;
    ClockTimer m_housekeeping;
    int m_evictedInRound = 0;
};

} // namespace qb
