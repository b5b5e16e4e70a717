// The playlist refresh of a slideshow screen: the poll, the dashboard auto-refresh, the switch to a
// changed playlist, the time-stamped fetch and the way back to the normal playlist.
#include "playlist_refresh.h"

#include "core/async_wait.h"
#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/off_thread.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "media/media_lookup.h"
#include "net/http_access.h"
#include "playlist/playlist_records.h"
#include "playlist/saved_playlist.h"
#include "playlist/slideshow_route.h"
#include "playlist_fetch.h"
#include "core/log_time.h"
#include "slideshow/slideshow_services.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;
using Reason = PlaylistFetch::Reason;

// Downloads in the background, within a limit; failures only cost the download ahead.
QCoro::Task<> downloadInBackground(Clock& clock, MediaLookup& media, Duration limit)
{
    // Nobody awaits this detached task, so its errors are caught and logged here. Reaching the
    // limit ends it without a log line.
    try {
        co_await withTimeout(clock, media.queueRestOfPlaylist(0), limit);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Background download of the new playlist failed: ") + currentErrorText());
    }
}

// The reply's signature when it came with it: working it out here would hold the UI thread.
QString signatureOf(const Playlist& playlist)
{
    return playlist.signature ? *playlist.signature : PlaylistRecords::playlistSig(playlist.slides);
}

} // namespace

// The intervals start with the route's values, so a first header that brings the same ones does
// not restart the poll in applyRefreshIntervals().
PlaylistRefresh::PlaylistRefresh(const PlaylistServiceParts& parts, PlaylistControl& screen,
                                 const PlaylistFetch& fetch, Links links, QObject* parent)
    : UpkeepPart(parts, screen, parent)
    , m_fetch(fetch)
    , m_links(std::move(links))
    , m_globalAutorefresh(screen.route().globalAutorefresh)
    , m_defaultAutorefresh(screen.route().defaultAutorefresh)
    , m_apiRefreshTimer(parts.clock)
    , m_dashboardRefreshTimer(parts.clock)
{
}

void PlaylistRefresh::stopTimers()
{
    m_apiRefreshTimer.stop();
    m_dashboardRefreshTimer.stop();
}

// ---- The poll ----

Duration PlaylistRefresh::pollInterval() const
{
    // The first value of at least 1 wins: 0 and 300 give 300 seconds, 0 and 0 give 900. A result
    // below kMinPoll is raised to it.
    int seconds = m_globalAutorefresh >= 1 ? m_globalAutorefresh : m_defaultAutorefresh >= 1 ? m_defaultAutorefresh : 900;
    return std::max<Duration>(std::chrono::seconds(seconds), kMinPoll);
}

void PlaylistRefresh::startApiRefreshTimer()
{
    if (m_screen.replacing())
        return;
    if (state().runningAt(appNow())) {
        appPrint(QStringLiteral("⏳ Schedule still running. Skipping auto-refresh."));
        return;
    }
    const Duration interval = pollInterval();
    appPrint(QStringLiteral("⏳ Starting auto-refresh timer: %1 seconds")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(interval).count()));
    m_apiRefreshTimer.startPeriodic(interval, [this] {
        const QDateTime now = appNow();
        // While the realtime connection is live, a tick polls only if kLivePollGap has passed
        // since the last poll; otherwise every tick polls. The absolute difference matters when
        // the clock is set back: a last poll that seems to lie far in the future must not hold up
        // polling until the clock has caught up.
        const bool live = m_parts.realtimeLive && m_parts.realtimeLive();
        if (!live || !m_lastApiPollAt
            || std::abs(m_lastApiPollAt->msecsTo(now)) >= std::chrono::milliseconds(kLivePollGap).count()) {
            m_lastApiPollAt = now;
            detachTask(fetchLatest(), QStringLiteral("Playlist poll"));
        }
    });
}

void PlaylistRefresh::stopPoll()
{
    m_apiRefreshTimer.stop();
}

// True only when the slideshow was restarted on a changed list, which refreshAndRestart() needs to
// know to avoid a second restart. Being offline, an error or an unchanged list all give false.
QCoro::Task<bool> PlaylistRefresh::fetchLatest()
{
    if (m_screen.replacing())
        co_return false;
    // Concurrent callers share the running refresh.
    const bool switched = co_await m_latestFetch.run([this] { return runRefresh(); });
    co_return switched;
}

QCoro::Task<bool> PlaylistRefresh::runRefresh()
{
    // This object may end during any of the waits below, so the guard, or the Stale answer of the
    // fetch, is checked before members are used again.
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
        PlaylistFetch::Request request;
        request.asker = this;
        PlaylistFetch::Result got = co_await m_fetch.fetch(std::move(request));
        if (got.reason == Reason::Stale)
            co_return false;
        if (got.reason == Reason::Status) {
            appPrint(QStringLiteral("⚠️ Slides API status %1").arg(got.status));
            co_return false;
        }
        if (got.fetched()) {
            // Awaited inside the try, so that an error thrown during the switch reaches the
            // clean-up below.
            const bool switched = co_await takeReply(std::move(got));
            co_return switched;
        }
        // What is left here is a timeout, a failed request or a reply that is not a list, and each
        // brings its own fault text.
        failure = got.fault;
    } catch (...) {
        failure = currentErrorText();
    }
    // An error in the middle of a switch would otherwise leave the flag set, and takeReply() would
    // pass over every later change of the list.
    if (!guard.isStale())
        m_switchingPlaylist = false;
    appPrint(QStringLiteral("⚠️ Error fetching slides: ") + failure);
    co_return false;
}

// Brings a fetched normal playlist to the screen. Header settings are applied whether or not the
// slides changed; the signature then decides between an update in place and a switch with a
// restart.
QCoro::Task<bool> PlaylistRefresh::takeReply(PlaylistFetch::Result got)
{
    Playlist& playlist = got.reply.playlist;
    if (got.reply.empty) {
        appPrint(QStringLiteral("⚠️ API response is empty. No updates available."));
        co_return false;
    }
    if (!m_screen.mounted())
        co_return false;
    // Saved before the schedule is looked at, so a normal list that arrives during a window is not
    // shown but is still there for callFallbackSliderApi() to fall back on.
    if (got.reply.hasHeader)
        m_parts.savedPlaylist.save(got.body);
    // A normal playlist never touches a running schedule.
    if (state().scheduled() || state().listShown() || m_screen.replacing())
        co_return false;

    const Json header = std::move(playlist.header);
    // Has to come before the slides are moved out: when the reply brought no signature, it is
    // worked out from them.
    const QString signature = signatureOf(playlist);
    std::vector<Json> slides = std::move(playlist.slides);
    applyHeaderSettings(header);
    bool switched = false;
    if (signature == m_screen.currentSignature()) {
        updateUnchanged(std::move(slides), header, signature);
    } else if (!m_switchingPlaylist) {
        // An empty answer means that this object may be gone or the normal list is no longer
        // wanted, so the header steps below must be skipped. With true or false they go on.
        const std::optional<bool> done = co_await switchToChanged(std::move(slides), header, signature);
        if (!done)
            co_return false;
        switched = *done;
    }
    applyRefreshIntervals(header);
    applyHeaderOrientation(header);
    co_return switched;
}

void PlaylistRefresh::applyHeaderSettings(const Json& header)
{
    applyExpiry(header);
    // A header without this field leaves the counter address as it is.
    if (const auto url = PlaylistRecords::textAt(header, "counter_url")) {
        if (*url != m_screen.counterSettings().counterUrl) {
            appPrint(QStringLiteral("🔄 Updating Counter URL: ") + *url);
            m_screen.counterSettings().counterUrl = *url;
        }
    }
    if (PlaylistRecords::counterEnabled(header)) {
        appPrint(QStringLiteral("✅ Counter is enabled. Preparing to track slides..."));
        m_screen.enableSlideTracking(header);
    } else {
        appPrint(QStringLiteral("🔹 Counter is disabled, skipping tracking."));
    }
    applyCounterAutoRefresh(header);
}

// An equal signature does not mean equal content, hence the full comparison. A list that is the
// same in every field is not handed to the screen, and its memory is released away from this
// thread.
void PlaylistRefresh::updateUnchanged(std::vector<Json> slides, const Json& header, const QString& signature)
{
    // Only volatile fields (impressions, relay addresses) or the header changed: no restart.
    if (slides != m_screen.slides() || header != m_screen.header())
        m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
    else
        freeOffThread(std::move(slides));
    appPrint(QStringLiteral("✅ No new slides detected. Skipping update."));
}

// Answers true after a restart on the new list, false when the list was taken without one, and
// nothing when the caller must stop. The arguments are taken by value because they have to outlive
// the wait for the download.
QCoro::Task<std::optional<bool>> PlaylistRefresh::switchToChanged(std::vector<Json> slides, Json header,
                                                                  QString signature)
{
    const StaleGuard guard(this);
    appPrint(QStringLiteral("🔄 New slides detected! Downloading media before switching..."));
    // While this is set, takeReply() does not begin another switch.
    m_switchingPlaylist = true;
    if (!slides.empty()) {
        // Only the first slide is waited for, and for no longer than kFirstSlideWait, so the old
        // list keeps playing until the new one can probably open from the cache. A timeout does
        // not stop the switch either.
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
            co_return std::nullopt;
    }
    // Cleared ahead of the checks below, so that leaving early does not block later switches.
    m_switchingPlaylist = false;
    // The download may have taken a while: a schedule that began in the meantime must not be
    // overwritten with the normal list.
    if (!m_screen.mounted() || state().scheduled() || state().listShown() || m_screen.replacing())
        co_return std::nullopt;
    // Counted now, as the next line moves the slides away.
    const int count = int(slides.size());
    m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
    // Detached, so the restart below does not wait for the rest of the media.
    detachTask(downloadInBackground(m_parts.clock, m_screen.media(), kBackgroundDownloadLimit),
               QStringLiteral("Background download"));
    m_screen.clearDecodedPictures();
    appPrint(QStringLiteral("✅ Playlist updated (%1 slides)").arg(count));
    if (state().scheduled() || state().listShown())
        co_return false;
    m_screen.restartSlideshow();
    co_return true;
}

void PlaylistRefresh::applyRefreshIntervals(const Json& header)
{
    // The stored intervals stay as they were, so the first normal refresh after the schedule still
    // notices a difference.
    if (state().scheduled()) {
        appPrint(QStringLiteral("Scheduled mode active; skipping auto-refresh update."));
        return;
    }
    // A header with neither field gives 0 and 900, from which pollInterval() picks 900. The raw
    // values are stored, since they are what the next header is compared with.
    const int global = PlaylistRecords::integerAt(header, "global_autorefresh").value_or(0);
    const int fallback = PlaylistRecords::integerAt(header, "default_autorefresh").value_or(900);
    if (global == m_globalAutorefresh && fallback == m_defaultAutorefresh)
        return;
    appPrint(QStringLiteral("⏳ Updating Auto-refresh Timer: %1 seconds").arg(global));
    m_globalAutorefresh = global;
    m_defaultAutorefresh = fallback;
    startApiRefreshTimer();
}

void PlaylistRefresh::applyHeaderOrientation(const Json& header)
{
    // An orientation set by hand wins over the header for as long as the override lasts.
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

// Used for normal and window lists alike. Player settings are handed on with every header that has
// them, while the expired state reaches the screen only when it changes.
void PlaylistRefresh::applyExpiry(const Json& header)
{
    if (const std::optional<Json> player = PlaylistRecords::player(header); player && m_parts.applyPlayerSettings)
        m_parts.applyPlayerSettings(*player);
    const bool expired = PlaylistRecords::isExpired(header);
    if (expired == m_expired)
        return;
    m_expired = expired;
    m_screen.setExpired(expired, QString());
}

void PlaylistRefresh::applyCounterAutoRefresh(const Json& header)
{
    if (m_screen.replacing())
        return;
    const int minutes = PlaylistRecords::autorefreshMinutes(header);
    // This runs with every accepted normal reply. If the same value restarted the timer, a
    // dashboard period of 10 minutes would not run out under a poll every 5 minutes.
    if (minutes == m_dashboardRefreshMinutes)
        return;
    m_dashboardRefreshMinutes = minutes;
    m_dashboardRefreshTimer.stop();
    // Zero or less switches the dashboard refresh off; the timer has already been stopped above.
    if (minutes <= 0)
        return;
    appPrint(QStringLiteral("🔄 Dashboard auto-refresh every %1 minute(s)").arg(minutes));
    m_dashboardRefreshTimer.startPeriodic(std::chrono::minutes(minutes), [this] {
        // Without force, a normal list that has not changed plays on undisturbed.
        if (m_screen.mounted())
            detachTask(refreshAndRestart(false), QStringLiteral("Dashboard auto-refresh"));
    });
}

// ---- Refresh and restart ----

QCoro::Task<> PlaylistRefresh::refreshAndRestart(bool force)
{
    if (m_screen.replacing())
        co_return;
    const StaleGuard guard(this);
    // Brings the list up to date in the way that fits the mode, the time-stamped fetch during a
    // schedule and the normal refresh otherwise, and then restarts if the refresh has not already
    // done so.
    bool switched = false;
    bool changed = false;
    const bool inSchedule = state().scheduled();
    QString failure;
    try {
        if (inSchedule) {
            // callSliderApi() answers nothing, so a change is recognised by comparing signatures
            // before and after it.
            const QString before = m_screen.currentSignature();
            const bool finished = co_await withTimeout(m_parts.clock, callSliderApi(), PlaylistFetch::kLimit);
            if (guard.isStale())
                co_return;
            // A fetch that did not finish counts as a change, so a running schedule is restarted
            // even without force.
            changed = !finished || m_screen.currentSignature() != before;
            if (!finished)
                failure = QStringLiteral("no answer within 30 s");
        } else {
            const std::optional<bool> result = co_await withTimeout(m_parts.clock, fetchLatest(), kRefreshLimit);
            if (guard.isStale())
                co_return;
            // An empty result is a timeout; false means that the refresh ended without a switch.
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
    // With force, a restart follows unless the switch made one already. Without it, only a
    // scheduled list that changed or could not be fetched is restarted. The mode is read anew, as
    // it may have changed during the wait.
    if (active() && !switched && (force || (state().scheduled() && changed)))
        m_screen.restartSlideshow();
}

// ---- The time-stamped fetch ----

QCoro::Task<> PlaylistRefresh::callSliderApi()
{
    QString failure;
    try {
        PlaylistFetch::Request request;
        // The time makes this a request for the list in effect now, not for the normal playlist.
        request.at = appNow();
        request.asker = this;
        // The fetch tests the asker before calling this, so `this` still exists whenever the
        // lambda runs.
        request.wanted = [this] { return active(); };
        PlaylistFetch::Result got = co_await m_fetch.fetch(std::move(request));
        switch (got.reason) {
        case Reason::Stale:
            co_return;
        case Reason::Status:
            appPrint(QStringLiteral("⚠️ API request failed: %1 (%2 bytes)").arg(got.status).arg(got.body.size()));
            co_return;
        case Reason::NoAnswer:
        case Reason::Failed:
            failure = got.fault;
            break;
        case Reason::NotAList:
        case Reason::Fetched:
            // A list without a header is turned away like a reply that is no list, because
            // takeWindowList() takes its settings from the header.
            if (!got.reply.hasHeader) {
                appPrint(QStringLiteral("⚠️ Slider API: unexpected response, keeping current slides"));
                co_return;
            }
            // The call may open a replacement, which ends this object, so no member may be used
            // after it.
            co_await takeWindowList(std::move(got.reply.playlist));
            co_return;
        }
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Error calling slider API: ") + failure);
}

// Three outcomes: in scheduled mode the list is updated in place; outside it, a list that is
// already showing only leads to a schedule check; any other list opens a new screen.
QCoro::Task<> PlaylistRefresh::takeWindowList(Playlist playlist)
{
    const Json& first = playlist.header;
    // Starts from the screen's present header and takes over just "counter" from the reply, so an
    // update in place leaves the other fields alone. A replacement gets the reply's header whole.
    Json header = m_screen.header();
    if (const auto url = PlaylistRecords::textAt(first, "counter_url"))
        m_screen.counterSettings().counterUrl = *url;
    // Kept in its text form; a value that has none becomes an empty string.
    if (first.contains("counter"))
        header["counter"] = PlaylistRecords::textOf(first["counter"]).value_or(QString()).toStdString();
    const QString signature = signatureOf(playlist);
    std::vector<Json> slides = std::move(playlist.slides);
    applyExpiry(first);
    if (state().scheduled()) {
        // The window's list as it is now takes the place of the playing one; the slide on
        // screen goes on (whoever asked decides on a restart).
        if (slides != m_screen.slides() || header != m_screen.header())
            m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
    } else if (signature == m_screen.currentSignature()) {
        m_screen.updatePlaylistInPlace(std::move(slides), header, signature);
        appPrint(QStringLiteral("DEBUG: Schedule playlist already showing — switching to scheduled mode in place."));
        co_await m_links.checkSchedule();
    } else {
        openReplacement(std::move(slides), first, std::nullopt, signature);
    }
}

// Opens a new slideshow screen in place of this one. It does nothing if beginReplace() refuses,
// for instance so that two replacements do not run side by side.
void PlaylistRefresh::openReplacement(std::vector<Json> slides, Json header, std::optional<QDateTime> lastEndTime,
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
    // Orientation and intervals come from this screen's route, not from the values that later
    // headers left in m_globalAutorefresh and m_defaultAutorefresh.
    route.orientationDegrees = was.orientationDegrees;
    route.globalAutorefresh = was.globalAutorefresh;
    route.defaultAutorefresh = was.defaultAutorefresh;
    route.initialLastEndTime = lastEndTime;
    // Closes whatever is above this screen and replaces it; this object ends with it.
    m_parts.opener.openSlideshow(m_screen.routeId(), std::move(route));
}

// ---- Back to the normal playlist ----

void PlaylistRefresh::keepPrefetched(QString body)
{
    // Held for the next tryFallbackSliderApi(), which uses it in place of a request if it is still
    // fresh. The age is taken from the monotonic clock, so setting the time of day does not affect
    // it.
    m_prefetchedBody = std::move(body);
    m_prefetchedAtMs = m_parts.clock.monotonicMs();
}

QCoro::Task<> PlaylistRefresh::callFallbackSliderApi()
{
    // Leaves the schedule and tries for the normal playlist until an attempt succeeds or the
    // screen goes: once right away, then with growing pauses. A window that is still running is
    // left alone.
    const StaleGuard guard(this);
    if (state().runningAt(appNow())) {
        appPrint(QStringLiteral("⏳ Scheduled mode still active until %1. Skipping fallback.").arg(logTime(*state().endTime())));
        co_return;
    }
    appPrint(QStringLiteral("🚨 Triggering fallback API call..."));
    state().leaveWindow();
    // Tested after leaveWindow(), so a second caller still ends the window but leaves the fetching
    // to the loop already running.
    if (m_fallbackRunning)
        co_return;
    m_fallbackRunning = true;
    bool done = co_await tryFallbackSliderApi();
    if (guard.isStale())
        co_return;
    for (int i = 0; !done && m_screen.mounted(); ++i) {
        // Reached in one round only, so the saved playlist gets a single try after the server has
        // failed several times or at once, depending on kSavedPlaylistRung. If it cannot be used,
        // the round goes on with its normal pause.
        if (i == kSavedPlaylistRung) {
            const std::optional<QString> saved = m_parts.savedPlaylist.read();
            if (saved && !saved->isEmpty()) {
                appPrint(QStringLiteral("📦 Fallback: server nahi mila — saved playlist se normal slides"));
                // Passed off as a prefetched body, the saved list takes the same path through
                // reading and opening as a reply from the server.
                keepPrefetched(*saved);
                done = co_await tryFallbackSliderApi();
                if (guard.isStale())
                    co_return;
                if (done)
                    break;
            }
        }
        // The factor doubles per round, 1, 2, 4 and so on up to 64 from i = 6, and
        // kFallbackCapSeconds limits the product. Holding the shift at 6 keeps the int from
        // overflowing however long the retries go on.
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
    // Cleared on the way out of the loop; the stale exits above must not write it, as the object
    // is gone by then.
    m_fallbackRunning = false;
}

// One attempt, true once a normal list was taken. False makes the caller try again, except after
// Stale, where its own guard ends the loop.
QCoro::Task<bool> PlaylistRefresh::tryFallbackSliderApi()
{
    QString failure;
    try {
        PlaylistFetch::Request request;
        request.asker = this;
        // Taken out whether it is fresh or not, so a body is used at most once and the next
        // attempt asks the server.
        const std::optional<QString> prefetched = std::exchange(m_prefetchedBody, std::nullopt);
        if (prefetched
            && m_parts.clock.monotonicMs() - m_prefetchedAtMs < std::chrono::milliseconds(kPrefetchedFresh).count())
            request.inHand = prefetched->toUtf8();
        PlaylistFetch::Result got = co_await m_fetch.fetch(std::move(request));
        switch (got.reason) {
        case Reason::Stale:
            co_return false;
        case Reason::Status:
            appPrint(QStringLiteral("Fallback API error: %1 (%2 bytes)").arg(got.status).arg(got.body.size()));
            co_return false;
        case Reason::NoAnswer:
        case Reason::Failed:
        case Reason::NotAList:
            failure = got.fault;
            break;
        case Reason::Fetched:
            takeNormalList(std::move(got));
            co_return true;
        }
    } catch (...) {
        failure = currentErrorText();
    }
    appPrint(QStringLiteral("Error calling fallback API: ") + failure);
    co_return false;
}

void PlaylistRefresh::takeNormalList(PlaylistFetch::Result got)
{
    if (got.reply.hasHeader)
        m_parts.savedPlaylist.save(got.body);
    Playlist& playlist = got.reply.playlist;
    appPrint(QStringLiteral("DEBUG: Fallback API returned %1 slides.").arg(playlist.slides.size()));
    // Called again because a window may have been entered while the request was running.
    state().leaveWindow();
    // With the screen gone nothing is opened, yet the attempt counts as successful and the retries
    // end.
    if (m_screen.mounted()) {
        // A replacement already under way counts as done.
        openReplacement(std::move(playlist.slides), std::move(playlist.header), state().endTime(),
                        std::move(playlist.signature));
    }
}

} // namespace qb
