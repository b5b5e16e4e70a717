#pragma once

#include "core/clock.h"
#include "core/single_flight.h"
#include "playlist_fetch.h"
#include "upkeep_part.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qb {

// The playlist refresh of one slideshow screen: the poll, the dashboard auto-refresh, the switch
// to a changed playlist once its first slide is on disk, in-place updates of volatile fields, the
// header's side settings, the time-stamped fetch (the list of the window in effect) and the way
// back to the normal playlist, with its retry ladder and the saved playlist as the last resort.
class PlaylistRefresh final : public UpkeepPart {
public:
    using Json = nlohmann::ordered_json;

    static constexpr Duration kMinPoll = std::chrono::seconds(60);
    static constexpr Duration kLivePollGap = std::chrono::minutes(30);
    static constexpr Duration kRefreshLimit = std::chrono::seconds(60);
    static constexpr Duration kFirstSlideWait = std::chrono::seconds(20);
    static constexpr Duration kBackgroundDownloadLimit = std::chrono::seconds(600);
    static constexpr Duration kPrefetchedFresh = std::chrono::seconds(180);
    static constexpr int kSavedPlaylistRung = 2;
    static constexpr int kFallbackBaseSeconds = 5;
    static constexpr int kFallbackCapSeconds = 300;

    // What the refresh asks of the schedule switch.
    struct Links {
        // Which window applies now, and acting on it (the time-stamped list is already playing).
        std::function<QCoro::Task<>()> checkSchedule;
    };

    PlaylistRefresh(const PlaylistServiceParts& parts, PlaylistControl& screen, const PlaylistFetch& fetch,
                    Links links, QObject* parent);

    // (Re)starts the playlist poll at the current interval; stopPoll ends it (a window joined).
    void startApiRefreshTimer();
    void stopPoll();
    void stopTimers();
    Duration pollInterval() const;

    // One refresh (concurrent calls share one run): true when it switched to a new list.
    QCoro::Task<bool> fetchLatest();
    // Playlist refresh, restarting the list when nothing new came and force is set.
    QCoro::Task<> refreshAndRestart(bool force);
    // The time-stamped fetch: the list of the window in effect, in place or by switching.
    QCoro::Task<> callSliderApi();
    // Back to the normal playlist, retrying until that succeeds.
    QCoro::Task<> callFallbackSliderApi();

    // The normal playlist's body fetched ahead of a window's end: the way back uses it while fresh.
    void keepPrefetched(QString body);
    std::optional<QString> prefetchedBody() const { return m_prefetchedBody; }
    bool fallbackRunning() const { return m_fallbackRunning; }

private:
    // The poll's one step: the normal playlist fetched, then taken.
    QCoro::Task<bool> runRefresh();
    QCoro::Task<bool> takeReply(PlaylistFetch::Result got);
    // The header's settings every refresh applies: expiry, player settings, counting.
    void applyHeaderSettings(const Json& header);
    void applyExpiry(const Json& header);
    void applyCounterAutoRefresh(const Json& header);
    void applyRefreshIntervals(const Json& header);
    void applyHeaderOrientation(const Json& header);
    // The same list with fresh values: no restart.
    void updateUnchanged(std::vector<Json> slides, const Json& header, const QString& signature);
    // A changed list: its first slide is downloaded (within a limit), then it plays from the start.
    // True when it switched; none when the screen changed meanwhile and the refresh stops there.
    QCoro::Task<std::optional<bool>> switchToChanged(std::vector<Json> slides, Json header, QString signature);
    // The time-stamped list: in place in a window, else it switches to scheduled mode or opens.
    QCoro::Task<> takeWindowList(Playlist playlist);
    // One try of the way back: true when the normal playlist came (and its screen is opening).
    QCoro::Task<bool> tryFallbackSliderApi();
    void takeNormalList(PlaylistFetch::Result got);
    void openReplacement(std::vector<Json> slides, Json header, std::optional<QDateTime> lastEndTime,
                         std::optional<QString> signature = std::nullopt);

    const PlaylistFetch& m_fetch;
    Links m_links;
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
};

} // namespace qb
