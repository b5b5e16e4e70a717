// The playlist refresh of a slideshow screen: the poll, the dashboard auto-refresh, the switch to a
// changed playlist, the time-stamped fetch and the way back to the normal playlist.
#include "screen_playlist_services.h"

#include "core/async_wait.h"
#include "core/error_text.h"
#include "core/json_reader.h"
#include "core/off_thread.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "media/media_lookup.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/server_clock.h"
#include "playlist/playlist_reading.h"
#include "playlist/playlist_records.h"
#include "playlist/saved_playlist.h"
#include "playlist/slideshow_route.h"
#include "schedule/schedule_windows.h"
#include "slide_kind.h"
#include "slideshow_services.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

// Downloads in the background, within a limit; failures only cost the download ahead.
QCoro::Task<> downloadInBackground(Clock& clock, MediaLookup& media, Duration limit)
{
    try {
        co_await withTimeout(clock, media.queueRestOfPlaylist(0), limit);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Background download of the new playlist failed: ") + currentErrorText());
    }
}

} // namespace

ScreenPlaylistServices::ScreenPlaylistServices(const PlaylistServiceParts& parts, PlaylistControl& screen,
                                               QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_screen(screen)
    , m_globalAutorefresh(screen.route().globalAutorefresh)
    , m_defaultAutorefresh(screen.route().defaultAutorefresh)
    , m_apiRefreshTimer(parts.clock)
    , m_dashboardRefreshTimer(parts.clock)
    , m_scheduleStartTimer(parts.clock)
    , m_scheduleEndTimer(parts.clock)
    , m_prefetchTimer(parts.clock)
    , m_statusTimer(parts.clock)
    , m_statusFirstTimer(parts.clock)
{
}

ScreenPlaylistServices::~ScreenPlaylistServices() = default;

QDateTime ScreenPlaylistServices::appNow() const
{
    return m_parts.serverClock.appNow();
}

QDateTime ScreenPlaylistServices::normalizeToMinute(const QDateTime& t)
{
    QDateTime minute = t;
    minute.setTime(QTime(t.time().hour(), t.time().minute()));
    return minute;
}

void ScreenPlaylistServices::stopTimers()
{
    m_apiRefreshTimer.stop();
    m_dashboardRefreshTimer.stop();
    m_scheduleStartTimer.stop();
    m_scheduleEndTimer.stop();
    m_prefetchTimer.stop();
    m_statusTimer.stop();
    m_statusFirstTimer.stop();
}

QCoro::Task<std::optional<HttpResponse>> ScreenPlaylistServices::getPlaylist(std::optional<QDateTime> at,
                                                                            Duration limit)
{
    const QString& code = m_screen.route().pairingCode;
    const QUrl url = at ? m_parts.endpoints.functionSlider(code, *at) : m_parts.endpoints.functionSlider(code);
    return withTimeout(m_parts.clock, m_parts.http.httpGet(url), limit);
}

// ---- The poll ----

Duration ScreenPlaylistServices::pollInterval() const
{
    int seconds = m_globalAutorefresh >= 1 ? m_globalAutorefresh : m_defaultAutorefresh >= 1 ? m_defaultAutorefresh : 900;
    return std::max<Duration>(std::chrono::seconds(seconds), kMinPoll);
}

void ScreenPlaylistServices::startApiRefreshTimer()
{
    if (m_screen.replacing())
        return;
    if (const auto end = endTime(); end && appNow() < normalizeToMinute(*end)) {
        appPrint(QStringLiteral("⏳ Schedule still running. Skipping auto-refresh."));
        return;
    }
    const Duration interval = pollInterval();
    appPrint(QStringLiteral("⏳ Starting auto-refresh timer: %1 seconds")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(interval).count()));
    m_apiRefreshTimer.startPeriodic(interval, [this] {
        const QDateTime now = appNow();
        const bool live = m_parts.realtimeLive && m_parts.realtimeLive();
        if (!live || !m_lastApiPollAt
            || std::abs(m_lastApiPollAt->msecsTo(now)) >= std::chrono::milliseconds(kLivePollGap).count()) {
            m_lastApiPollAt = now;
            fetchLatestSlides();
        }
    });
}

void ScreenPlaylistServices::fetchLatestSlides()
{
    fetchLatest();
}

QCoro::Task<bool> ScreenPlaylistServices::fetchLatest()
{
    if (m_screen.replacing())
        co_return false;
    // Concurrent callers share the running refresh.
    const bool switched = co_await m_latestFetch.run([this] { return runRefresh(); });
    co_return switched;
}

QCoro::Task<bool> ScreenPlaylistServices::runRefresh()
{
    const StaleGuard guard(this);
    m_parts.process.lastRefreshSliderMediaTime = QLocale::c().toString(appNow(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString failure;
    try {
        const bool offline = co_await m_parts.http.isDeviceOffline();
        if (guard.isStale())
            co_return false;
        if (offline) {
            appPrint(QStringLiteral("⚠️ No internet connection. Skipping API update."));
            co_return false;
        }
        appPrint(QStringLiteral("🌐 Fetching latest slides from API..."));
        const std::optional<HttpResponse> response = co_await getPlaylist(std::nullopt, kFetchLimit);
        if (guard.isStale())
            co_return false;
        if (!response)
            throw std::runtime_error("no answer within 30 s");
        if (response->status != 200) {
            appPrint(QStringLiteral("⚠️ Slides API status %1").arg(response->status));
            co_return false;
        }
        PlaylistReading::Reply reply = co_await PlaylistReading::readReply(response->body);
        if (guard.isStale())
            co_return false;
        if (!reply.isList)
            throw std::runtime_error("the reply is not a JSON list");
        if (reply.empty) {
            appPrint(QStringLiteral("⚠️ API response is empty. No updates available."));
            co_return false;
        }
        if (!m_screen.mounted())
            co_return false;
        if (reply.hasHeader)
            m_parts.savedPlaylist.save(response->body);
        // A normal playlist never touches a running schedule.
        if (scheduled() || listShown() || m_screen.replacing())
            co_return false;

        const Json header = std::move(reply.playlist.header);
        std::vector<Json> slides = std::move(reply.playlist.slides);
        // The signature comes with the reply; working it out here would hold the UI thread.
        const QString signature = reply.playlist.signature ? *reply.playlist.signature : PlaylistRecords::playlistSig(slides);
        applyExpiry(header);
        if (const auto url = PlaylistRecords::textAt(header, "counter_url")) {
            if (*url != m_screen.counterSettings().counterUrl) {
                appPrint(QStringLiteral("🔄 Updating Counter URL: ") + *url);
                m_screen.counterSettings().counterUrl = *url;
            }
        }
        if (PlaylistRecords::counterEnabled(header))
            appPrint(QStringLiteral("✅ Counter is enabled. Preparing to track slides..."));
        else
            appPrint(QStringLiteral("🔹 Counter is disabled, skipping tracking."));
        applyCounterAutoRefresh(header);

        const bool changed = signature != m_screen.currentSignature();
        bool switched = false;
        if (!changed) {
            // Only volatile fields (impressions, relay addresses) or the header changed: no restart.
            if (slides != m_screen.slides() || header != m_screen.header())
                m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
            else
                freeOffThread(std::move(slides));
            appPrint(QStringLiteral("✅ No new slides detected. Skipping update."));
        } else if (!m_switchingPlaylist) {
            appPrint(QStringLiteral("🔄 New slides detected! Downloading media before switching..."));
            m_switchingPlaylist = true;
            if (!slides.empty()) {
                MediaLookup::Options options;
                options.urgent = true;
                try {
                    co_await withTimeout(m_parts.clock,
                                         m_screen.media().getCachedFile(PlaylistRecords::url(slides.front()), options),
                                         kFirstSlideWait);
                } catch (...) {
                    // The switch happens anyway; the slide plays from the network or is skipped.
                    appPrint(QStringLiteral("⚠️ First slide of the new playlist not downloaded: ") + currentErrorText());
                }
                if (guard.isStale())
                    co_return false;
            }
            m_switchingPlaylist = false;
            if (!m_screen.mounted() || scheduled() || listShown() || m_screen.replacing())
                co_return false;
            const int count = int(slides.size());
            m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
            downloadInBackground(m_parts.clock, m_screen.media(), kBackgroundDownloadLimit);
            m_screen.clearDecodedPictures();
            appPrint(QStringLiteral("✅ Playlist updated (%1 slides)").arg(count));
            if (!scheduled() && !listShown()) {
                m_screen.restartSlideshow();
                switched = true;
            }
        }
        applyRefreshIntervals(header);
        applyHeaderOrientation(header);
        co_return switched;
    } catch (...) {
        failure = currentErrorText();
    }
    if (!guard.isStale())
        m_switchingPlaylist = false;
    appPrint(QStringLiteral("⚠️ Error fetching slides: ") + failure);
    co_return false;
}

void ScreenPlaylistServices::applyRefreshIntervals(const Json& header)
{
    if (scheduled()) {
        appPrint(QStringLiteral("Scheduled mode active; skipping auto-refresh update."));
        return;
    }
    const int global = PlaylistRecords::integerAt(header, "global_autorefresh").value_or(0);
    const int fallback = PlaylistRecords::integerAt(header, "default_autorefresh").value_or(900);
    if (global == m_globalAutorefresh && fallback == m_defaultAutorefresh)
        return;
    appPrint(QStringLiteral("⏳ Updating Auto-refresh Timer: %1 seconds").arg(global));
    m_globalAutorefresh = global;
    m_defaultAutorefresh = fallback;
    startApiRefreshTimer();
}

void ScreenPlaylistServices::applyHeaderOrientation(const Json& header)
{
    if (m_screen.manualOrientation()) {
        appPrint(QStringLiteral("📐 Skipping API orientation (°) due to manual override"));
        return;
    }
    const int target = PlaylistRecords::orientationDegrees(header);
    if (target == m_screen.orientationDegrees())
        return;
    appPrint(QStringLiteral("📐 API wants orientation %1°, applying it").arg(target));
    m_screen.applyOrientation(target);
}

void ScreenPlaylistServices::applyExpiry(const Json& header)
{
    if (const std::optional<Json> player = PlaylistRecords::player(header); player && m_parts.applyPlayerSettings)
        m_parts.applyPlayerSettings(*player);
    const bool expired = PlaylistRecords::isExpired(header);
    if (expired == m_expired)
        return;
    m_expired = expired;
    m_screen.setExpired(expired, QString());
}

void ScreenPlaylistServices::applyCounterAutoRefresh(const Json& header)
{
    if (m_screen.replacing())
        return;
    const int minutes = PlaylistRecords::autorefreshMinutes(header);
    if (minutes == m_dashboardRefreshMinutes)
        return;
    m_dashboardRefreshMinutes = minutes;
    m_dashboardRefreshTimer.stop();
    if (minutes <= 0)
        return;
    appPrint(QStringLiteral("🔄 Dashboard auto-refresh every %1 minute(s)").arg(minutes));
    m_dashboardRefreshTimer.startPeriodic(std::chrono::minutes(minutes), [this] {
        if (m_screen.mounted())
            refreshFromServerAndRestart(false);
    });
}

// ---- Refresh and restart ----

void ScreenPlaylistServices::refreshFromServerAndRestart(bool force)
{
    refreshAndRestart(force);
}

QCoro::Task<> ScreenPlaylistServices::refreshAndRestart(bool force)
{
    if (m_screen.replacing())
        co_return;
    const StaleGuard guard(this);
    bool switched = false;
    bool changed = false;
    const bool inSchedule = scheduled();
    QString failure;
    try {
        if (inSchedule) {
            const QString before = m_screen.currentSignature();
            const bool finished = co_await withTimeout(m_parts.clock, callSliderApi(), kFetchLimit);
            if (guard.isStale())
                co_return;
            changed = !finished || m_screen.currentSignature() != before;
            if (!finished)
                failure = QStringLiteral("no answer within 30 s");
        } else {
            const std::optional<bool> result = co_await withTimeout(m_parts.clock, fetchLatest(), kRefreshLimit);
            if (guard.isStale())
                co_return;
            if (result)
                switched = *result;
            else
                failure = QStringLiteral("no answer within 60 s");
        }
    } catch (...) {
        failure = currentErrorText();
        changed = true;
    }
    if (guard.isStale())
        co_return;
    if (!failure.isEmpty()) {
        appPrint(QStringLiteral("⚠️ Refresh: could not fetch latest slides (%1); restarting current list").arg(failure));
        switched = false;
    }
    if (active() && !switched && (force || (scheduled() && changed)))
        m_screen.restartSlideshow();
}

// ---- The time-stamped fetch ----

QCoro::Task<> ScreenPlaylistServices::callSliderApi()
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
            appPrint(QStringLiteral("⚠️ API request failed: %1 (%2 bytes)").arg(response->status).arg(response->body.size()));
            co_return;
        }
        if (!active())
            co_return;
        PlaylistReading::Reply reply = co_await PlaylistReading::readReply(response->body);
        if (guard.isStale() || !active())
            co_return;
        if (!reply.hasHeader) {
            appPrint(QStringLiteral("⚠️ Slider API: unexpected response, keeping current slides"));
            co_return;
        }
        const Json& first = reply.playlist.header;
        Json header = m_screen.header();
        if (const auto url = PlaylistRecords::textAt(first, "counter_url"))
            m_screen.counterSettings().counterUrl = *url;
        if (first.contains("counter"))
            header["counter"] = PlaylistRecords::textOf(first["counter"]).value_or(QString()).toStdString();
        std::vector<Json> slides = std::move(reply.playlist.slides);
        // The signature comes with the reply; working it out here would hold the UI thread.
        const QString signature = reply.playlist.signature ? *reply.playlist.signature : PlaylistRecords::playlistSig(slides);
        applyExpiry(first);
        if (scheduled()) {
            // The window's list as it is now takes the place of the playing one; the slide on
            // screen goes on (whoever asked decides on a restart).
            if (slides != m_screen.slides() || header != m_screen.header())
                m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
        } else if (signature == m_screen.currentSignature()) {
            m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
            appPrint(QStringLiteral("DEBUG: Schedule playlist already showing — switching to scheduled mode in place."));
            co_await fetchAndHandleSchedule();
        } else {
            openReplacement(std::move(slides), first, std::nullopt, signature);
        }
        co_return;
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Error calling slider API: ") + failure);
}

void ScreenPlaylistServices::openReplacement(std::vector<Json> slides, Json header,
                                             std::optional<QDateTime> lastEndTime,
                                             std::optional<QString> signature)
{
    // Every timer of this screen stops with it.
    if (!m_screen.beginReplace())
        return;
    const SlideshowRoute& was = m_screen.route();
    SlideshowRoute route;
    route.pairingCode = was.pairingCode;
    route.playlist.header = std::move(header);
    route.playlist.slides = std::move(slides);
    route.playlist.signature = std::move(signature);
    route.orientationDegrees = was.orientationDegrees;
    route.globalAutorefresh = was.globalAutorefresh;
    route.defaultAutorefresh = was.defaultAutorefresh;
    route.initialLastEndTime = lastEndTime;
    // Closes whatever is above this screen and replaces it; this object ends with it.
    m_parts.opener.openSlideshow(m_screen.routeId(), std::move(route));
}

// ---- Back to the normal playlist ----

QCoro::Task<> ScreenPlaylistServices::callFallbackSliderApi()
{
    const StaleGuard guard(this);
    if (const auto end = endTime(); end && appNow() < normalizeToMinute(*end)) {
        appPrint(QStringLiteral("⏳ Scheduled mode still active until %1. Skipping fallback.").arg(logTime(*end)));
        co_return;
    }
    appPrint(QStringLiteral("🚨 Triggering fallback API call..."));
    m_screen.scheduleMode().scheduled = false;
    m_screen.scheduleMode().listShown = false;
    if (m_fallbackRunning)
        co_return;
    m_fallbackRunning = true;
    bool done = co_await tryFallbackSliderApi();
    if (guard.isStale())
        co_return;
    for (int i = 0; !done && m_screen.mounted(); ++i) {
        if (i == kSavedPlaylistRung) {
            const std::optional<QString> saved = m_parts.savedPlaylist.read();
            if (saved && !saved->isEmpty()) {
                appPrint(QStringLiteral("📦 Fallback: server nahi mila — saved playlist se normal slides"));
                m_prefetchedBody = *saved;
                m_prefetchedAtMs = m_parts.clock.monotonicMs();
                done = co_await tryFallbackSliderApi();
                if (guard.isStale())
                    co_return;
                if (done)
                    break;
            }
        }
        const int seconds = std::min(kFallbackBaseSeconds * (1 << std::min(i, 6)), kFallbackCapSeconds);
        appPrint(QStringLiteral("Retrying fallback API call in %1 seconds...").arg(seconds));
        co_await sleepFor(m_parts.clock, std::chrono::seconds(seconds));
        if (guard.isStale())
            co_return;
        if (!m_screen.mounted())
            break;
        done = co_await tryFallbackSliderApi();
        if (guard.isStale())
            co_return;
    }
    m_fallbackRunning = false;
}

QCoro::Task<bool> ScreenPlaylistServices::tryFallbackSliderApi()
{
    const StaleGuard guard(this);
    QString failure;
    try {
        std::optional<HttpResponse> response;
        const std::optional<QString> prefetched = std::exchange(m_prefetchedBody, std::nullopt);
        if (prefetched
            && m_parts.clock.monotonicMs() - m_prefetchedAtMs < std::chrono::milliseconds(kPrefetchedFresh).count()) {
            response = HttpResponse{200, prefetched->toUtf8(), {}};
        } else {
            response = co_await getPlaylist(std::nullopt, kFetchLimit);
            if (guard.isStale())
                co_return false;
        }
        if (!response)
            throw std::runtime_error("no answer within 30 s");
        if (response->status != 200) {
            appPrint(QStringLiteral("Fallback API error: %1 (%2 bytes)").arg(response->status).arg(response->body.size()));
            co_return false;
        }
        PlaylistReading::Reply reply = co_await PlaylistReading::readReply(response->body);
        if (guard.isStale())
            co_return false;
        if (!reply.isList)
            throw std::runtime_error("the reply is not a JSON list");
        if (reply.hasHeader)
            m_parts.savedPlaylist.save(response->body);
        std::vector<Json> slides = std::move(reply.playlist.slides);
        appPrint(QStringLiteral("DEBUG: Fallback API returned %1 slides.").arg(slides.size()));
        m_screen.scheduleMode().scheduled = false;
        m_screen.scheduleMode().listShown = false;
        if (m_screen.mounted()) {
            // A replacement already under way counts as done.
            openReplacement(std::move(slides), std::move(reply.playlist.header), endTime(),
                            std::move(reply.playlist.signature));
        }
        co_return true;
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Error calling fallback API: ") + failure);
    co_return false;
}

} // namespace qb
