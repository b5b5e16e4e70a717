#pragma once

#include "core/app_paths.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_http_transport.h"
#include "fake_method_channel.h"
#include "keepalive/android_host.h"
#include "media/file_cache.h"
#include "media/http_file_service.h"
#include "media/media_cache.h"
#include "task_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace qbtest {

inline constexpr const char* kHost = "http://media.example";

inline QString mediaUrl(const QString& path)
{
    return QString::fromLatin1(kHost) + path;
}

// A media cache on the virtual clock, a scripted server and a temporary folder, on a pretended
// platform, with the folders the player uses under QUILLBEAM_HOME. freeMb is what the disk reports
// (none = the system cannot tell); freeSpaceAsked is the folder it was last asked about.
struct MediaWorld {
    explicit MediaWorld(const QString& os = QStringLiteral("linux"))
        : paths(qb::AppPaths::underHome(dir.path()))
        , platform(qb::PlatformProbe::pretend(os))
        , transport(clock)
        , androidHost(QString::fromLatin1(qb::kAndroidHostChannel), clock)
    {
        QVERIFY(dir.isValid());
        makeCache();
    }

    // A new media cache on the same folders and preferences: the player started again.
    void makeCache()
    {
        cache.reset();
        qb::MediaCacheOptions options;
        options.freeSpace = [this](const QString& path) {
            freeSpaceAsked = path;
            return freeMb;
        };
        options.storeMoves = storeMoves;
        options.background = background;
        cache = std::make_unique<qb::MediaCache>(clock, prefs, platform, transport, androidHost, mediaDir(),
                                                 tempDir(), options);
    }

    QString tempDir() const { return tempDirOverride.isEmpty() ? paths.tempDir : tempDirOverride; }
    QString mediaDir() const { return paths.mediaDir(platform); }
    QString storeDir() const { return cache->storeDir(); }

    // Downloads `path` through the cache (answered with `body`) and answers the stored file.
    QString download(const QString& path, const QByteArray& body = QByteArrayLiteral("media"))
    {
        transport.answer(path, 200, body);
        TaskProbe<QString> probe(cache->fileCache().getSingleFile(mediaUrl(path)));
        clock.advance(qb::Duration::zero());
        if (!probe.isDone() || probe.hasFailed())
            return {};
        return probe.value();
    }

    // Fills a store of `key` in `parent` (the way earlier versions kept one there) with path → body
    // downloads; answers path → stored file.
    QHash<QString, QString> fillStore(const QString& parent, const QString& key, const QHash<QString, QByteArray>& bodies)
    {
        qb::HttpFileService http(transport.createClient(), clock);
        qb::FileCache::Config config;
        config.storeKey = key;
        config.tempDir = parent;
        qb::FileCache store(config, http, clock);
        QHash<QString, QString> files;
        for (auto it = bodies.constBegin(); it != bodies.constEnd(); ++it) {
            transport.answer(it.key(), 200, it.value());
            TaskProbe<QString> probe(store.getSingleFile(mediaUrl(it.key())));
            clock.advance(qb::Duration::zero());
            if (probe.isDone() && !probe.hasFailed())
                files.insert(it.key(), probe.value());
        }
        store.close();
        return files;
    }

    // The files of the store folder.
    QStringList storeFiles() const
    {
        return QDir(storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir;
    qb::AppPaths paths;
    qb::VirtualClock clock;
    qb::MemoryPrefs prefs;
    qb::PlatformInfo platform;
    FakeHttpTransport transport;
    FakeMethodChannel androidHost;
    std::optional<qint64> freeMb;
    QString freeSpaceAsked;
    qb::FileMoveOps storeMoves = qb::FileMoveOps::system();
    QString tempDirOverride; // the temporary folder elsewhere than under the home
    qb::LastUseRecord::Background background; // where the stored last-use record is read
    std::unique_ptr<qb::MediaCache> cache;
};

// Grows the cached file of `url` to `mb` MiB without writing its bytes (a sparse file), and its
// record with it, as if it had been downloaded at that size: gigabyte caches cost nothing in a test.
inline bool growTo(qb::FileCache& files, const QString& url, qint64 mb)
{
    const std::optional<qb::FileRecord> record = files.getFileFromStore(url);
    QFile file(record ? record->path : QString());
    if (!record || !file.resize(mb * 1024 * 1024))
        return false;
    files.close(); // opened again by the next look-up
    bool updated = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("grow"));
        db.setDatabaseName(files.indexPath());
        if (db.open()) {
            QSqlQuery query(db);
            updated = query.prepare(QStringLiteral("UPDATE files SET length = ? WHERE url = ?"));
            query.addBindValue(mb * 1024 * 1024);
            query.addBindValue(url);
            updated = updated && query.exec() && query.numRowsAffected() == 1;
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("grow"));
    return updated;
}

inline bool setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace qbtest
