#pragma once

#include "playlist_records.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace qb {

// What a slideshow screen is opened with: the pairing code, the playlist (header and slide records
// in play order), the rotation and refresh intervals read from its header, and the end of the last
// counted play of the screen it replaces. It goes from the opener to the screen as it is; nothing
// of it passes through the view.
struct SlideshowRoute {
    QString pairingCode;
    Playlist playlist;
    int orientationDegrees = 0;
    int globalAutorefresh = 0;   // seconds; 0 = not set
    int defaultAutorefresh = 900; // seconds
    std::optional<QDateTime> initialLastEndTime;

    // The route of `code` playing `playlist`, with the header's rotation and refresh intervals.
    static SlideshowRoute fromPlaylist(const QString& code, Playlist playlist);
};

// Opens slideshow screens. Implemented above the screens (it knows how a screen is made); the
// screens that hand over to a slideshow (pairing, a schedule switch) only name the route.
class SlideshowOpener {
public:
    virtual ~SlideshowOpener() = default;
    // Replaces route `fromRouteId`, after closing every route above it, by a slideshow screen
    // opened with `route`. Answers the new route's id, or 0 when `fromRouteId` is no longer open.
    virtual int openSlideshow(int fromRouteId, SlideshowRoute route) = 0;
};

} // namespace qb
