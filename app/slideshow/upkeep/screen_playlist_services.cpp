/*
 * Builds the upkeep of one slideshow screen and passes the screen's calls on to the owner that
 * does the work. The owners reach one another through lambdas made here: the refresh asks the
 * switch which window applies, and the switch asks the refresh for lists and the status check for
 * what follows a window's end. Work the caller does not wait for goes to detachTask under a label,
 * while fetchAndHandleSchedule returns its task so that the caller can await it.
 */
#include "screen_playlist_services.h"

#include "core/detached_task.h"
#include "playlist/slideshow_route.h"

namespace qb {

namespace {

// Runs in the constructor before m_schedules is built, so the body may bind the reference but not
// use the object.
PlaylistRefresh::Links refreshLinks(ScheduleSwitch& schedules)
{
    PlaylistRefresh::Links links;
    links.checkSchedule = [&schedules] { return schedules.fetchAndHandleSchedule(); };
    return links;
}

// A window's end can make a round trip: windowEnded runs StatusCheck::afterSchedule, which may
// call back into the switch for the closing events and into the refresh for the next list.
ScheduleSwitch::Links scheduleLinks(PlaylistRefresh& refresh, StatusCheck& status)
{
    ScheduleSwitch::Links links;
    links.fetchWindowList = [&refresh] { return refresh.callSliderApi(); };
    links.backToNormal = [&refresh] { return refresh.callFallbackSliderApi(); };
    links.stopPoll = [&refresh] { refresh.stopPoll(); };
    links.keepNormalBody = [&refresh](QString body) { refresh.keepPrefetched(std::move(body)); };
    links.windowEnded = [&status] { return status.afterSchedule(); };
    return links;
}

} // namespace

// The owners are members: each link names one that is built before it is first called (no link
// runs during construction) and that ends with this object.
ScreenPlaylistServices::ScreenPlaylistServices(const PlaylistServiceParts& parts, PlaylistControl& screen,
                                               QObject* parent)
    : QObject(parent)
    , m_fetch(parts.clock, parts.http, parts.endpoints, screen.route().pairingCode)
    , m_refresh(parts, screen, m_fetch, refreshLinks(m_schedules), nullptr)
    , m_schedules(parts, screen, m_fetch, m_badReply, scheduleLinks(m_refresh, m_status), nullptr)
    , m_status(parts, screen, m_schedules, m_refresh, m_badReply, nullptr)
{
}

ScreenPlaylistServices::~ScreenPlaylistServices() = default;

void ScreenPlaylistServices::startStatusCheck()
{
    m_status.startStatusCheck();
}

void ScreenPlaylistServices::startApiRefreshTimer()
{
    m_refresh.startApiRefreshTimer();
}

void ScreenPlaylistServices::fetchLatestSlides()
{
    detachTask(m_refresh.fetchLatest(), QStringLiteral("Playlist refresh"));
}

QCoro::Task<> ScreenPlaylistServices::fetchAndHandleSchedule()
{
    return m_schedules.fetchAndHandleSchedule();
}

void ScreenPlaylistServices::refreshFromServerAndRestart(bool force)
{
    detachTask(m_refresh.refreshAndRestart(force), QStringLiteral("Refresh and restart"));
}

void ScreenPlaylistServices::sendPendingScheduleStart()
{
    m_schedules.sendPendingScheduleStart();
}

void ScreenPlaylistServices::slidePlayed(const QString& url)
{
    m_schedules.slidePlayed(url);
}

// The same check as the windowEnded link, but detached: the caller goes on before the status reply
// is in.
void ScreenPlaylistServices::checkStatusAfterSchedule()
{
    detachTask(m_status.afterSchedule(), QStringLiteral("Status check after the window"));
}

void ScreenPlaylistServices::stopTimers()
{
    m_refresh.stopTimers();
    m_schedules.stopTimers();
    m_status.stopTimers();
}

} // namespace qb
