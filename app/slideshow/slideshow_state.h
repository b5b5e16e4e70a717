#pragma once

#include "core/stale_guard.h"
#include "playlist/playlist_records.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

// What a slide plays, by its "type" compared in lower case: "image/…" is a picture, the live type
// "video/m3u8" a live stream, any other "video/…" a video; everything else cannot be played.
enum class SlideKind { None, Image, Video, Live };

inline SlideKind slideKindOf(const QString& type)
{
    if (PlaylistRecords::isImageType(type))
        return SlideKind::Image;
    if (PlaylistRecords::isLiveType(type))
        return SlideKind::Live;
    if (PlaylistRecords::isVideoType(type))
        return SlideKind::Video;
    return SlideKind::None;
}

inline SlideKind slideKindOf(const std::optional<nlohmann::ordered_json>& slide)
{
    return slide ? slideKindOf(PlaylistRecords::type(*slide)) : SlideKind::None;
}

// A picture of the slide layer: its address (none = no picture), its cached file (none = it came
// from the network) and the decoded picture the view draws. kenBurns marks a picture that was shown
// with the "kenBurns" transition, so that it leaves at its zoomed scale.
struct SlidePicture {
    std::optional<QString> url;
    std::optional<QString> file;
    QImage image;
    bool kenBurns = false;

    bool isSet() const { return url.has_value(); }
    void clear() { *this = SlidePicture(); }
};

// The state of one slideshow screen, shared by the parts of its session (sequencer, image slides,
// watchdog, screen lifecycle). Only the session's parts change it, always on the UI thread; after a
// change that the view must see, the part asks the session for a screen update.
struct SlideshowState {
    using Json = nlohmann::ordered_json;

    // ---- What the screen was opened with ----
    QString pairingCode;
    int orientationDegrees = 0;
    std::optional<QDateTime> initialLastEndTime;
    int globalAutorefresh = 0;   // seconds; copied at start, changed by the playlist refresh
    int defaultAutorefresh = 900;

    // ---- The playlist: refilled in place by refreshes, re-read at every step ----
    std::vector<Json> slides;
    Json header = Json::object();

    // ---- Sequencer ----
    int currentIndex = 0;        // the slide being prepared or shown
    Generation slideGeneration;  // one value per slide change
    bool replacing = false;      // this screen is being replaced: every step stops at its next check
    int shownIndex = 0;          // the slide really on screen
    std::optional<Json> shownSlide;
    SlidePicture image;          // the image slide on screen
    SlidePicture outImage;       // the previous image while an image-to-image transition runs
    bool outgoingIsPlayer = false; // an image comes in over a video or a playing live stream
    SlidePicture leavingImage;   // the image leaving while a video or live stream comes in
    std::optional<QString> liveUrl;
    bool liveReady = false;
    std::optional<QString> liveDropUrl;
    // "video" or "live" while a slide of a kind this player cannot play yet is shown as black.
    QString blackSlideKind;
    qint64 lastProgressAtMs = 0; // monotonic time of the last progress mark
    int allowedStallSeconds = 60;

    // ---- Scheduled playlists ----
    bool scheduledMode = false;
    bool scheduleListShown = false;
    std::optional<QDateTime> scheduledEndTime;

    // ---- Screen ----
    int orientation = 0;          // degrees in effect
    bool manualOrientation = false;
    bool expired = false;
    QString expiryMessage;        // from the menu configuration; empty when there is none
    bool wentOffline = false;
    bool trackingPaused = false;
    std::optional<QDateTime> lastEndTime;
    int watchdogStrikes = 0;
    std::optional<qint64> lastStrikeAtMs; // monotonic
};

} // namespace qb
