// The schedule windows of a slideshow screen: joining a window, its start and end timers, the
// downloads ahead of a window and of the normal playlist before the end, and the window's
// proof-of-play events.
#include "schedule_switch.h"

#include "bad_reply_note.h"
#include "core/async_wait.h"
#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/prefs.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "media/media_lookup.h"
#include "playlist/playlist_records.h"
#include "playlist/slideshow_route.h"
#include "playlist_fetch.h"
#include "schedule/schedule_windows.h"
#include "schedule/status_reading.h"
#include "schedule_events.h"
#include "core/log_time.h"

#include <stdexcept>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;
using Reason = PlaylistFetch::Reason;

// ISO text down to the second, since Qt::ISODate leaves out milliseconds. The guard against a
// second start event stores and compares this text, so another format would no longer match starts
// already stored.
QString isoText(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

QDateTime wholeSeconds(const QDateTime& t)
{
    QDateTime whole = t;
    whole.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return whole;
}

} // namespace

ScheduleSwitch::ScheduleSwitch(const PlaylistServiceParts& parts, PlaylistControl& screen, const PlaylistFetch& fetch,
                               BadReplyNote& badReply, Links links, QObject* parent)
    : UpkeepPart(parts, screen, parent)
    , m_fetch(fetch)
    , m_badReply(badReply)
    , m_links(std::move(links))
    , m_scheduleStartTimer(parts.clock)
    , m_scheduleEndTimer(parts.clock)
    , m_prefetchTimer(parts.clock)
{
}

// Stops timers that have not fired yet. A coroutine already waiting, such as the short sleep in
// handleScheduleEnd, runs on and relies on its own checks after the wait.
void ScheduleSwitch::stopTimers()
{
    m_scheduleStartTimer.stop();
    m_scheduleEndTimer.stop();
    m_prefetchTimer.stop();
}

// ---- The window that applies now ----

QCoro::Task<> ScheduleSwitch::fetchAndHandleSchedule()
{
    // Asks for the schedule status at the present time and hands a window to handleScheduledData.
    // A failed request, a status other than 200 or a reply without a window leaves the window
    // state as it was.
    const StaleGuard guard(this);
    HttpResponse response;
    try {
        response = co_await m_parts.windows.statusAt(m_screen.route().pairingCode, appNow());
    } catch (...) {
        if (!guard.isStale())
            appPrint(QStringLiteral("DEBUG: Exception while fetching schedule: ") + currentErrorText());
        co_return;
    }
    // After this wait the guard is tested first; active() and the members are used once it has
    // passed.
    if (guard.isStale() || !active())
        co_return;
    if (response.status != 200) {
        appPrint(QStringLiteral("DEBUG: API error (%1).").arg(response.status));
        co_return;
    }
    // Counting settings are taken from any reply that is an object, whatever its kind, so a reply
    // without a window can still change them.
    const StatusReading reading = StatusReading::read(response.body);
    if (reading.object.is_object())
        applyStatusCounting(reading.object);
    switch (reading.kind) {
    case StatusReading::Kind::NoData:
        appPrint(QStringLiteral("DEBUG: API returned no schedule data. Not updating state."));
        break;
    case StatusReading::Kind::Window:
        m_badReply.clear();
        co_await handleScheduledData(reading.start, reading.end);
        break;
    case StatusReading::Kind::Bad:
        m_badReply.note(QStringLiteral("DEBUG: Exception while fetching schedule: ") + reading.fault);
        break;
    }
}

// Works on a copy of the header and compares the whole copy with the screen's header after each
// key. A changed "counter" is therefore still noticed when "counter_url" is present and equal. The
// screen is updated in place, so the list does not restart.
void ScheduleSwitch::applyStatusCounting(const Json& reply)
{
    // The window's counting settings.
    Json header = m_screen.header();
    bool headerChanged = false;
    if (reply.contains("counter")) {
        header["counter"] = PlaylistRecords::textOf(reply["counter"]).value_or(QString()).toStdString();
        headerChanged = header != m_screen.header();
    }
    if (reply.contains("counter_url")) {
        const QString url = PlaylistRecords::textOf(reply["counter_url"]).value_or(QString());
        header["counter_url"] = url.toStdString();
        headerChanged = header != m_screen.header();
        m_screen.counterSettings().counterUrl = url;
    }
    if (headerChanged)
        m_screen.updatePlaylistInPlace(m_screen.slides(), header);
}

// Decides from the clock what a window means now. For a window from 10:00:00 to 10:15:30, 09:59
// arms the start timer, 10:05 joins, and 10:15:10 counts as over because the end is cut to
// 10:15:00.
QCoro::Task<> ScheduleSwitch::handleScheduledData(QDateTime start, QDateTime end)
{
    if (!active())
        co_return;
    const QDateTime now = appNow();
    // The same window again: at most its end moved.
    if (state().scheduled() && m_window.start && state().endTime() && start == *m_window.start) {
        if (end == *state().endTime()) {
            appPrint(QStringLiteral("DEBUG: Duplicate schedule received — already handled."));
        } else {
            appPrint(QStringLiteral("🔁 Schedule end changed: %1 → %2").arg(logTime(*state().endTime()), logTime(end)));
            moveEnd(end);
        }
        co_return;
    }
    if (now < start) {
        appPrint(QStringLiteral("⏳ Schedule starts at %1 — normal slides continue until then").arg(logTime(start)));
        armStartTimer(start);
        co_return;
    }
    if (now < ScheduleState::wholeMinute(end)) {
        co_await joinWindow(start, end);
        co_return;
    }
    // A window that is over matters only if its list is still shown or the screen is still in
    // scheduled mode; otherwise there is nothing to go back from.
    if (state().listShown() || state().scheduled()) {
        appPrint(QStringLiteral("⏱️ Current time (%1) is after scheduled end (%2). Falling back to normal slides.")
                     .arg(logTime(now), logTime(end)));
        co_await m_links.backToNormal();
    }
}

// Fires one second after the start, so that the list is asked for at a time inside the window: at
// 09:59:30 a start of 10:00:00 gives 31,000 ms. A start that has passed meanwhile cannot give a
// negative delay.
void ScheduleSwitch::armStartTimer(const QDateTime& start)
{
    const qint64 ms = appNow().msecsTo(start) + 1000;
    m_scheduleStartTimer.start(std::chrono::milliseconds(std::max<qint64>(ms, 0)), [this] {
        if (m_screen.mounted())
            detachTask(m_links.fetchWindowList(), QStringLiteral("Schedule start"));
    });
}

// Enters the window before the first wait: the times, the flags and the end timer are set, so a
// status reply arriving during the wait is recognised as the same window. The counting settings,
// the start event and the window's list follow in that order.
QCoro::Task<> ScheduleSwitch::joinWindow(QDateTime start, QDateTime end)
{
    const StaleGuard guard(this);
    // The window's list takes the screen, from its first slide.
    m_scheduleStartTimer.stop();
    m_screen.haltSlides();
    m_endEventsPosted = false;
    m_lastSlideEventOpen = false;
    // While the counting settings are awaited, sendPendingScheduleStart may post the event first.
    // The stored start then tells postStartEvent that it has already gone out.
    m_scheduleStartPending = true;
    m_links.stopPoll();
    const QDateTime now = appNow();
    appPrint(QStringLiteral("⏱️ Current time (%1) is after scheduled start (%2) but before scheduled end (%3). "
                            "Adjusting schedule start to current time.")
                 .arg(logTime(now), logTime(start), logTime(end)));
    // A late join counts from now, not from the announced start: start 10:00:00 joined at
    // 10:07:42.350 gives 10:07:42. Both sides are cut to whole seconds before the later one is
    // taken.
    const QDateTime usedStart = std::max(wholeSeconds(start), wholeSeconds(now));
    m_screen.setLastEndTime(usedStart);
    m_window.usedStart = usedStart;
    // The announced start is kept beside the adjusted one because handleScheduledData recognises a
    // repeated window by it. Storing the adjusted start here would make every repeat after a late
    // join look like a new window.
    m_window.start = start;
    state().enterWindow(end);
    appPrint(QStringLiteral("✅ UPDATED: _scheduledStartTime = ") + logTime(usedStart));
    appPrint(QStringLiteral("✅ UPDATED: _scheduledEndTime = ") + logTime(end));
    startScheduleEndTimer();
    appPrint(QStringLiteral("🔔 Handling schedule (adjusted): start %1, end %2, now %3")
                 .arg(logTime(usedStart), logTime(end), logTime(appNow())));
    appPrint(QStringLiteral("DEBUG: Starting scheduled slideshow."));
    m_screen.restartSlideshow();

    // The window's counting settings.
    try {
        // The settings come before the start event because an event takes the counter settings as
        // they are when it is handed in. The limit keeps a slow reply from holding back the event
        // and the window's list.
        co_await withTimeout(m_parts.clock, updateCounterSettings(), kCounterSettingsLimit);
    } catch (...) {
        // The schedule starts without the scheduled playlist's counter settings.
        appPrint(QStringLiteral("Error in _updateCounterSettings(): ") + currentErrorText());
    }
    if (guard.isStale())
        co_return;
    // During the wait the window may have ended or another one may have been joined; the event and
    // the list of this one are then no longer wanted.
    if (!active() || !state().scheduled() || m_window.start != start)
        co_return;
    postStartEvent(start, end);

    // The window's own list.
    const QString joined = m_screen.currentSignature();
    // The signature is taken before the fetch, as the fetch may change the playing list. If the
    // same list comes back, the signatures match and the list is not started a second time.
    co_await m_links.fetchWindowList();
    if (guard.isStale())
        co_return;
    // The list the window brought (not the one playing when it was joined) plays from its start.
    if (active() && state().scheduled() && m_screen.currentSignature() != joined)
        m_screen.restartSlideshow();
}

// Posts the start event of a joined window unless the stored start shows that it went out before,
// for example when the player restarted in the middle of the window. The pending flag drops in
// both cases, so no later slide change sends it.
void ScheduleSwitch::postStartEvent(const QDateTime& start, const QDateTime& end)
{
    const std::optional<QString> posted = m_parts.prefs.getString(kStartPostedKey);
    const bool already = posted == isoText(start) && appNow() < end;
    m_scheduleStartPending = false;
    if (already) {
        appPrint(QStringLiteral("⏭️ schedule_start for %1 already posted earlier — not again").arg(logTime(start)));
        return;
    }
    // Stored before the event is handed over, so a call that comes in between already finds the
    // start marked as posted.
    m_parts.prefs.setString(kStartPostedKey, isoText(start));
    appPrint(QStringLiteral("⏱️ Forcing schedule_start event immediately with adjusted start time."));
    detachTask(m_screen.scheduleEvents().record(ScheduleEvent{QStringLiteral("schedule_start"), end, true, false, QString()}),
               QStringLiteral("Schedule event"));
}

// Covers a slide that ends while joinWindow still waits for the counting settings. Outside a
// window, or once the event has been dealt with, it does nothing.
void ScheduleSwitch::sendPendingScheduleStart()
{
    if (!state().scheduled() || !m_scheduleStartPending || !m_window.start)
        return;
    m_scheduleStartPending = false;
    // The same guard as the join: one start event per window start, across restarts.
    if (m_parts.prefs.getString(kStartPostedKey) == isoText(*m_window.start))
        return;
    m_parts.prefs.setString(kStartPostedKey, isoText(*m_window.start));
    detachTask(
        m_screen.scheduleEvents().record(ScheduleEvent{QStringLiteral("schedule_start"), appNow(), true, false, QString()}),
        QStringLiteral("Schedule event"));
}

// Notes that the last slide of the window's list has been played. The flag stays set until the
// next join clears it, and recordEndEvents uses it to decide whether a closing "slide" event is
// due.
void ScheduleSwitch::slidePlayed(const QString& url)
{
    if (!state().scheduled() || m_screen.slides().empty())
        return;
    const Json& last = m_screen.slides().back();
    if (last.is_object() && PlaylistRecords::url(last) == url)
        m_lastSlideEventOpen = true;
}

// Fetches the list for the present time and uses nothing but its header. Failures are logged here
// instead of being passed on, so the join goes on with the settings it has.
QCoro::Task<> ScheduleSwitch::updateCounterSettings()
{
    QString failure;
    try {
        PlaylistFetch::Request request;
        request.at = appNow();
        request.reader = "counter settings reply";
        request.withSignature = false;
        request.asker = this;
        const PlaylistFetch::Result got = co_await m_fetch.fetch(std::move(request));
        switch (got.reason) {
        // Returns without touching the screen or the members, as the answer came too late for this
        // object.
        case Reason::Stale:
            co_return;
        case Reason::Status:
            appPrint(QStringLiteral("⚠️ API request failed in _updateCounterSettings(): %1").arg(got.status));
            co_return;
        case Reason::NoAnswer:
        case Reason::Failed:
            failure = got.fault;
            break;
        // Both outcomes are judged by whether a header was found, not by the reason given: without
        // one the settings stay as they are.
        case Reason::NotAList:
        case Reason::Fetched:
            if (!got.reply.hasHeader) {
                appPrint(QStringLiteral("DEBUG: API response is not a non-empty list. (%1)")
                             .arg(QString::fromLatin1(got.reply.isList ? "array" : got.reply.typeName)));
                co_return;
            }
            if (active())
                takeCounterSettings(got.reply.playlist.header);
            co_return;
        }
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Error in _updateCounterSettings(): ") + failure);
}

// Copies the settings that the header names. A missing key keeps the earlier value, while a key
// that is present but has no readable text empties it.
void ScheduleSwitch::takeCounterSettings(const Json& first)
{
    CounterSettings& settings = m_screen.counterSettings();
    const auto take = [&first](const char* key, QString& into) {
        if (first.contains(key))
            into = PlaylistRecords::textOf(first[key]).value_or(QString());
    };
    take("counter_url", settings.counterUrl);
    take("account_type", settings.accountType);
    take("provider_id", settings.providerId);
    take("city", settings.city);
    take("country", settings.country);
    take("longitude", settings.longitude);
    take("latitude", settings.latitude);
    // Starts from the present value so that the log line is right even when the reply has no
    // "counter".
    QString counter = PlaylistRecords::textAt(m_screen.header(), "counter").value_or(QString());
    if (first.contains("counter")) {
        counter = PlaylistRecords::textOf(first["counter"]).value_or(QString());
        Json header = m_screen.header();
        header["counter"] = counter.toStdString();
        if (header != m_screen.header())
            m_screen.updatePlaylistInPlace(m_screen.slides(), header);
    }
    appPrint(QStringLiteral("DEBUG: Scheduled counter settings updated (counter=%1)").arg(counter));
}

// ---- The end ----

void ScheduleSwitch::moveEnd(const QDateTime& end)
{
    state().moveEnd(end);
    startScheduleEndTimer();
}

// Makes now the end. Cut to its whole minute it is never in the future: at 10:07:42 the end
// becomes 10:07:00, the time left is -42 s, and the end is handled at once.
void ScheduleSwitch::endWindowNow()
{
    moveEnd(appNow());
}

// Arms both timers again from the known end, after a join and after each move. The old ones are
// stopped first, so an earlier end cannot fire later. With an end of 10:15:30 and now 10:05:00,
// 600,000 ms remain, because the window closes at 10:15:00.
void ScheduleSwitch::startScheduleEndTimer()
{
    const std::optional<QDateTime> end = state().endTime();
    if (!end)
        return;
    const qint64 d = appNow().msecsTo(ScheduleState::wholeMinute(*end));
    m_prefetchTimer.stop();
    m_scheduleEndTimer.stop();
    const qint64 ahead = std::chrono::milliseconds(kNormalPrefetchAhead).count();
    // When less than the lead time is left, the delay becomes zero and the normal playlist is
    // fetched straight away.
    m_prefetchTimer.start(std::chrono::milliseconds(std::max<qint64>(d - ahead, 0)), [this] {
        detachTask(prefetchNormalPlaylist(), QStringLiteral("Normal playlist prefetch"));
    });
    if (d < 0)
        detachTask(handleScheduleEnd(), QStringLiteral("Schedule end"));
    else
        m_scheduleEndTimer.start(std::chrono::milliseconds(d), [this] {
            detachTask(handleScheduleEnd(), QStringLiteral("Schedule end"));
        });
}

// Closes the window: posts its end events once, leaves scheduled mode and hands over to the
// windowEnded link. The end is copied first, so that a move during the wait can be detected
// afterwards.
QCoro::Task<> ScheduleSwitch::handleScheduleEnd()
{
    const std::optional<QDateTime> end = state().endTime();
    if (!m_screen.mounted() || !end)
        co_return;
    const StaleGuard guard(this);
    // A window ends on its whole minute; a timer that fired early waits for it.
    const qint64 r = appNow().msecsTo(ScheduleState::wholeMinute(*end));
    if (r > 0) {
        // The extra half second puts the wake-up past the minute. Fired at 10:14:59.800 for
        // 10:15:00, it sleeps 700 ms and goes on at 10:15:00.500.
        co_await sleepFor(m_parts.clock, std::chrono::milliseconds(r + 500));
        if (guard.isStale())
            co_return;
    }
    // A moved end has its own timer.
    if (!active() || state().endTime() != end)
        co_return;
    if (!m_endEventsPosted && !m_screen.slides().empty()) {
        // Set before the events are handed over, so ensureLastScheduledEvents does not post them
        // again.
        m_endEventsPosted = true;
        detachTask(recordEndEvents(ScheduleState::wholeMinute(*end)), QStringLiteral("Schedule end events"));
    }
    // Scheduled mode ends before the link runs, while the list still counts as shown until the
    // screen leaves it.
    state().endWindow();
    co_await m_links.windowEnded();
}

// Not a coroutine itself: it reads the slides and builds the events during the call, then returns
// the recorder's task. As a coroutine it could lose the time, since a caller passes a temporary by
// reference. The slide list must not be empty when the last slide's event is open; both callers
// check that.
QCoro::Task<> ScheduleSwitch::recordEndEvents(const QDateTime& at)
{
    // Both events are handed over at once: the screen may end (a window's end replaces it) before
    // the first one is sent.
    std::vector<ScheduleEvent> events;
    if (m_lastSlideEventOpen)
        events.push_back(ScheduleEvent{QStringLiteral("slide"), at, false, true, PlaylistRecords::url(m_screen.slides().back())});
    events.push_back(ScheduleEvent{QStringLiteral("schedule_end"), at, false, true, QString()});
    return m_screen.scheduleEvents().recordInOrder(std::move(events));
}

// Posts the end events for a window whose list is shown but whose end has not been handled, and
// waits for the recorder. The time is the window's whole end minute, not the moment of the call,
// as in handleScheduleEnd.
QCoro::Task<> ScheduleSwitch::ensureLastScheduledEvents()
{
    const std::optional<QDateTime> end = state().endTime();
    if (!state().listShown() || !end || m_endEventsPosted)
        co_return;
    m_endEventsPosted = true;
    if (m_screen.slides().empty())
        co_return;
    const QDateTime at = ScheduleState::wholeMinute(*end);
    co_await recordEndEvents(at);
}

// ---- Downloads ahead ----

QCoro::Task<> ScheduleSwitch::prefetchUpcomingSchedule()
{
    // One run at a time: a call that finds another one waiting leaves at once. The flag drops
    // again after a failure too, because exceptions are caught before it is cleared.
    if (m_upcomingPrefetchRunning || !active())
        co_return;
    const StaleGuard guard(this);
    m_upcomingPrefetchRunning = true;
    QString failure;
    try {
        const QDateTime now = appNow();
        const HttpResponse response = co_await m_parts.windows.statusAt(
            m_screen.route().pairingCode, now.addMSecs(std::chrono::milliseconds(kUpcomingAhead).count()));
        if (guard.isStale())
            co_return;
        // Only a 200 reply is read: another one is no window either way.
        const StatusReading reading = response.status == 200 ? StatusReading::read(response.body) : StatusReading{};
        // The status was asked for a moment ahead, so the window found may already be running.
        // Just one that still lies in the future is prepared here.
        const bool coming = response.status == 200 && reading.kind == StatusReading::Kind::Window
            && appNow() < reading.start;
        // The start and end texts together name a window. A repeated reply gives the same key and
        // is skipped, while a moved end gives a new key and prepares the window again.
        const QString key = reading.startText + QLatin1Char('|') + reading.endText;
        if (coming && key != m_lastUpcomingKey) {
            m_lastUpcomingKey = key;
            failure = co_await prepareUpcoming(reading.start, reading.end);
            if (guard.isStale())
                co_return;
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (guard.isStale())
        co_return;
    m_upcomingPrefetchRunning = false;
    if (!failure.isEmpty())
        appPrint(QStringLiteral("⚠️ Schedule prefetch failed: ") + failure);
}

QCoro::Task<QString> ScheduleSwitch::prepareUpcoming(QDateTime start, QDateTime end)
{
    const StaleGuard guard(this);
    // Outside a window this normally arms the start timer, or joins if the start has come
    // meanwhile. During a window it is left out, so the running one is not disturbed and just the
    // downloads are done.
    if (!state().scheduled()) {
        co_await handleScheduledData(start, end);
        if (guard.isStale())
            co_return QString();
    }
    PlaylistFetch::Request request;
    // Asking for the time of the start, not for now, brings the list that will play in the coming
    // window.
    request.at = start;
    request.reader = "upcoming playlist reply";
    request.withSignature = false;
    request.asker = this;
    PlaylistFetch::Result got = co_await m_fetch.fetch(std::move(request));
    // The fault goes back as text for prefetchUpcomingSchedule to log; an empty text means there
    // is nothing to report.
    if (got.reason == Reason::Failed)
        co_return got.fault;
    // No answer, another status or no list: nothing to download ahead.
    if (!got.fetched() || !got.reply.hasHeader || got.reply.playlist.slides.empty() || !active())
        co_return QString();
    std::vector<Json> slides = std::move(got.reply.playlist.slides);
    appPrint(QStringLiteral("⬇️ Schedule at %1: pre-downloading %2 slide(s)").arg(logTime(start)).arg(slides.size()));
    co_await withTimeout(m_parts.clock, m_screen.media().predownloadSlides(std::move(slides)), kUpcomingDownloadLimit);
    if (guard.isStale())
        co_return QString();
    appPrint(QStringLiteral("✅ Schedule media ready"));
    co_return QString();
}

// Fetches the normal playlist shortly before a window ends, so that the way back can start from a
// kept body and slides already on disk. Unlike the requests for a window's list, this one sets no
// time.
QCoro::Task<> ScheduleSwitch::prefetchNormalPlaylist()
{
    QString failure;
    try {
        PlaylistFetch::Request request;
        request.reader = "normal playlist reply";
        request.withSignature = false;
        request.asker = this;
        request.wanted = [this] { return m_screen.mounted(); };
        PlaylistFetch::Result got = co_await m_fetch.fetch(std::move(request));
        if (!got.failed()) {
            // Another status, no list, an empty one or a screen that ended: nothing to keep.
            if (got.fetched() && !got.reply.empty)
                co_await keepNormalAhead(std::move(got));
            co_return;
        }
        failure = got.fault;
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Normal playlist prefetch failed: ") + failure);
}

// Runs inside the try block of prefetchNormalPlaylist, which logs whatever is thrown here.
QCoro::Task<> ScheduleSwitch::keepNormalAhead(PlaylistFetch::Result got)
{
    const StaleGuard guard(this);
    // The body is kept before the downloads start, so the way back can use it even if they run out
    // of time.
    m_links.keepNormalBody(QString::fromUtf8(got.body));
    std::vector<Json> slides = std::move(got.reply.playlist.slides);
    // Counted before the slides are moved into the download call, which leaves the vector without
    // them.
    const size_t count = slides.size();
    const bool done = co_await withTimeout(m_parts.clock, m_screen.media().predownloadSlides(std::move(slides)),
                                           kNormalPrefetchLimit);
    if (guard.isStale())
        co_return;
    // Turns an expired limit into an exception, so that it is logged as a failed prefetch and the
    // line reporting success is skipped.
    if (!done)
        throw std::runtime_error("downloads not done within 35 s");
    appPrint(QStringLiteral("⚡ Normal playlist schedule-end se pehle tayyar (%1 slides)").arg(count));
}

} // namespace qb
