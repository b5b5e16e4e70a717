#pragma once

#include "bad_reply_note.h"
#include "playlist_fetch.h"
#include "playlist_refresh.h"
#include "playlist_services.h"
#include "schedule_switch.h"
#include "status_check.h"
#include "upkeep_part.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

// The playlist upkeep of one slideshow screen, acting only through its PlaylistControl: three
// owners, each with its own timers, that share the screen's ScheduleState and reach one another
// only through the calls wired here:
// - PlaylistRefresh: the poll, the dashboard auto-refresh, changed playlists, the time-stamped
//   fetch and the way back to the normal playlist;
// - ScheduleSwitch: joining a window, its start and end, the downloads ahead, its events;
// - StatusCheck: the minute ticks and acting on what the status says.
// All three ask for playlists through the one PlaylistFetch. Every timer ends with this object;
// every step re-checks after each wait that the screen is still mounted and not being replaced.
class ScreenPlaylistServices final : public QObject, public PlaylistServices {
    Q_OBJECT

public:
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

    // The owners, for the troubleshooting page and the tests.
    PlaylistRefresh& refresh() { return m_refresh; }
    ScheduleSwitch& schedules() { return m_schedules; }
    StatusCheck& statusCheck() { return m_status; }

private:
    PlaylistFetch m_fetch;
    BadReplyNote m_badReply;
    PlaylistRefresh m_refresh;
    ScheduleSwitch m_schedules;
    StatusCheck m_status;
};

} // namespace qb
