/*
 * Builds the launch data of a slideshow screen from a pairing code and a playlist;
 * initialLastEndTime stays empty.
 */
#include "slideshow_route.h"

namespace qb {

SlideshowRoute SlideshowRoute::fromPlaylist(const QString& code, Playlist playlist)
{
    SlideshowRoute route;
    route.pairingCode = code;
    route.orientationDegrees = PlaylistRecords::orientationDegrees(playlist.header);
    route.globalAutorefresh = PlaylistRecords::globalAutorefresh(playlist.header);
    route.defaultAutorefresh = PlaylistRecords::defaultAutorefresh(playlist.header);
    // Moved last, because the lines above still read the header.
    route.playlist = std::move(playlist);
    return route;
}

} // namespace qb
