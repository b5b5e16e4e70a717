// The status check of a slideshow screen: once a minute, at the start of the minute, which schedule
// window applies; the countdown that acts on it; and what follows a window's end.
#include "status_check.h"

#include "bad_reply_note.h"
#include "core/async_wait.h"
#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "playlist/slideshow_route.h"
#include "playlist_refresh.h"
#include "schedule/schedule_windows.h"
#include "schedule/status_reading.h"
#include "schedule_switch.h"
#include "core/log_time.h"
#include "slideshow/slideshow_services.h"

#include <QLocale>

namespace qb {

namespace {

// The two values of process.scheduleAvailability. A reply with a window sets the first; no data,
// an unusable reply or a check whose attempts all failed sets the second.
const QString kAvailable = QStringLiteral("Available");
const QString kNotAvailable = QStringLiteral("Not Available");

} // namespace

// Keeps references to the switch, the refresh and the bad reply note, so all three must outlive
// this object. ScreenPlaylistServices declares them before its StatusCheck member, so they are
// destroyed after it.
StatusCheck::StatusCheck(const PlaylistServiceParts& parts, PlaylistControl& screen, ScheduleSwitch& schedule,
                         PlaylistRefresh& refresh, BadReplyNote& badReply, QObject* parent)
    : UpkeepPart(parts, screen, parent)
    , m_schedule(schedule)
    , m_refresh(refresh)
    , m_badReply(badReply)
    , m_statusTimer(parts.clock)
    , m_statusFirstTimer(parts.clock)
{
}

void StatusCheck::stopTimers()
{
    m_statusTimer.stop();
    m_statusFirstTimer.stop();
}

// ---- The minute-by-minute check ----

void StatusCheck::startStatusCheck()
{
    // The check runs from a timer, so startStatusCheck returns to its caller before any status
    // work begins.
    m_statusFirstTimer.start(std::chrono::milliseconds(1), [this] {
        detachTask(firstCheck(), QStringLiteral("First status check"));
    });
}

QCoro::Task<> StatusCheck::firstCheck()
{
    const StaleGuard guard(this);
    // The first check asks about the minute it runs in; the ticks ask about each minute after it.
    const QDateTime first = appNow();
    // Set before the wait, so the first tick counts from the start of this check. Started at
    // 10:15:40 with a 60 second period, it is due at 10:16:00; if the check lasts beyond that, the
    // tick comes at once and asks about the minute it then finds.
    m_nextStatusMinute = ScheduleState::wholeMinute(first).addSecs(kStatusPeriodSeconds);
    try {
        co_await checkStatus(first);
    } catch (...) {
        if (!guard.isStale())
            appPrint(QStringLiteral("⚠️ Status check failed: ") + currentErrorText());
    }
    if (guard.isStale() || !active())
        co_return;
    // Reached after a failed check too: the failure is only printed, and the ticks still begin.
    armStatusTick();
}

// The delay is worked out anew from the wall clock each time, so small delays of single ticks do
// not add up. A minute already past gives a negative difference, which is raised to 0.
void StatusCheck::armStatusTick()
{
    const qint64 ms = appNow().msecsTo(m_nextStatusMinute);
    m_statusTimer.start(std::chrono::milliseconds(std::max<qint64>(ms, 0)), [this] { statusTick(); });
}

void StatusCheck::statusTick()
{
    // One tick per minute, at its start: it asks about that minute, once. A tick that comes late
    // (or after the clock jumped ahead) asks about the minute now; one that comes more than a
    // minute early (the clock went back) about the next one.
    const QDateTime current = ScheduleState::wholeMinute(appNow());
    // With 10:16 expected, a tick at 10:18:05 asks about 10:18, and one at 10:13:30 asks about
    // 10:14. A tick at 10:15:59 keeps 10:16, and checkStatus waits out the last second.
    QDateTime minute = m_nextStatusMinute;
    if (current > minute)
        minute = current;
    else if (current < minute.addSecs(-60))
        minute = current.addSecs(60);
    // The next tick is armed before any work starts, so a slow or failing check cannot break the
    // chain. armStatusTick reads m_nextStatusMinute, so this line has to come first.
    m_nextStatusMinute = minute.addSecs(kStatusPeriodSeconds);
    armStatusTick();
    appPrint(QStringLiteral("⏰ Periodic schedule check (every 1 minute)..."));
    detachTask(m_schedule.prefetchUpcomingSchedule(), QStringLiteral("Schedule prefetch"));
    // While an earlier check is still retrying, this tick starts no second one and its minute is
    // not asked about. The prefetch above starts on each tick regardless.
    if (!m_statusCheckRunning)
        detachTask(periodicCheck(minute), QStringLiteral("Status check"));
}

// Takes the minute by value because the detached task can outlive statusTick's local. The flag is
// cleared after the catch, so a check that threw does not block the later ticks; with a stale
// guard no member is touched.
QCoro::Task<> StatusCheck::periodicCheck(QDateTime minute)
{
    const StaleGuard guard(this);
    m_statusCheckRunning = true;
    try {
        co_await checkStatus(minute);
    } catch (...) {
        if (!guard.isStale())
            appPrint(QStringLiteral("⚠️ Status check failed: ") + currentErrorText());
    }
    if (!guard.isStale())
        m_statusCheckRunning = false;
}

// ---- One check ----

QCoro::Task<> StatusCheck::checkStatus(std::optional<QDateTime> minuteArg)
{
    const StaleGuard guard(this);
    const QDateTime now = appNow();
    m_parts.process.statusLastCheck = QLocale::c().toString(now, QStringLiteral(" HH:mm:ss"));
    appPrint(QStringLiteral("🕒 Status Last Check: ") + m_parts.process.statusLastCheck);
    // The periodic check asks at the first second of a minute about that minute.
    const QDateTime minute = minuteArg ? *minuteArg : ScheduleState::wholeMinute(now).addSecs(60);
    // Without an argument the minute is the next whole one: at 10:15:20 that is 10:16:00, a wait
    // of 40 seconds. The printed figure rounds up, so 39001 ms reads as 40.
    if (now < minute) {
        const qint64 wait = now.msecsTo(minute);
        appPrint(QStringLiteral("⏳ Waiting %1 seconds until scheduled start...").arg((wait + 999) / 1000));
        co_await sleepFor(m_parts.clock, std::chrono::milliseconds(wait));
        if (guard.isStale())
            co_return;
    }
    const Answer answer = co_await askStatus(minute);
    // A stale answer is dropped here, so neither the answered signal nor any state change follows
    // from it.
    if (answer != Answer::Stale)
        actOnAnswer(answer, minute);
}

// Only Failed leads to another attempt; a window or a plain "no schedule" is final at once. If the
// screen is no longer mounted when an attempt is due, the loop ends and the result is Failed.
QCoro::Task<StatusCheck::Answer> StatusCheck::askStatus(QDateTime minute)
{
    const StaleGuard guard(this);
    for (int attempt = 1; attempt <= kStatusAttempts && m_screen.mounted(); ++attempt) {
        const Answer answer = co_await askOnce(minute, attempt);
        if (answer != Answer::Failed)
            co_return answer;
        // Every failed attempt waits before the next step, the last one too.
        co_await sleepFor(m_parts.clock, kStatusRetry);
        if (guard.isStale())
            co_return Answer::Stale;
    }
    co_return Answer::Failed;
}

QCoro::Task<StatusCheck::Answer> StatusCheck::askOnce(QDateTime minute, int attempt)
{
    const StaleGuard guard(this);
    const QString code = m_screen.route().pairingCode;
    // Used for the log line only; the request itself goes through statusAt with the same code and
    // minute.
    const QUrl url = m_parts.endpoints.status(code, minute, m_parts.http.tzParam());
    appPrint(QStringLiteral("🌐 Attempting API call: %1 (Attempt %2)").arg(url.toString(), QString::number(attempt)));
    // Sent before the offline test, so attempts that never reach the server are signalled as well.
    Q_EMIT asked(minute, attempt);
    bool offline = false;
    std::optional<HttpResponse> response;
    QString failure;
    try {
        offline = co_await m_parts.http.isDeviceOffline();
        // The offline test may itself wait, hence the guard check between the two calls. If it is
        // stale, response stays empty and the test after the try block answers Stale.
        if (!offline && !guard.isStale())
            response = co_await m_parts.windows.statusAt(code, minute);
    } catch (...) {
        // The text has to be taken inside the handler, where the exception is still current; it is
        // printed further down.
        failure = currentErrorText();
    }
    // Must come before the two tests below, or an abandoned attempt would count as a failed one
    // and be retried.
    if (guard.isStale())
        co_return Answer::Stale;
    if (offline) {
        appPrint(QStringLiteral("📴 No internet connection. Retrying in 5 seconds..."));
        co_return Answer::Failed;
    }
    if (!response) {
        appPrint(QStringLiteral("🚨 Exception during API call: ") + failure);
        appPrint(QStringLiteral("🔄 Retrying in 5 seconds..."));
        co_return Answer::Failed;
    }
    appPrint(QStringLiteral("📩 API response (%1, %2 b)").arg(response->status).arg(response->body.size()));
    const Answer answer = takeStatusReply(*response);
    if (answer == Answer::Failed)
        appPrint(QStringLiteral("🔄 Retrying in 5 seconds..."));
    co_return answer;
}

// Turns a reply into an answer. An HTTP status other than 200 leaves the availability and the bad
// reply note as they were. An unusable body sets the availability at once, though a later attempt
// may still turn it back.
StatusCheck::Answer StatusCheck::takeStatusReply(const HttpResponse& response)
{
    if (response.status != 200) {
        appPrint(QStringLiteral("❌ API request failed: %1 (%2 bytes)").arg(response.status).arg(response.body.size()));
        return Answer::Failed;
    }
    const StatusReading reading = StatusReading::read(response.body);
    if (reading.kind == StatusReading::Kind::Window) {
        m_badReply.clear();
        appPrint(QStringLiteral("✅ API returned valid schedule: Start = %1, End = %2")
                     .arg(logTime(reading.start), logTime(reading.end)));
        // Kept for startSlideShowCountdown, which actOnAnswer calls for a Window answer. The other
        // answers leave an old pair in place, but they do not start the countdown.
        m_pendingStart = reading.start;
        m_pendingEnd = reading.end;
        m_parts.process.scheduleAvailability = kAvailable;
        return Answer::Window;
    }
    m_parts.process.scheduleAvailability = kNotAvailable;
    // "No data" is a proper reply: it clears the note and is not retried.
    if (reading.kind == StatusReading::Kind::NoData) {
        m_badReply.clear();
        appPrint(QStringLiteral("ℹ️ API: abhi koi schedule nahi (no_data)."));
        return Answer::None;
    }
    appPrint(QStringLiteral("⚠️ API response does not contain valid schedule data."));
    // Why, once until the reason changes or a good reply comes.
    m_badReply.note(QStringLiteral("   (status reply: ") + reading.fault + QStringLiteral(")"));
    return Answer::Failed;
}

void StatusCheck::actOnAnswer(Answer answer, const QDateTime& minute)
{
    Q_EMIT answered(minute, answer);
    switch (answer) {
    case Answer::Window:
        m_noDataCount = 0;
        appPrint(QStringLiteral("🎬 Reserved schedule: %1. Triggering slideshow...").arg(logTime(minute)));
        startSlideShowCountdown();
        break;
    case Answer::None:
        noWindowAnswered();
        break;
    // A failed check says nothing about the window, so a running one is left alone and
    // m_noDataCount keeps its value.
    case Answer::Failed:
        appPrint(QStringLiteral("❌ Failed to reserve schedule with valid API data after 3 attempts."));
        m_parts.process.scheduleAvailability = kNotAvailable;
        break;
    case Answer::Stale:
        break;
    }
}

void StatusCheck::noWindowAnswered()
{
    m_parts.process.scheduleAvailability = kNotAvailable;
    // Only replies during a running window count; otherwise the count starts over. With a window
    // running, "no data" at 10:16 gives 1 and the list plays on; again at 10:17 it gives 2 and the
    // window ends. A window reply in between resets the count in actOnAnswer.
    if (!state().scheduled() || !state().runningAt(appNow())) {
        m_noDataCount = 0;
        return;
    }
    // One "no_data" may be a passing answer of the server; the second in a row is not.
    if (++m_noDataCount >= 2) {
        appPrint(QStringLiteral("🗑️ Running schedule removed on the dashboard — ending it now"));
        m_noDataCount = 0;
        m_schedule.endWindowNow();
    }
}

// ---- Acting on the window found ----

void StatusCheck::startSlideShowCountdown()
{
    if (!m_pendingStart || !m_pendingEnd)
        return;
    const QDateTime start = *m_pendingStart;
    const QDateTime end = *m_pendingEnd;
    const QDateTime now = appNow();
    // The start is compared as received, the end at its whole minute: a window until 10:30:20
    // counts as over from 10:30:00.
    if (now < start)
        m_schedule.armStartTimer(start);
    else if (now < ScheduleState::wholeMinute(end))
        actOnRunningWindow(start, end);
    else
        actOnEndedWindow(start, end);
}

void StatusCheck::actOnRunningWindow(const QDateTime& start, const QDateTime& end)
{
    // This is the start as received, not usedStart, which may be the time the device joined.
    // Comparing with usedStart would make a late join look like a replaced window.
    const std::optional<QDateTime>& joined = m_schedule.window().start;
    if (state().scheduled() && joined && start != *joined) {
        appPrint(QStringLiteral("🔁 Schedule replaced on the dashboard: start %1 → %2 — ending current now")
                     .arg(logTime(*joined), logTime(start)));
        // Ends the old window and fetches nothing here; the new one is left to what follows that
        // end or to a later check.
        m_schedule.endWindowNow();
        return;
    }
    if (state().scheduled() && joined && start == *joined && state().endTime() && end != *state().endTime()) {
        appPrint(QStringLiteral("🔁 Schedule end changed on the dashboard: %1 → %2")
                     .arg(logTime(*state().endTime()), logTime(end)));
        // No return here: a new end normally differs from the last one noted below, so the list is
        // fetched again as well.
        m_schedule.moveEnd(end);
    }
    const qint64 refreshMs = std::chrono::milliseconds(m_parts.windows.refreshEvery()).count();
    // A joined, unchanged window has its list fetched at most once per refreshEvery: with 5
    // minutes, a fetch at 10:00 makes the checks until 10:05 return here. If no window is joined,
    // each check fetches, so a fetch that led to no join is tried again. Monotonic time keeps
    // clock changes out of the interval.
    if (state().scheduled() && m_lastCountdownStart == start && m_lastCountdownEnd == end && m_lastCountdownAtMs
        && m_parts.clock.monotonicMs() - *m_lastCountdownAtMs < refreshMs)
        return;
    m_lastCountdownStart = start;
    m_lastCountdownEnd = end;
    m_lastCountdownAtMs = m_parts.clock.monotonicMs();
    detachTask(m_refresh.callSliderApi(), QStringLiteral("Time-stamped fetch"));
}

// Does nothing when no window is joined and no list is shown, as there is nothing to leave.
void StatusCheck::actOnEndedWindow(const QDateTime& start, const QDateTime& end)
{
    if (!state().listShown() && !state().scheduled())
        return;
    const std::optional<QDateTime>& joined = m_schedule.window().start;
    // Joined until 10:30, and at 10:20:10 the reply says 10:20: the end was moved into the past,
    // so the switch closes the window through moveEnd rather than a direct fallback. Without a
    // received start to compare, the end alone decides.
    if (state().scheduled() && state().endTime() && end < *state().endTime() && (!joined || start == *joined)) {
        appPrint(QStringLiteral("🔁 Schedule end moved earlier on the dashboard: %1 → %2")
                     .arg(logTime(*state().endTime()), logTime(end)));
        m_schedule.moveEnd(end);
        return;
    }
    detachTask(m_refresh.callFallbackSliderApi(), QStringLiteral("Fallback"));
}

// ---- After a window's end ----

bool StatusCheck::scheduleGuard() const
{
    // True means stay: the state still holds a window that runs now.
    if (!state().runningAt(appNow()))
        return false;
    appPrint(QStringLiteral("⏳ Scheduled slides still running. Not switching to fallback yet."));
    return true;
}

QCoro::Task<> StatusCheck::leaveForNormal()
{
    const StaleGuard guard(this);
    // Asked again although afterSchedule has checked already, because a window may have begun or
    // been extended while the status request was under way.
    if (scheduleGuard())
        co_return;
    co_await m_schedule.ensureLastScheduledEvents();
    if (guard.isStale())
        co_return;
    // Order matters: the closing events go out while the state still holds the window, then the
    // state leaves it, then the normal playlist is fetched.
    state().leaveWindow();
    co_await m_refresh.callFallbackSliderApi();
}

// Asks once, about this very moment, without retries. An exception, an HTTP error or an unusable
// reply leads to leaveForNormal, so a server fault does not keep the ended window's list on
// screen. Pending times, availability and the bad reply note stay untouched.
QCoro::Task<> StatusCheck::afterSchedule()
{
    const StaleGuard guard(this);
    const QDateTime now = appNow();
    if (state().runningAt(now)) {
        appPrint(QStringLiteral("⏳ Schedule is still running until %1. Skipping status check.")
                     .arg(logTime(*state().endTime())));
        co_return;
    }
    const QString at = logTime(now);
    std::optional<HttpResponse> response;
    QString failure;
    try {
        response = co_await m_parts.windows.statusAt(m_screen.route().pairingCode, now);
    } catch (...) {
        failure = currentErrorText();
    }
    if (guard.isStale())
        co_return;
    if (!response) {
        appPrint(QStringLiteral("DEBUG: Exception while checking status: %1. Checking fallback at %2").arg(failure, at));
        co_await leaveForNormal();
        co_return;
    }
    if (response->status != 200) {
        appPrint(QStringLiteral("DEBUG: Status API error (%1). Checking fallback at %2").arg(response->status).arg(at));
        co_await leaveForNormal();
        co_return;
    }
    StatusReading reading = StatusReading::read(response->body);
    co_await actOnStatusAfterEnd(std::move(reading), at);
}

QCoro::Task<> StatusCheck::actOnStatusAfterEnd(StatusReading reading, QString at)
{
    const StaleGuard guard(this);
    switch (reading.kind) {
    case StatusReading::Kind::NoData:
        appPrint(QStringLiteral("FLAG: Normalslides - API indicates no active schedule. Checking fallback at ") + at);
        co_await leaveForNormal();
        break;
    case StatusReading::Kind::Bad:
        appPrint(QStringLiteral("DEBUG: Exception while checking status: %1. Checking fallback at %2").arg(reading.fault, at));
        co_await leaveForNormal();
        break;
    case StatusReading::Kind::Window: {
        // The clock is read anew, since the request took time and the window in the reply may have
        // begun or ended meanwhile.
        const QDateTime current = appNow();
        if (current >= ScheduleState::wholeMinute(reading.end)) {
            appPrint(QStringLiteral("FLAG: Normalslides - New schedule expired (now: %1 > newEnd: %2). Triggering fallback at %1")
                         .arg(logTime(current), logTime(reading.end)));
            co_await leaveForNormal();
        } else if (current < reading.start) {
            // A window still to come gets no start timer here; the minute check arms it, and the
            // normal playlist fills the gap.
            co_await leaveForNormal();
        } else {
            appPrint(QStringLiteral("FLAG: ScheduleSlides - New schedule active. Rescheduling slides from %1 to %2.")
                         .arg(logTime(reading.start), logTime(reading.end)));
            // Windows back to back: one ends at 10:30 and the reply gives 10:30 to 11:00. The old
            // window's closing events go out first, then its state ends, and the new list is
            // fetched with no normal playlist in between.
            co_await m_schedule.ensureLastScheduledEvents();
            if (guard.isStale() || !active())
                co_return;
            state().endWindow();
            co_await m_refresh.callSliderApi();
        }
        break;
    }
    }
}

} // namespace qb
