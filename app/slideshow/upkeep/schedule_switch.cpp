// The scheduled playlists of a slideshow screen: joining a window, its start and end timers, the
// downloads ahead of a window and of the normal playlist before the end, and the window's
// proof-of-play events.
#include "screen_playlist_services.h"

#include "core/async_wait.h"
#include "core/error_text.h"
#include "core/json_reader.h"
#include "core/prefs.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "media/media_lookup.h"
#include "net/server_clock.h"
#include "playlist/playlist_reading.h"
#include "playlist/playlist_records.h"
#include "playlist/slideshow_route.h"
#include "schedule/schedule_windows.h"
#include "schedule_events.h"
#include "schedule/status_reading.h"
#include "slide_kind.h"

#include <stdexcept>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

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

QCoro::Task<> LoggingScheduleEvents::record(ScheduleEvent event)
{
    appPrint(QStringLiteral("🧾 Schedule event %1 at %2%3%4")
                 .arg(event.name, logTime(event.at), event.isFirst ? QStringLiteral(" (first)") : QString(),
                      event.isLast ? QStringLiteral(" (last)") : QString()));
    co_return;
}

// ---- The window that applies now ----

QCoro::Task<> ScreenPlaylistServices::fetchAndHandleSchedule()
{
    const StaleGuard guard(this);
    HttpResponse response;
    try {
        response = co_await m_parts.windows.statusAt(m_screen.route().pairingCode, appNow());
    } catch (...) {
        if (!guard.isStale())
            appPrint(QStringLiteral("DEBUG: Exception while fetching schedule: ") + currentErrorText());
        co_return;
    }
    if (guard.isStale() || !active())
        co_return;
    if (response.status != 200) {
        appPrint(QStringLiteral("DEBUG: API error (%1).").arg(response.status));
        co_return;
    }
    const StatusReading reading = StatusReading::read(response.body);
    if (reading.object.is_object()) {
        // The window's counting settings.
        Json header = m_screen.header();
        bool headerChanged = false;
        if (reading.object.contains("counter")) {
            header["counter"] = PlaylistRecords::textOf(reading.object["counter"]).value_or(QString()).toStdString();
            headerChanged = header != m_screen.header();
        }
        if (reading.object.contains("counter_url")) {
            const QString url = PlaylistRecords::textOf(reading.object["counter_url"]).value_or(QString());
            header["counter_url"] = url.toStdString();
            headerChanged = header != m_screen.header();
            m_screen.counterSettings().counterUrl = url;
        }
        if (headerChanged)
            m_screen.updatePlaylistInPlace(m_screen.slides(), header);
    }
    switch (reading.kind) {
    case StatusReading::Kind::NoData:
        appPrint(QStringLiteral("DEBUG: API returned no schedule data. Not updating state."));
        break;
    case StatusReading::Kind::Window:
        m_badInput.clear();
        co_await handleScheduledData(reading.start, reading.end);
        break;
    case StatusReading::Kind::Bad:
        noteBadInput(QStringLiteral("DEBUG: Exception while fetching schedule: ") + reading.fault);
        break;
    }
}

QCoro::Task<> ScreenPlaylistServices::handleScheduledData(QDateTime start, QDateTime end)
{
    if (!active())
        co_return;
    const QDateTime now = appNow();
    ScheduleMode& mode = m_screen.scheduleMode();
    // The same window again: at most its end moved.
    if (mode.scheduled && m_window.start && mode.endTime && start == *m_window.start) {
        if (end == *mode.endTime) {
            appPrint(QStringLiteral("DEBUG: Duplicate schedule received — already handled."));
        } else {
            appPrint(QStringLiteral("🔁 Schedule end changed: %1 → %2").arg(logTime(*mode.endTime), logTime(end)));
            mode.endTime = end;
            startScheduleEndTimer();
        }
        co_return;
    }
    if (now < start) {
        appPrint(QStringLiteral("⏳ Schedule starts at %1 — normal slides continue until then").arg(logTime(start)));
        armStartTimer(start);
        co_return;
    }
    if (now < normalizeToMinute(end)) {
        co_await joinWindow(start, end);
        co_return;
    }
    if (mode.listShown || mode.scheduled) {
        appPrint(QStringLiteral("⏱️ Current time (%1) is after scheduled end (%2). Falling back to normal slides.")
                     .arg(logTime(now), logTime(end)));
        co_await callFallbackSliderApi();
    }
}

void ScreenPlaylistServices::armStartTimer(const QDateTime& start)
{
    const qint64 ms = appNow().msecsTo(start) + 1000;
    m_scheduleStartTimer.start(std::chrono::milliseconds(std::max<qint64>(ms, 0)), [this] {
        if (m_screen.mounted())
            callSliderApi();
    });
}

QCoro::Task<> ScreenPlaylistServices::joinWindow(QDateTime start, QDateTime end)
{
    const StaleGuard guard(this);
    m_scheduleStartTimer.stop();
    m_screen.haltSlides();
    m_endEventsPosted = false;
    m_lastSlideEventOpen = false;
    m_scheduleStartPending = true;
    m_apiRefreshTimer.stop();
    const QDateTime now = appNow();
    appPrint(QStringLiteral("⏱️ Current time (%1) is after scheduled start (%2) but before scheduled end (%3). "
                            "Adjusting schedule start to current time.")
                 .arg(logTime(now), logTime(start), logTime(end)));
    const QDateTime usedStart = std::max(wholeSeconds(start), wholeSeconds(now));
    m_screen.setLastEndTime(usedStart);
    m_window.usedStart = usedStart;
    m_window.start = start;
    ScheduleMode& mode = m_screen.scheduleMode();
    mode.endTime = end;
    mode.listShown = true;
    mode.scheduled = true;
    appPrint(QStringLiteral("✅ UPDATED: _scheduledStartTime = ") + logTime(usedStart));
    appPrint(QStringLiteral("✅ UPDATED: _scheduledEndTime = ") + logTime(end));
    startScheduleEndTimer();
    appPrint(QStringLiteral("🔔 Handling schedule (adjusted): start %1, end %2, now %3")
                 .arg(logTime(usedStart), logTime(end), logTime(appNow())));
    appPrint(QStringLiteral("DEBUG: Starting scheduled slideshow."));
    m_screen.restartSlideshow();

    try {
        co_await withTimeout(m_parts.clock, updateCounterSettings(), kCounterSettingsLimit);
    } catch (...) {
        // The schedule starts without the scheduled playlist's counter settings.
        appPrint(QStringLiteral("Error in _updateCounterSettings(): ") + currentErrorText());
    }
    if (guard.isStale())
        co_return;
    if (!active() || !scheduled() || m_window.start != start)
        co_return;
    const std::optional<QString> posted = m_parts.prefs.getString(kStartPostedKey);
    const bool already = posted == isoText(start) && appNow() < end;
    m_scheduleStartPending = false;
    if (already) {
        appPrint(QStringLiteral("⏭️ schedule_start for %1 already posted earlier — not again").arg(logTime(start)));
    } else {
        m_parts.prefs.setString(kStartPostedKey, isoText(start));
        appPrint(QStringLiteral("⏱️ Forcing schedule_start event immediately with adjusted start time."));
        m_parts.events.record(ScheduleEvent{QStringLiteral("schedule_start"), end, true, false, QString()});
    }
    const QString joined = m_screen.currentSignature();
    co_await callSliderApi();
    if (guard.isStale())
        co_return;
    // The list the window brought (not the one playing when it was joined) plays from its start.
    if (active() && scheduled() && m_screen.currentSignature() != joined)
        m_screen.restartSlideshow();
}

void ScreenPlaylistServices::sendPendingScheduleStart()
{
    if (!scheduled() || !m_scheduleStartPending || !m_window.start)
        return;
    m_scheduleStartPending = false;
    // The same guard as the join: one start event per window start, across restarts.
    if (m_parts.prefs.getString(kStartPostedKey) == isoText(*m_window.start))
        return;
    m_parts.prefs.setString(kStartPostedKey, isoText(*m_window.start));
    m_parts.events.record(ScheduleEvent{QStringLiteral("schedule_start"), appNow(), true, false, QString()});
}

void ScreenPlaylistServices::slidePlayed(const QString& url)
{
    if (!scheduled() || m_screen.slides().empty())
        return;
    const Json& last = m_screen.slides().back();
    if (last.is_object() && PlaylistRecords::url(last) == url)
        m_lastSlideEventOpen = true;
}

QCoro::Task<> ScreenPlaylistServices::updateCounterSettings()
{
    const StaleGuard guard(this);
    QString failure;
    try {
        const std::optional<HttpResponse> response = co_await getPlaylist(appNow(), kFetchLimit);
        if (guard.isStale())
            co_return;
        if (!response)
            throw std::runtime_error("no answer within 30 s");
        if (response->status != 200) {
            appPrint(QStringLiteral("⚠️ API request failed in _updateCounterSettings(): %1").arg(response->status));
            co_return;
        }
        const PlaylistReading::Reply reply = co_await PlaylistReading::readReply(response->body, "counter settings reply", false);
        if (guard.isStale())
            co_return;
        if (!reply.hasHeader) {
            appPrint(QStringLiteral("DEBUG: API response is not a non-empty list. (%1)")
                         .arg(QString::fromLatin1(reply.isList ? "array" : reply.typeName)));
            co_return;
        }
        if (!active())
            co_return;
        const Json& first = reply.playlist.header;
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
        QString counter = PlaylistRecords::textAt(m_screen.header(), "counter").value_or(QString());
        if (first.contains("counter")) {
            counter = PlaylistRecords::textOf(first["counter"]).value_or(QString());
            Json header = m_screen.header();
            header["counter"] = counter.toStdString();
            if (header != m_screen.header())
                m_screen.updatePlaylistInPlace(m_screen.slides(), header);
        }
        appPrint(QStringLiteral("DEBUG: Scheduled counter settings updated (counter=%1)").arg(counter));
        co_return;
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Error in _updateCounterSettings(): ") + failure);
}

// ---- The end ----

void ScreenPlaylistServices::startScheduleEndTimer()
{
    const std::optional<QDateTime> end = endTime();
    if (!end)
        return;
    const qint64 d = appNow().msecsTo(normalizeToMinute(*end));
    m_prefetchTimer.stop();
    m_scheduleEndTimer.stop();
    const qint64 ahead = std::chrono::milliseconds(kNormalPrefetchAhead).count();
    m_prefetchTimer.start(std::chrono::milliseconds(std::max<qint64>(d - ahead, 0)), [this] { prefetchNormalPlaylist(); });
    if (d < 0)
        handleScheduleEnd();
    else
        m_scheduleEndTimer.start(std::chrono::milliseconds(d), [this] { handleScheduleEnd(); });
}

QCoro::Task<> ScreenPlaylistServices::handleScheduleEnd()
{
    const std::optional<QDateTime> end = endTime();
    if (!m_screen.mounted() || !end)
        co_return;
    const StaleGuard guard(this);
    // A window ends on its whole minute; a timer that fired early waits for it.
    const qint64 r = appNow().msecsTo(normalizeToMinute(*end));
    if (r > 0) {
        co_await sleepFor(m_parts.clock, std::chrono::milliseconds(r + 500));
        if (guard.isStale())
            co_return;
    }
    // A moved end has its own timer.
    if (!active() || endTime() != end)
        co_return;
    if (!m_endEventsPosted && !m_screen.slides().empty()) {
        m_endEventsPosted = true;
        recordEndEvents(normalizeToMinute(*end));
    }
    m_screen.scheduleMode().scheduled = false;
    co_await afterSchedule();
}

QCoro::Task<> ScreenPlaylistServices::recordEndEvents(QDateTime at)
{
    const StaleGuard guard(this);
    ScheduleEventRecorder& events = m_parts.events;
    // Each event is a named value before it is handed on: a temporary inside a co_await is
    // destroyed twice by some compilers.
    if (m_lastSlideEventOpen) {
        ScheduleEvent slide{QStringLiteral("slide"), at, false, true, PlaylistRecords::url(m_screen.slides().back())};
        co_await events.record(std::move(slide));
    }
    ScheduleEvent end{QStringLiteral("schedule_end"), at, false, true, QString()};
    co_await events.record(std::move(end));
}

QCoro::Task<> ScreenPlaylistServices::ensureLastScheduledEvents()
{
    const std::optional<QDateTime> end = endTime();
    if (!listShown() || !end || m_endEventsPosted)
        co_return;
    m_endEventsPosted = true;
    if (m_screen.slides().empty())
        co_return;
    co_await recordEndEvents(normalizeToMinute(*end));
}

// ---- Downloads ahead ----

QCoro::Task<> ScreenPlaylistServices::prefetchUpcomingSchedule()
{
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
        const bool coming = response.status == 200 && reading.kind == StatusReading::Kind::Window
            && appNow() < reading.start;
        const QString key = reading.startText + QLatin1Char('|') + reading.endText;
        if (coming && key != m_lastUpcomingKey) {
            m_lastUpcomingKey = key;
            if (!scheduled()) {
                co_await handleScheduledData(reading.start, reading.end);
                if (guard.isStale())
                    co_return;
            }
            const std::optional<HttpResponse> playlist = co_await getPlaylist(reading.start, kFetchLimit);
            if (guard.isStale())
                co_return;
            PlaylistReading::Reply reply;
            if (playlist && playlist->status == 200) {
                reply = co_await PlaylistReading::readReply(playlist->body, "upcoming playlist reply", false);
                if (guard.isStale())
                    co_return;
            }
            if (reply.hasHeader && !reply.playlist.slides.empty() && active()) {
                std::vector<Json> slides = std::move(reply.playlist.slides);
                appPrint(QStringLiteral("⬇️ Schedule at %1: pre-downloading %2 slide(s)")
                             .arg(logTime(reading.start))
                             .arg(slides.size()));
                co_await withTimeout(m_parts.clock, m_screen.media().predownloadSlides(std::move(slides)),
                                     kBackgroundDownloadLimit);
                if (guard.isStale())
                    co_return;
                appPrint(QStringLiteral("✅ Schedule media ready"));
            }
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

QCoro::Task<> ScreenPlaylistServices::prefetchNormalPlaylist()
{
    const StaleGuard guard(this);
    QString failure;
    try {
        const std::optional<HttpResponse> response = co_await getPlaylist(std::nullopt, kFetchLimit);
        if (guard.isStale())
            co_return;
        if (!response)
            throw std::runtime_error("no answer within 30 s");
        if (response->status != 200 || !m_screen.mounted())
            co_return;
        PlaylistReading::Reply reply = co_await PlaylistReading::readReply(response->body, "normal playlist reply", false);
        if (guard.isStale())
            co_return;
        if (!reply.isList || reply.empty || !m_screen.mounted())
            co_return;
        m_prefetchedBody = QString::fromUtf8(response->body);
        m_prefetchedAtMs = m_parts.clock.monotonicMs();
        std::vector<Json> slides = std::move(reply.playlist.slides);
        const size_t count = slides.size();
        const bool done = co_await withTimeout(m_parts.clock, m_screen.media().predownloadSlides(std::move(slides)),
                                               kNormalPrefetchLimit);
        if (guard.isStale())
            co_return;
        if (!done)
            throw std::runtime_error("downloads not done within 35 s");
        appPrint(QStringLiteral("⚡ Normal playlist schedule-end se pehle tayyar (%1 slides)").arg(count));
        co_return;
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Normal playlist prefetch failed: ") + failure);
}

} // namespace qb
