#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "media_lookup.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace qb {

class MediaCache;
struct MediaCounters;

// The download queue of one slideshow screen. Every media request looks in the media cache first;
// a missing file is waited for briefly or played from the network while it downloads in the
// background. Downloads run one at a time, most urgent first, each given up (and its transfer
// aborted) after 20 minutes; one
// address is downloaded once however many callers ask for it, and all of them get the result.
//
// The walks over the whole playlist (queueing its rest, measuring its cache use, downloading a new
// list) take time in proportion to its length and give the event loop a turn after every
// kSliceItems slides or kSliceTime of work, so a playlist of 100,000 slides never holds up the
// screen. A newer pass, or the queue's cancellation, ends a pass that is still under way.
class DownloadQueue : public QObject, public MediaLookup {
    Q_OBJECT

public:
    // What the queue needs from its screen.
    struct Screen {
        // The playing list of slide records, read where it lies: the queue copies none of it.
        std::function<const std::vector<Json>&()> slides;
        // False once the screen is gone.
        std::function<bool()> isMounted;
        // Whether the address is marked as failed just now (an expired mark is dropped by the call).
        std::function<bool(const QString& url)> isMarkedFailed;
        // True when the device has no network.
        std::function<QCoro::Task<bool>()> isDeviceOffline;
    };

    static constexpr Duration kDownloadLimit = std::chrono::seconds(1200);
    static constexpr Duration kRequeueAfter = std::chrono::seconds(1800);
    static constexpr Duration kPredownloadLimit = std::chrono::seconds(180);
    static constexpr int kMaxStalled = 2;
    static constexpr int kSliceItems = 256;        // WorkSlices::kItems
    static constexpr Duration kSliceTime = 8ms;    // WorkSlices::kTime

    DownloadQueue(Clock& clock, MediaCache& cache, MediaCounters& counters, Screen screen, QString supportDir,
                  QObject* parent = nullptr);
    ~DownloadQueue() override;

    QCoro::Task<std::optional<QString>> getCachedFile(QString url, Options options) override;
    QCoro::Task<> queueRestOfPlaylist(int from) override;
    QCoro::Task<> predownloadSlides(std::vector<Json> slides) override;
    void cancelQueuedDownloads() override;
    QCoro::Task<> calculateCacheUsage() override;

    // The addresses waiting, next first, and the one downloading.
    QStringList queued() const { return m_downloadQueue; }
    std::optional<QString> downloadingUrl() const { return m_downloadingUrl; }
    bool hasWaiter(const QString& url) const { return m_downloadWaiters.contains(url); }

    // The lower-case extension of the address's path ("" when none).
    static QString urlExtension(const QString& url);
    static bool isCacheableExtension(const QString& extension);
    // An image ("image/…") or a video other than a live stream ("video/…" but not "video/m3u8"), in
    // any letter case, as the playlist reads slide types.
    static bool isCacheableSlide(const Json& slide);
    static QString slideUrl(const Json& slide);

private:
    using Pending = Completion<std::optional<QString>>;

    Pending downloadToCache(const QString& url, bool urgent);
    void pumpDownloads();
    QCoro::Task<> runDownload(QString url, Pending entry);
    static QCoro::Task<> watchAbandoned(Completion<QString> download, QPointer<DownloadQueue> queue,
                                        MediaCounters* counters, QString url);
    void enqueueLater(const QString& url, Duration delay);
    static QByteArray playlistSignature(const std::vector<Json>& slides);
    bool mounted() const;

    Clock& m_clock;
    MediaCache& m_cache;
    MediaCounters& m_counters;
    Screen m_screen;
    QString m_supportDir;

    QStringList m_downloadQueue;
    QHash<QString, Pending> m_downloadWaiters;
    std::optional<QString> m_downloadingUrl;
    std::optional<QByteArray> m_queueSignature; // a digest of the playlist's signature text
    quint64 m_passGeneration = 0;
    bool m_passRunning = false;
    std::optional<qint64> m_queuedAtMs; // monotonic
    std::vector<Clock::TimerId> m_delayedEnqueues;
};

} // namespace qb
