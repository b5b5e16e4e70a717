// The status check of a slideshow screen: once a minute, at the start of the minute, which schedule
// window applies; the countdown that acts on it; and what follows a window's end.
#include "screen_playlist_services.h"

#include "core/async_wait.h"
#include "core/error_text.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/server_clock.h"
#include "playlist/slideshow_route.h"
#include "schedule/schedule_windows.h"
#include "schedule/status_reading.h"
#include "slide_kind.h"
#include "slideshow_services.h"

#include <QLocale>

namespace qb {

namespace {

const QString kAvailable = QStringLiteral("Available");
const QString kNotAvailable = QStringLiteral("Not Available");

} // namespace

void ScreenPlaylistServices::noteBadInput(const QString& line)
{
    if (line == m_badInput)
        return;
    m_badInput = line;
    appPrint(line);
}

// ---- The minute-by-minute check ----

void ScreenPlaylistServices::startStatusCheck()
{
    m_statusFirstTimer.start(std::chrono::milliseconds(1), [this] { firstCheck(); });
}

QCoro::Task<> ScreenPlaylistServices::firstCheck()
{
    const StaleGuard guard(this);
    // The first check asks about the minute it runs in; the ticks ask about each minute after it.
    const QDateTime first = appNow();
    m_nextStatusMinute = normalizeToMinute(first).addSecs(kStatusPeriodSeconds);
    try {
        co_await checkStatus(first);
    } catch (...) {
        if (!guard.isStale())
            appPrint(QStringLiteral("⚠️ Status check failed: ") + currentErrorText());
    }
    if (guard.isStale() || !active())
        co_return;
    armStatusTick();
}

void ScreenPlaylistServices::armStatusTick()
{
    const qint64 ms = appNow().msecsTo(m_nextStatusMinute);
    m_statusTimer.start(std::chrono::milliseconds(std::max<qint64>(ms, 0)), [this] { statusTick(); });
}

void ScreenPlaylistServices::statusTick()
{
    // One tick per minute, at its start: it asks about that minute, once. A tick that comes late
    // (or after the clock jumped ahead) asks about the minute now; one that comes more than a
    // minute early (the clock went back) about the next one.
    const QDateTime current = normalizeToMinute(appNow());
    QDateTime minute = m_nextStatusMinute;
    if (current > minute)
        minute = current;
    else if (current < minute.addSecs(-60))
        minute = current.addSecs(60);
    m_nextStatusMinute = minute.addSecs(kStatusPeriodSeconds);
    armStatusTick();
    appPrint(QStringLiteral("⏰ Periodic schedule check (every 1 minute)..."));
    prefetchUpcomingSchedule();
    if (!m_statusCheckRunning)
        periodicCheck(minute);
}

QCoro::Task<> ScreenPlaylistServices::periodicCheck(QDateTime minute)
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

QCoro::Task<> ScreenPlaylistServices::checkStatus(std::optional<QDateTime> minuteArg)
{
    const StaleGuard guard(this);
    const QString code = m_screen.route().pairingCode;
    const QDateTime now = appNow();
    m_parts.process.statusLastCheck = QLocale::c().toString(now, QStringLiteral(" HH:mm:ss"));
    appPrint(QStringLiteral("🕒 Status Last Check: ") + m_parts.process.statusLastCheck);
    // The periodic check asks at the first second of a minute about that minute.
    const QDateTime minute = minuteArg ? *minuteArg : normalizeToMinute(now).addSecs(60);
    if (now < minute) {
        const qint64 wait = now.msecsTo(minute);
        appPrint(QStringLiteral("⏳ Waiting %1 seconds until scheduled start...").arg((wait + 999) / 1000));
        co_await sleepFor(m_parts.clock, std::chrono::milliseconds(wait));
        if (guard.isStale())
            co_return;
    }

    enum class Result { Window, None, Failed };
    Result result = Result::Failed;
    for (int attempt = 1; attempt <= kStatusAttempts && m_screen.mounted(); ++attempt) {
        const QUrl url = m_parts.endpoints.status(code, minute, m_parts.http.tzParam());
        appPrint(QStringLiteral("🌐 Attempting API call: %1 (Attempt %2)").arg(url.toString(), QString::number(attempt)));
        bool offline = false;
        std::optional<HttpResponse> response;
        QString failure;
        try {
            offline = co_await m_parts.http.isDeviceOffline();
            if (!offline && !guard.isStale())
                response = co_await m_parts.windows.statusAt(code, minute);
        } catch (...) {
            failure = currentErrorText();
        }
        if (guard.isStale())
            co_return;
        if (offline) {
            appPrint(QStringLiteral("📴 No internet connection. Retrying in 5 seconds..."));
        } else if (!response) {
            appPrint(QStringLiteral("🚨 Exception during API call: ") + failure);
            appPrint(QStringLiteral("🔄 Retrying in 5 seconds..."));
        } else {
            appPrint(QStringLiteral("📩 API response (%1, %2 b)").arg(response->status).arg(response->body.size()));
            if (response->status == 200) {
                const StatusReading reading = StatusReading::read(response->body);
                if (reading.kind == StatusReading::Kind::Window) {
                    m_badInput.clear();
                    appPrint(QStringLiteral("✅ API returned valid schedule: Start = %1, End = %2")
                                 .arg(logTime(reading.start), logTime(reading.end)));
                    m_pendingStart = reading.start;
                    m_pendingEnd = reading.end;
                    m_parts.process.scheduleAvailability = kAvailable;
                    result = Result::Window;
                    break;
                }
                m_parts.process.scheduleAvailability = kNotAvailable;
                if (reading.kind == StatusReading::Kind::NoData) {
                    m_badInput.clear();
                    appPrint(QStringLiteral("ℹ️ API: abhi koi schedule nahi (no_data)."));
                    result = Result::None;
                    break;
                }
                appPrint(QStringLiteral("⚠️ API response does not contain valid schedule data."));
                // Why, once until the reason changes or a good reply comes.
                noteBadInput(QStringLiteral("   (status reply: ") + reading.fault + QStringLiteral(")"));
            } else {
                appPrint(QStringLiteral("❌ API request failed: %1 (%2 bytes)").arg(response->status).arg(response->body.size()));
            }
            appPrint(QStringLiteral("🔄 Retrying in 5 seconds..."));
        }
        // Every failed attempt waits before the next step, the last one too.
        co_await sleepFor(m_parts.clock, kStatusRetry);
        if (guard.isStale())
            co_return;
    }

    switch (result) {
    case Result::Window:
        m_noDataCount = 0;
        appPrint(QStringLiteral("🎬 Reserved schedule: %1. Triggering slideshow...").arg(logTime(minute)));
        startSlideShowCountdown();
        break;
    case Result::None: {
        m_parts.process.scheduleAvailability = kNotAvailable;
        const std::optional<QDateTime> end = endTime();
        if (scheduled() && end && appNow() < normalizeToMinute(*end)) {
            // One "no_data" may be a passing answer of the server; the second in a row is not.
            if (++m_noDataCount >= 2) {
                appPrint(QStringLiteral("🗑️ Running schedule removed on the dashboard — ending it now"));
                m_noDataCount = 0;
                endWindowNow();
            }
        } else {
            m_noDataCount = 0;
        }
        break;
    }
    case Result::Failed:
        appPrint(QStringLiteral("❌ Failed to reserve schedule with valid API data after 3 attempts."));
        m_parts.process.scheduleAvailability = kNotAvailable;
        break;
    }
}

void ScreenPlaylistServices::endWindowNow()
{
    m_screen.scheduleMode().endTime = appNow();
    startScheduleEndTimer();
}

// ---- Acting on the window found ----

void ScreenPlaylistServices::startSlideShowCountdown()
{
    if (!m_pendingStart || !m_pendingEnd)
        return;
    const QDateTime start = *m_pendingStart;
    const QDateTime end = *m_pendingEnd;
    const QDateTime now = appNow();
    ScheduleMode& mode = m_screen.scheduleMode();
    if (now < start) {
        armStartTimer(start);
        return;
    }
    if (now < normalizeToMinute(end)) {
        if (mode.scheduled && m_window.start && start != *m_window.start) {
            appPrint(QStringLiteral("🔁 Schedule replaced on the dashboard: start %1 → %2 — ending current now")
                         .arg(logTime(*m_window.start), logTime(start)));
            endWindowNow();
            return;
        }
        if (mode.scheduled && m_window.start && start == *m_window.start && mode.endTime && end != *mode.endTime) {
            appPrint(QStringLiteral("🔁 Schedule end changed on the dashboard: %1 → %2")
                         .arg(logTime(*mode.endTime), logTime(end)));
            mode.endTime = end;
            startScheduleEndTimer();
        }
        const qint64 refreshMs = std::chrono::milliseconds(m_parts.windows.refreshEvery()).count();
        if (mode.scheduled && m_lastCountdownStart == start && m_lastCountdownEnd == end && m_lastCountdownAtMs
            && m_parts.clock.monotonicMs() - *m_lastCountdownAtMs < refreshMs)
            return;
        m_lastCountdownStart = start;
        m_lastCountdownEnd = end;
        m_lastCountdownAtMs = m_parts.clock.monotonicMs();
        callSliderApi();
        return;
    }
    if (!mode.listShown && !mode.scheduled)
        return;
    if (mode.scheduled && mode.endTime && end < *mode.endTime && (!m_window.start || start == *m_window.start)) {
        appPrint(QStringLiteral("🔁 Schedule end moved earlier on the dashboard: %1 → %2")
                     .arg(logTime(*mode.endTime), logTime(end)));
        mode.endTime = end;
        startScheduleEndTimer();
        return;
    }
    callFallbackSliderApi();
}

// ---- After a window's end ----

void ScreenPlaylistServices::checkStatusAfterSchedule()
{
    afterSchedule();
}

bool ScreenPlaylistServices::stillRunning(const QDateTime& now) const
{
    const std::optional<QDateTime> end = endTime();
    return end && now < normalizeToMinute(*end);
}

bool ScreenPlaylistServices::scheduleGuard() const
{
    if (!stillRunning(appNow()))
        return false;
    appPrint(QStringLiteral("⏳ Scheduled slides still running. Not switching to fallback yet."));
    return true;
}

QCoro::Task<> ScreenPlaylistServices::leaveForNormal()
{
    const StaleGuard guard(this);
    if (scheduleGuard())
        co_return;
    co_await ensureLastScheduledEvents();
    if (guard.isStale())
        co_return;
    m_screen.scheduleMode().scheduled = false;
    m_screen.scheduleMode().listShown = false;
    co_await callFallbackSliderApi();
}

QCoro::Task<> ScreenPlaylistServices::afterSchedule()
{
    const StaleGuard guard(this);
    const QDateTime now = appNow();
    if (stillRunning(now)) {
        appPrint(QStringLiteral("⏳ Schedule is still running until %1. Skipping status check.").arg(logTime(*endTime())));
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
    const StatusReading reading = StatusReading::read(response->body);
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
        const QDateTime current = appNow();
        if (current >= normalizeToMinute(reading.end)) {
            appPrint(QStringLiteral("FLAG: Normalslides - New schedule expired (now: %1 > newEnd: %2). Triggering fallback at %1")
                         .arg(logTime(current), logTime(reading.end)));
            co_await leaveForNormal();
        } else if (current < reading.start) {
            co_await leaveForNormal();
        } else {
            appPrint(QStringLiteral("FLAG: ScheduleSlides - New schedule active. Rescheduling slides from %1 to %2.")
                         .arg(logTime(reading.start), logTime(reading.end)));
            co_await ensureLastScheduledEvents();
            if (guard.isStale() || !active())
                co_return;
            m_screen.scheduleMode().scheduled = false;
            co_await callSliderApi();
        }
        break;
    }
    }
}

} // namespace qb
