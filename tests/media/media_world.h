#pragma once

#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_http_transport.h"
#include "fake_method_channel.h"
#include "keepalive/android_host.h"
#include "media/file_cache.h"
#include "media/media_cache.h"
#include "task_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
// platform. freeMb is what the disk reports (none = the system cannot tell).
struct MediaWorld {
    explicit MediaWorld(const QString& os = QStringLiteral("linux"))
        : platform(qb::PlatformProbe::pretend(os))
        , transport(clock)
        , androidHost(QString::fromLatin1(qb::kAndroidHostChannel), clock)
    {
        QVERIFY(dir.isValid());
        qb::MediaCacheOptions options;
        options.freeSpace = [this](const QString&) { return freeMb; };
        cache = std::make_unique<qb::MediaCache>(clock, prefs, platform, transport, androidHost, tempDir(), options);
    }

    QString tempDir() const { return dir.path() + QStringLiteral("/tmp"); }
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

    // The files of the store folder.
    QStringList storeFiles() const
    {
        return QDir(storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir;
    qb::VirtualClock clock;
    qb::MemoryPrefs prefs;
    qb::PlatformInfo platform;
    FakeHttpTransport transport;
    FakeMethodChannel androidHost;
    std::optional<qint64> freeMb;
    std::unique_ptr<qb::MediaCache> cache;
};

// Grows a file to `mb` MiB without writing its bytes (a sparse file), so gigabyte caches cost
// nothing in a test.
inline bool growTo(const QString& path, qint64 mb)
{
    QFile file(path);
    return file.resize(mb * 1024 * 1024);
}

inline bool setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace qbtest
