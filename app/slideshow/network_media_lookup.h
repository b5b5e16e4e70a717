#pragma once

#include "media/media_lookup.h"

namespace qb {

// The media supply of a player without a media cache: nothing is on disk, so every lookup answers
// none and the slides play from the network.
class NetworkMediaLookup final : public MediaLookup {
public:
    QCoro::Task<std::optional<QString>> getCachedFile(QString url, Options options) override;
    QCoro::Task<> queueRestOfPlaylist(int from) override;
    QCoro::Task<> predownloadSlides(std::vector<Json> slides) override;
    void cancelQueuedDownloads() override {}
    QCoro::Task<> calculateCacheUsage() override;
};

} // namespace qb
