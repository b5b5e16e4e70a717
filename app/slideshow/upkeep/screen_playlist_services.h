#pragma once

#include "core/clock.h"
#include "core/single_flight.h"
#include "net/http_transport.h"
#include "playlist_services.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace qb {

class Endpoints;
class HttpAccess;
class Prefs;
class SavedPlaylist;
class ScheduleEventRecorder;
class ScheduleWindows;
class ServerClock;
class SlideshowOpener;
struct SlideshowProcessState;

// What the playlist services of every screen share; all process-wide, all outliving every screen.
struct PlaylistServiceParts {
    Clock& clock;
    ServerClock& serverClock;
    HttpAccess& http;
    const Endpoints& endpoints;
    Prefs& prefs;
    SavedPlaylist& savedPlaylist;
    ScheduleWindows& windows;
    SlideshowOpener& opener;
    SlideshowProcessState& process;
    ScheduleEventRecorder& events;
    // The header's "player" object as player settings; empty: not applied.
    std::function<void(const nlohmann::ordered_json& player)> applyPlayerSettings;
    // The real-time channel is connected and pushes changes; empty: never.
    std::function<bool()> realtimeLive;
};

// The playlist services of one slideshow screen, acting only through its PlaylistControl:
// - the playlist refresh: the poll, the dashboard auto-refresh, switching to a changed playlist
//   once its first slide is on disk, in-place updates of volatile fields, the header's side
//   settings, the time-stamped fetch and the way back to the normal playlist (with its retry
//   ladder and the saved playlist as the last resort);
// - the scheduled playlists: joining a window, its start timer, its end on the whole minute, the
//   downloads ahead of a coming window and of the normal playlist before the end, and the
//   window's proof-of-play events, each once;
// - the status check: once a minute, at the start of the minute, which window applies, and acting
//   on coming, running, moved, replaced and removed windows.
// Every timer belongs to this object and ends with it; every step re-checks after each wait that
// the screen is still mounted and not being replaced.
class ScreenPlaylistServices final : public QObject, public PlaylistServices {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    static constexpr Duration kMinPoll = std::chrono::seconds(60);
    static constexpr Duration kDefaultPoll = std::chrono::seconds(900);
    static constexpr Duration kLivePollGap = std::chrono::minutes(30);
    static constexpr Duration kFetchLimit = std::chrono::seconds(30);
    static constexpr Duration kRefreshLimit = std::chrono::seconds(60);
    static constexpr Duration kFirstSlideWait = std::chrono::seconds(20);
    static constexpr Duration kBackgroundDownloadLimit = std::chrono::seconds(600);
    static constexpr Duration kPrefetchedFresh = std::chrono::seconds(180);
    static constexpr Duration kCounterSettingsLimit = std::chrono::seconds(25);
    static constexpr Duration kNormalPrefetchAhead = std::chrono::seconds(40);
    static constexpr Duration kNormalPrefetchLimit = std::chrono::seconds(35);
    static constexpr Duration kUpcomingAhead = std::chrono::seconds(300);
    static constexpr int kStatusPeriodSeconds = 60; // one check per minute, at its start
    static constexpr Duration kStatusRetry = std::chrono::seconds(5);
    static constexpr int kStatusAttempts = 3;
    static constexpr int kSavedPlaylistRung = 2;
    static constexpr int kFallbackBaseSeconds = 5;
    static constexpr int kFallbackCapSeconds = 300;
    static inline const QString kStartPostedKey = QStringLiteral("last_sched_start_posted");

    ScreenPlaylistServices(const PlaylistServiceParts& parts, PlaylistControl& screen, QObject* parent = nullptr);
    ~ScreenPlaylistServices() override;

    // PlaylistServices
    void startStatusCheck() override;
    void startApiRefreshTimer() override;
    void fetchLatestSlides() override;
    QCoro::Task<> fetchAndHandleSchedule() override;
    void refreshFromServerAndRestart(bool force) override;
    void sendPendingScheduleStart() override;
    void slidePlayed(const QString& url) override;
    void checkStatusAfterSchedule() override;
    void stopTimers() override;

    // One refresh (concurrent calls share one run): true when it switched to a new list.
    QCoro::Task<bool> fetchLatest();
    QCoro::Task<> refreshAndRestart(bool force);
    QCoro::Task<> afterSchedule();
    // One status check for one minute (the next whole minute when none is given).
    QCoro::Task<> checkStatus(std::optional<QDateTime> minute = std::nullopt);
    // The time-stamped fetch and switch.
    QCoro::Task<> callSliderApi();
    // Back to the normal playlist, retrying until that succeeds.
    QCoro::Task<> callFallbackSliderApi();
    QCoro::Task<> prefetchUpcomingSchedule();
    QCoro::Task<> prefetchNormalPlaylist();

    // What the troubleshooting page and the tests read.
    struct Window {
        std::optional<QDateTime> start;     // as received
        std::optional<QDateTime> usedStart; // the received start, or when the device joined
    };
    const Window& window() const { return m_window; }
    std::optional<QString> prefetchedBody() const { return m_prefetchedBody; }
    bool fallbackRunning() const { return m_fallbackRunning; }
    Duration pollInterval() const;

    static QDateTime normalizeToMinute(const QDateTime& t);

private:
    // Refresh.
    QCoro::Task<bool> runRefresh();
    QCoro::Task<std::optional<HttpResponse>> getPlaylist(std::optional<QDateTime> at, Duration limit);
    void applyExpiry(const Json& header);
    void applyCounterAutoRefresh(const Json& header);
    void applyRefreshIntervals(const Json& header);
    void applyHeaderOrientation(const Json& header);
    QCoro::Task<bool> tryFallbackSliderApi();
    void openReplacement(std::vector<Json> slides, Json header, std::optional<QDateTime> lastEndTime,
                         std::optional<QString> signature = std::nullopt);
    bool active() const { return m_screen.mounted() && !m_screen.replacing(); }

    // Scheduled playlists.
    QCoro::Task<> handleScheduledData(QDateTime start, QDateTime end);
    QCoro::Task<> joinWindow(QDateTime start, QDateTime end);
    QCoro::Task<> updateCounterSettings();
    void startScheduleEndTimer();
    QCoro::Task<> handleScheduleEnd();
    QCoro::Task<> ensureLastScheduledEvents();
    void armStartTimer(const QDateTime& start);
    QCoro::Task<> recordEndEvents(QDateTime end);

    // Status check.
    void statusTick();
    void armStatusTick();
    QCoro::Task<> periodicCheck(QDateTime minute);
    QCoro::Task<> firstCheck();
    void startSlideShowCountdown();
    void endWindowNow();
    bool stillRunning(const QDateTime& now) const;
    // Logs and answers true while the running window has not reached its end: no way back to the
    // normal playlist yet.
    bool scheduleGuard() const;
    QCoro::Task<> leaveForNormal();

    // A reply that is neither a window nor "no_data" is logged once, until another one comes or a
    // good reply ends the run.
    void noteBadInput(const QString& line);

    QDateTime appNow() const;
    bool scheduled() const { return m_screen.scheduleMode().scheduled; }
    bool listShown() const { return m_screen.scheduleMode().listShown; }
    std::optional<QDateTime> endTime() const { return m_screen.scheduleMode().endTime; }

    const PlaylistServiceParts& m_parts;
    PlaylistControl& m_screen;

    // Refresh.
    int m_globalAutorefresh = 0;
    int m_defaultAutorefresh = 900;
    std::optional<QDateTime> m_lastApiPollAt;
    SingleFlight<bool> m_latestFetch;
    bool m_switchingPlaylist = false;
    int m_dashboardRefreshMinutes = 0;
    bool m_fallbackRunning = false;
    bool m_expired = false;
    std::optional<QString> m_prefetchedBody;
    qint64 m_prefetchedAtMs = 0; // monotonic
    ClockTimer m_apiRefreshTimer;
    ClockTimer m_dashboardRefreshTimer;

    // Scheduled playlists.
    Window m_window;
    bool m_endEventsPosted = false;
    bool m_lastSlideEventOpen = false;
    bool m_scheduleStartPending = true;
    bool m_upcomingPrefetchRunning = false;
    std::optional<QString> m_lastUpcomingKey;
    ClockTimer m_scheduleStartTimer;
    ClockTimer m_scheduleEndTimer;
    ClockTimer m_prefetchTimer;

    // Status check.
    QString m_badInput;
    std::optional<QDateTime> m_pendingStart;
    std::optional<QDateTime> m_pendingEnd;
    int m_noDataCount = 0;
    bool m_statusCheckRunning = false;
    std::optional<QDateTime> m_lastCountdownStart;
    std::optional<QDateTime> m_lastCountdownEnd;
    std::optional<qint64> m_lastCountdownAtMs; // monotonic
    QDateTime m_nextStatusMinute; // the minute the next tick asks about
    ClockTimer m_statusTimer;
    ClockTimer m_statusFirstTimer;
};

} // namespace qb
