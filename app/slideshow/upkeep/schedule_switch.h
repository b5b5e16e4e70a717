#pragma once

#include "core/clock.h"
#include "playlist_fetch.h"
#include "upkeep_part.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace qb {

class BadReplyNote;
struct StatusReading;

// The schedule windows of one slideshow screen: joining a window, its start timer, its end on the
// whole minute, the downloads ahead of a coming window and of the normal playlist before the end,
// and the window's proof-of-play events, each once.
class ScheduleSwitch final : public UpkeepPart {
public:
    using Json = nlohmann::ordered_json;

    static constexpr Duration kCounterSettingsLimit = std::chrono::seconds(25);
    static constexpr Duration kNormalPrefetchAhead = std::chrono::seconds(40);
    static constexpr Duration kNormalPrefetchLimit = std::chrono::seconds(35);
    static constexpr Duration kUpcomingAhead = std::chrono::seconds(300);
    static constexpr Duration kUpcomingDownloadLimit = std::chrono::seconds(600);
    static inline const QString kStartPostedKey = QStringLiteral("last_sched_start_posted");

    // What the switch asks of the refresh and of the status check.
    struct Links {
        // The time-stamped fetch: the list of the window in effect.
        std::function<QCoro::Task<>()> fetchWindowList;
        // Back to the normal playlist.
        std::function<QCoro::Task<>()> backToNormal;
        // A joined window stops the playlist poll.
        std::function<void()> stopPoll;
        // The normal playlist's body, fetched ahead of the window's end for the way back.
        std::function<void(QString body)> keepNormalBody;
        // The window's end has come: what plays now.
        std::function<QCoro::Task<>()> windowEnded;
    };

    // What the troubleshooting page and the tests read.
    struct Window {
        std::optional<QDateTime> start;     // as received
        std::optional<QDateTime> usedStart; // the received start, or when the device joined
    };

    ScheduleSwitch(const PlaylistServiceParts& parts, PlaylistControl& screen, const PlaylistFetch& fetch,
                   BadReplyNote& badReply, Links links, QObject* parent);

    const Window& window() const { return m_window; }
    void stopTimers();

    // Which window applies now, and acting on it.
    QCoro::Task<> fetchAndHandleSchedule();
    // The time-stamped fetch 1 s after the window's start.
    void armStartTimer(const QDateTime& start);
    // The running window ends at another time / at once: its end timers follow.
    void moveEnd(const QDateTime& end);
    void endWindowNow();
    // The closing events of a shown window, if not posted yet.
    QCoro::Task<> ensureLastScheduledEvents();
    // A slide's time ended during a window: the start event goes out if still pending.
    void sendPendingScheduleStart();
    // A play of this address was counted: a play of the window's last slide stays open until the end.
    void slidePlayed(const QString& url);
    // A window within kUpcomingAhead: its start timer and its media on disk before it.
    QCoro::Task<> prefetchUpcomingSchedule();
    // The normal playlist and its media before the window's end.
    QCoro::Task<> prefetchNormalPlaylist();

private:
    void applyStatusCounting(const Json& reply);
    // A window as a status reply gave it: coming (its start timer), running (joined) or over.
    QCoro::Task<> handleScheduledData(QDateTime start, QDateTime end);

    QCoro::Task<> joinWindow(QDateTime start, QDateTime end);
    // The window's start event, once per window start (across restarts too).
    void postStartEvent(const QDateTime& start, const QDateTime& end);
    QCoro::Task<> updateCounterSettings();
    void takeCounterSettings(const Json& first);
    void startScheduleEndTimer();
    QCoro::Task<> handleScheduleEnd();
    // The closing "slide" event (when the last slide's play is open) and "schedule_end".
    QCoro::Task<> recordEndEvents(const QDateTime& at);
    // Answers why the download ahead failed, or nothing.
    QCoro::Task<QString> prepareUpcoming(QDateTime start, QDateTime end);
    // The normal playlist fetched ahead: kept for the way back, its media downloaded (within a limit).
    QCoro::Task<> keepNormalAhead(PlaylistFetch::Result got);

    const PlaylistFetch& m_fetch;
    BadReplyNote& m_badReply;
    Links m_links;
    Window m_window;
    bool m_endEventsPosted = false;
    bool m_lastSlideEventOpen = false;
    bool m_scheduleStartPending = true;
    bool m_upcomingPrefetchRunning = false;
    std::optional<QString> m_lastUpcomingKey;
    ClockTimer m_scheduleStartTimer;
    ClockTimer m_scheduleEndTimer;
    ClockTimer m_prefetchTimer;
};

} // namespace qb
