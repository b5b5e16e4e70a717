/*
 * Answers every request at once with no work done: lookups find no file, and queueing,
 * predownloading and measuring simply finish.
 */
#include "network_media_lookup.h"

namespace qb {

QCoro::Task<std::optional<QString>> NetworkMediaLookup::getCachedFile(QString, Options)
{
    co_return std::nullopt;
}

QCoro::Task<> NetworkMediaLookup::queueRestOfPlaylist(int)
{
    co_return;
}

QCoro::Task<> NetworkMediaLookup::predownloadSlides(std::vector<Json>)
{
    co_return;
}

QCoro::Task<> NetworkMediaLookup::calculateCacheUsage()
{
    co_return;
}

} // namespace qb
