#pragma once

#include "schedule_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

class MediaLookup;
class ScheduleEventRecorder;
struct SlideshowRoute;

// Where the play counts of a screen go and what they say about it: taken from the playlist header
// when the screen opens and updated by refreshes and scheduled playlists.
struct CounterSettings {
    QString counterUrl;
    QString accountType;
    QString providerId;
    QString city;
    QString country;
    QString longitude;
    QString latitude;

    static CounterSettings fromHeader(const nlohmann::ordered_json& header);
};

// What the playlist services (refresh, schedules, status check) may do with one running slideshow
// screen, and nothing more.
class PlaylistControl {
public:
    using Json = nlohmann::ordered_json;

    virtual ~PlaylistControl() = default;

    // What the screen was opened with.
    virtual const SlideshowRoute& route() const = 0;
    virtual int routeId() const = 0;
    // The screen's route is on the navigator and the screen has not ended.
    virtual bool mounted() const = 0;
    // The screen's replacement has begun: nothing may change it any more.
    virtual bool replacing() const = 0;
    virtual const std::vector<Json>& slides() const = 0;
    virtual const Json& header() const = 0;
    // The signature of the playing list: a list with another one is a changed playlist.
    virtual QString currentSignature() const = 0;
    // A changed playlist replaces the playing one and plays from its first slide.
    virtual void replacePlaylist(std::vector<Json> slides, Json header) = 0;
    // The same playlist with fresh values (impressions, relay addresses, header): no restart.
    // `signature`, when known, is that of `slides` (PlaylistRecords::playlistSig).
    virtual void updatePlaylistInPlace(std::vector<Json> slides, Json header,
                                       std::optional<QString> signature = std::nullopt) = 0;
    // Plays the list from its first slide again.
    virtual void restartSlideshow() = 0;
    // Stops the slide on screen from moving on: its pending steps and its timer end. The players
    // stay until the next slide change hands over, so nothing goes black.
    virtual void haltSlides() = 0;
    // Starts the slide sequence at the current position (a halted list, a schedule that begins).
    virtual void startSlideshow() = 0;
    // Drops the decoded pictures of the old list.
    virtual void clearDecodedPictures() = 0;
    // The screen's media supply (downloads ahead of a switch).
    virtual MediaLookup& media() = 0;
    // Whether a window's list plays: the screen and its playlist upkeep share it.
    virtual ScheduleState& scheduleState() = 0;
    virtual CounterSettings& counterSettings() = 0;
    // A header with "counter" "yes" turns the screen's play counting on with its counter settings.
    virtual void enableSlideTracking(const Json& header) = 0;
    // Where the proof-of-play events of the screen's scheduled playlists go.
    virtual ScheduleEventRecorder& scheduleEvents() = 0;
    // The end of the last counted play: the next one counts from there.
    virtual void setLastEndTime(const QDateTime& at) = 0;
    virtual void setExpired(bool expired, const QString& message) = 0;
    // The rotation in effect, whether an operator or a remote command fixed it, and a new one.
    virtual int orientationDegrees() const = 0;
    virtual bool manualOrientation() const = 0;
    virtual void applyOrientation(int degrees) = 0;
    // Starts the replacement of this screen (by a screen of another list); false when one is
    // already under way or the screen is gone. Every step of this screen stops.
    virtual bool beginReplace() = 0;
};

// The playlist services of one slideshow screen: playlist refresh, schedules and the status check,
// with every timer they keep for it. Made for each screen (given its PlaylistControl); ends with it.
class PlaylistServices {
public:
    virtual ~PlaylistServices() = default;

    virtual void startStatusCheck() = 0;
    // (Re)starts the playlist poll at the current interval.
    virtual void startApiRefreshTimer() = 0;
    // 1 s after start and when the network comes back (not while a scheduled list plays).
    virtual void fetchLatestSlides() = 0;
    virtual QCoro::Task<> fetchAndHandleSchedule() = 0;
    // Playlist refresh, restarting the list when nothing new came and force is set.
    virtual void refreshFromServerAndRestart(bool force) = 0;
    // A slide's time ended during a schedule: the schedule-start event goes out if still pending.
    virtual void sendPendingScheduleStart() = 0;
    // A play of the slide with this address was counted: the play of a scheduled list's last
    // slide stays open until the window ends, which closes it with its own event.
    virtual void slidePlayed(const QString& url) = 0;
    // A scheduled list's end time has passed: decide what plays now.
    virtual void checkStatusAfterSchedule() = 0;
    // The screen is halted, replaced or ends.
    virtual void stopTimers() = 0;
};

// A screen without playlist services: it plays the list it was opened with until it ends.
class FixedPlaylist final : public PlaylistServices {
public:
    void startStatusCheck() override {}
    void startApiRefreshTimer() override {}
    void fetchLatestSlides() override {}
    QCoro::Task<> fetchAndHandleSchedule() override { co_return; }
    void refreshFromServerAndRestart(bool) override {}
    void sendPendingScheduleStart() override {}
    void slidePlayed(const QString&) override {}
    void checkStatusAfterSchedule() override {}
    void stopTimers() override {}
};

} // namespace qb
