#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

// What a slideshow screen asks of its media supply: a local file for a media address (or none,
// meaning "play it from the network"), and the background filling of the cache with the rest of
// the playlist. One object per slideshow screen; it is emptied when the screen stops.
class MediaLookup {
public:
    using Json = nlohmann::ordered_json;

    struct Options {
        // How long to wait for a download that is needed: none = wait for the whole download,
        // zero = do not wait (queue it, possibly after enqueueDelay, and answer none at once).
        std::optional<Duration> maxWait;
        // Jump the queue.
        bool urgent = false;
        // False: only look in the cache.
        bool startDownload = true;
        // With a zero maxWait, queue the download only after this delay.
        Duration enqueueDelay = Duration::zero();
    };

    virtual ~MediaLookup() = default;

    // The local file for `url`, or none.
    virtual QCoro::Task<std::optional<QString>> getCachedFile(QString url, Options options) = 0;
    // Queues every medium of the playlist from slide `from` on that is not on disk yet.
    virtual QCoro::Task<> queueRestOfPlaylist(int from) = 0;
    // Downloads the media of a list about to be shown (each given up after 180 s).
    virtual QCoro::Task<> predownloadSlides(std::vector<Json> slides) = 0;
    // Completes every waiting request with none and empties the queue; a running download goes on.
    virtual void cancelQueuedDownloads() = 0;
    // Measures what the playlist's media take on disk (for the menu and the health report).
    virtual QCoro::Task<> calculateCacheUsage() = 0;
};

} // namespace qb
