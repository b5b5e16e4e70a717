/*
 * Runs the screen's slide loop as a chain of coroutines around one timer. startSlideshow leads
 * into scheduleNextSlide, where beginChange opens a new generation and attempts go from
 * slideAtCursor through skipBeforeTrying to trySlide. A shown slide arms the timer, and endSlide
 * then moves the cursor and begins the next change; until that moment the cursor stays on the
 * slide on screen, which preloadNextSlide and moveOnFromStuckSlide rely on. Changes are started
 * without being awaited, so guards taken from the generation keep an older coroutine off the
 * cursor and the timer. When no attempt succeeds, retryWhenNothingPlayable arms the same timer
 * instead.
 */
#include "slide_sequencer.h"

#include "ad_limits.h"
#include "bad_media_record.h"
#include "core/async_wait.h"
#include "core/error_text.h"
#include "core/log_time.h"
#include "core/print.h"
#include "image_slides.h"
#include "media/media_lookup.h"
#include "net/http_access.h"
#include "net/server_clock.h"
#include "play_counting.h"
#include "slideshow/players/player_slides.h"
#include "screen_scope.h"
#include "slide_playlist.h"
#include "slide_stage.h"
#include "slideshow_services.h"

#include <QLocale>

#include <algorithm>

namespace qb {

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

SlideSequencer::SlideSequencer(Parts parts)
    : m_parts(parts)
    , m_slideTimer(parts.scope.clock())
{
    // The default mark of 0 would count the watchdog's allowance from the zero of the monotonic
    // clock, so it starts at construction.
    m_progress.atMs = parts.scope.clock().monotonicMs();
}

QString SlideSequencer::listLabel() const
{
    return m_schedule.listShown() ? QStringLiteral("Shedule Slides") : QStringLiteral("Normal Slides");
}

StaleGuard SlideSequencer::changeGuard() const
{
    return m_parts.scope.changeGuard(m_generation);
}

// ---- Entry points ----

void SlideSequencer::startSlideshow()
{
    if (m_parts.scope.replacing())
        return;
    // With no slides there is nothing to hand over. Advancing the generation makes steps still
    // waiting from an earlier change stale, and the progress allowance is set to the same 10
    // seconds as the poll.
    if (m_parts.playlist.empty()) {
        m_generation.advance();
        markSlideProgress(int(std::chrono::duration_cast<std::chrono::seconds>(kEmptyListPoll).count()));
        m_slideTimer.start(kEmptyListPoll, [this] {
            // The screen may have ended while the poll was pending; a replacement is caught by the
            // first check of startSlideshow itself.
            if (m_parts.scope.mounted())
                startSlideshow();
        });
        return;
    }
    const QDateTime now = m_parts.serverClock.appNow();
    if (m_schedule.scheduled()) {
        // A window that has ended starts no slide from here: the playlist services decide what
        // follows. beginChange treats the same condition differently and carries on with a slide.
        if (m_schedule.endedAt(now)) {
            appPrint(QStringLiteral("FLAG: Normalslides - Scheduled period ended. Triggering fallback check."));
            m_parts.playlistServices.checkStatusAfterSchedule();
            return;
        }
        appPrint(QStringLiteral("FLAG: ScheduleSlides - Running scheduled slides at: ") + logTime(now));
    } else {
        appPrint(QStringLiteral("FLAG: Normalslides - Running normal slides at: ") + logTime(now));
    }
    // The task is not awaited. A QCoro task starts running at once and goes on after its handle is
    // dropped, so the code up to the first real suspension runs inside this call.
    scheduleNextSlide();
}

void SlideSequencer::restartSlideshow()
{
    // The C locale keeps the digits of this time the same whatever language the device is set to.
    m_parts.process.lastRefreshSliderMediaTime =
        QLocale::c().toString(m_parts.serverClock.appNow(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_currentIndex = 0;
    startSlideshow();
}

// ---- One slide change ----

QCoro::Task<> SlideSequencer::scheduleNextSlide()
{
    if (!beginChange())
        co_return;
    // Taken after beginChange has advanced the generation; a guard taken before it would already
    // be stale.
    const StaleGuard guard = changeGuard();
    const SlidePlaylist& playlist = m_parts.playlist;
    // At most ten attempts, each at the slide under the cursor: passed over at once, or tried.
    Attempts attempts;
    // The size is read again on each pass because the list can be refilled during an await. A list
    // of 3 ends after 3 attempts, a list of 25 after 10.
    while (attempts.made < playlist.size() && attempts.made < kMaxAttempts) {
        const SlideAt at = slideAtCursor();
        if (const std::optional<SlideSkip> skip = skipBeforeTrying(at)) {
            skipSlide(at, *skip, attempts);
            continue;
        }
        const AttemptEnd end = co_await trySlide(at, guard);
        if (end.what == AttemptEnd::ChangeOver)
            co_return;
        // The cursor moves before a restart, so the fresh change begins at the slide after the
        // failed one instead of meeting it again.
        skipSlide(at, end.skip, attempts, end.reason);
        if (end.what == AttemptEnd::SkipAndRestart) {
            // The fresh change has its own generation and its own count of attempts. This one must
            // leave here without reaching the retry below, which would set the shared timer a
            // second time.
            scheduleNextSlide();
            co_return;
        }
    }
    // Nothing could be shown in this change.
    if (guard.isStale())
        co_return;
    retryWhenNothingPlayable(attempts.badSkips, guard);
}

bool SlideSequencer::beginChange()
{
    if (m_parts.scope.replacing())
        return false;
    // Advancing first makes the previous change's guards stale, and stopping the timer keeps the
    // previous slide's end from moving the cursor during this change.
    m_generation.advance();
    m_slideTimer.stop();
    const SlidePlaylist& playlist = m_parts.playlist;
    if (playlist.empty()) {
        // startSlideshow sees the same empty list and goes to its poll, so the two methods do not
        // call each other endlessly.
        startSlideshow();
        return false;
    }
    // A refill may have left the cursor beyond the end: position 7 in a list cut to 5 slides
    // starts over at 0.
    if (m_currentIndex < 0 || m_currentIndex >= playlist.size())
        m_currentIndex = 0;
    ServerClock& serverClock = m_parts.serverClock;
    // Closing the window comes before the label is logged, since listLabel reads the same schedule
    // state.
    if (m_schedule.endedAt(serverClock.appNow())) {
        m_schedule.endWindow();
        appPrint(QStringLiteral("FLAG: Schedule ended. Switching to fallback (Normal Slides) at: ")
                 + logTime(serverClock.appNow()));
    }
    appPrint(QStringLiteral("✅ \"") + listLabel() + QStringLiteral("\" ") + logTime(serverClock.appNow()));
    m_parts.players.pauseAll();
    return true;
}

SlideSequencer::SlideAt SlideSequencer::slideAtCursor()
{
    // Checked again for each attempt, because the list can shrink between two attempts of one
    // change.
    if (m_currentIndex >= m_parts.playlist.size())
        m_currentIndex = 0;
    SlideAt at;
    at.index = m_currentIndex;
    // The record is copied, so the attempt keeps its slide even if the playlist is refilled while
    // it waits.
    at.slide = m_parts.playlist.slides()[size_t(at.index)];
    at.url = PlaylistRecords::url(at.slide);
    at.type = PlaylistRecords::type(at.slide);
    at.seconds = PlaylistRecords::dataTiming(at.slide);
    at.kind = slideKindOf(at.type);
    return at;
}

std::optional<SlideSkip> SlideSequencer::skipBeforeTrying(const SlideAt& at)
{
    // The order decides which reason is reported and counted. A spent advertisement whose media
    // also failed is AdExhausted, so it does not add to badSkips and the change does not count as
    // all failed media.
    if (at.url.isEmpty() || at.kind == SlideKind::None)
        return SlideSkip::Unplayable;
    if (m_parts.ads.adExhausted(at.slide))
        return SlideSkip::AdExhausted;
    if (m_parts.badMedia.isBad(at.url))
        return SlideSkip::FailedMedia;
    return std::nullopt;
}

void SlideSequencer::skipSlide(const SlideAt& at, SlideSkip why, Attempts& attempts, const QString& reason)
{
    switch (why) {
    case SlideSkip::Unplayable:
        appPrint(QStringLiteral("⏭️ Skipping slide ") + QString::number(at.index) + QStringLiteral(" (type: ")
                 + at.type + QStringLiteral(")"));
        break;
    case SlideSkip::AdExhausted:
        appPrint(QStringLiteral("⏭️ Ad impressions poori, skip: ") + at.url);
        break;
    case SlideSkip::FailedMedia:
        appPrint(QStringLiteral("⏭️ Skipping failed media for now: ") + at.url);
        // Only this reason feeds badSkips, from which retryWhenNothingPlayable chooses between the
        // fixed wait and one based on the failure record.
        ++attempts.badSkips;
        break;
    case SlideSkip::OfflineNotCached:
        appPrint(QStringLiteral("📴 Offline & not cached, skipping slide ") + QString::number(at.index)
                 + QStringLiteral(": ") + at.url);
        break;
    case SlideSkip::Failed:
        break; // the handler has said why
    }
    // Told before the cursor moves, so a listener that reads currentIndex() still finds the
    // skipped slide there.
    Q_EMIT slideSkipped(at.index, at.url, why, reason);
    skipToNext();
    ++attempts.made;
}

QCoro::Task<SlideSequencer::AttemptEnd> SlideSequencer::trySlide(SlideAt at, StaleGuard guard)
{
    // Measured before the first await, so the time spent on the offline check and the lookup falls
    // inside this period. With 0 seconds endAt equals startAt, and a negative value puts it
    // earlier.
    const QDateTime startAt = m_parts.serverClock.appNow();
    const QDateTime endAt = startAt.addSecs(at.seconds);
    const bool offline = co_await deviceOffline();
    if (guard.isStale())
        co_return AttemptEnd{};

    // A new allowance covers the lookup and the handler's preparation: 660 seconds for a video,
    // 300 for the other kinds. It is set after the guard check so that a superseded attempt cannot
    // extend the allowance of its successor.
    m_progress.atMs = m_parts.scope.clock().monotonicMs();
    m_progress.allowedSeconds = at.kind == SlideKind::Video ? kVideoStepStallSeconds : kStepStallSeconds;

    std::optional<QString> file;
    if (at.kind != SlideKind::Live)
        file = co_await lookUpFile(at.url, at.kind);
    if (guard.isStale())
        co_return AttemptEnd{};
    // The list may have been emptied during the awaits without a new change starting. The poll
    // takes over, and the default AttemptEnd closes this change.
    if (m_parts.playlist.empty()) {
        startSlideshow();
        co_return AttemptEnd{};
    }
    // Offline, only a cached file can be played. A live stream has none, as its lookup was left
    // out above, so it is skipped whenever the device is offline.
    if (offline && (at.kind == SlideKind::Live || !file))
        co_return AttemptEnd{AttemptEnd::Skip, SlideSkip::OfflineNotCached, {}};

    announceSlideStart(at, file, offline);
    // Read before the handler runs, as the handler may alter the stage. A stream already playing
    // at this address is counted here over the planned period: a start at 12:00:00 with 20 seconds
    // ends at 12:00:20.
    const StageSnapshot& stage = m_parts.stage.snapshot();
    if (at.kind == SlideKind::Live && stage.liveUrl == at.url && stage.liveReady)
        countPlay(at.slide, at.url, startAt, endAt);

    // The callback carries the guard, so a handler still reporting after it was superseded cannot
    // move the progress mark of the newer change.
    SlideRequest request{at.slide, at.url, at.type, at.index, at.seconds, file, startAt, endAt, guard,
                         [this, guard](int allowed) {
                             if (!guard.isStale())
                                 markSlideProgress(allowed);
                         }};
    const SlideOutcome outcome = co_await handToHandler(at.kind, std::move(request));
    // An answer for a change that a newer one has taken over changes nothing.
    if (guard.isStale() || outcome.kind == SlideOutcome::Kind::Superseded)
        co_return AttemptEnd{};
    if (outcome.kind == SlideOutcome::Kind::Failed) {
        // A live stream that did not start (every candidate tried): a fresh slide change from the
        // slide after it. Anything else: the next slide in this change.
        co_return AttemptEnd{at.kind == SlideKind::Live ? AttemptEnd::SkipAndRestart : AttemptEnd::Skip,
                             SlideSkip::Failed, outcome.reason};
    }
    slideShown(at, outcome, guard);
    co_return AttemptEnd{};
}

QCoro::Task<bool> SlideSequencer::deviceOffline()
{
    // An error that escaped from here would end the whole slide change before any timer was armed,
    // and the loop would stand still.
    try {
        co_return co_await m_parts.http.isDeviceOffline();
    } catch (...) {
        // In doubt the device is online.
        appPrint(QStringLiteral("⚠️ Offline check failed, playing as online: ") + currentErrorText());
    }
    co_return false;
}

void SlideSequencer::announceSlideStart(const SlideAt& at, const std::optional<QString>& file, bool offline)
{
    appPrint(QStringLiteral("✅ \"") + listLabel() + QStringLiteral("\" ") + logTime(m_parts.serverClock.appNow())
             + QStringLiteral(" Loaded from cache: ") + file.value_or(at.url));
    appPrint(QStringLiteral("🔄 Slide Index: ") + QString::number(at.index) + QStringLiteral(" | Type: ") + at.type
             + QStringLiteral(" | Duration: ") + QString::number(at.seconds) + QStringLiteral(" sec | From Cache: ")
             + yesNo(file.has_value()) + QStringLiteral(" | Offline: ") + yesNo(offline));
    Q_EMIT slideStarted(SlideStart{at.index, at.url, at.kind, file.has_value(), offline});
}

QCoro::Task<SlideOutcome> SlideSequencer::handToHandler(SlideKind kind, SlideRequest request)
{
    switch (kind) {
    case SlideKind::Image:
        co_return co_await m_parts.images.show(std::move(request));
    case SlideKind::Video:
        m_progress.atMs = m_parts.scope.clock().monotonicMs();
        // The allowance is the playing time plus 30 seconds, but at least 60: 45 seconds gives 75,
        // while 30, 10 and 0 give 60.
        m_progress.allowedSeconds = request.seconds >= 30 ? request.seconds + 30 : 60;
        co_return co_await m_parts.players.playVideo(std::move(request));
    case SlideKind::Live:
        co_return co_await m_parts.players.playLive(std::move(request));
    case SlideKind::None:
        break;
    }
    // Not reached from trySlide, because skipBeforeTrying passes over slides of kind None.
    // Superseded ends a change without arming a timer.
    co_return SlideOutcome::superseded();
}

void SlideSequencer::slideShown(const SlideAt& at, const SlideOutcome& outcome, const StaleGuard& guard)
{
    // Counted from the moment the handler answered and for the seconds it reported, which may
    // differ from the planned period in the request.
    if (outcome.countPlay) {
        const QDateTime playAt = m_parts.serverClock.appNow();
        countPlay(at.slide, at.url, playAt, playAt.addSecs(outcome.seconds));
    }
    // Started while the cursor is still on the shown slide, since the preload takes the position
    // after it. It is not awaited, so a slow lookup does not hold back the timer below.
    if (at.kind != SlideKind::Live)
        preloadNextSlide();
    markSlideProgress(outcome.seconds);
    if (at.kind == SlideKind::Video)
        scheduleVideoEnd(outcome.seconds, guard.generation());
    else
        startTimer(outcome.seconds);
}

void SlideSequencer::countPlay(const Json& slide, const QString& url, const QDateTime& startAt, const QDateTime& endAt)
{
    m_parts.counting.countAndTrack(slide, url, startAt, endAt);
    m_parts.playlistServices.slidePlayed(url);
}

QCoro::Task<std::optional<QString>> SlideSequencer::lookUpFile(QString url, SlideKind kind)
{
    MediaLookup::Options options;
    // An image passes a wait of up to 3 seconds and a video passes none; the 15 second limit below
    // applies to both.
    options.maxWait = kind == SlideKind::Video ? Duration::zero() : kImageLookupWait;
    options.urgent = true;
    options.enqueueDelay = kEnqueueDelay;
    try {
        // A lookup slower than its limit plays the slide from the network.
        const std::optional<std::optional<QString>> found =
            co_await withTimeout(m_parts.scope.clock(), m_parts.media.getCachedFile(url, options), kLookupLimit);
        // Two levels of optional: an empty outer one means the limit ran out, an empty inner one
        // that no cached file was found. Both lead to playing from the network.
        if (found)
            co_return *found;
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Cache lookup failed, playing from the network: ") + url + QStringLiteral(" (")
                 + currentErrorText() + QStringLiteral(")"));
    }
    co_return std::nullopt;
}

void SlideSequencer::retryWhenNothingPlayable(int badSkips, const StaleGuard& guard)
{
    BadMediaRecord& badMedia = m_parts.badMedia;
    const std::vector<Json>& slides = m_parts.playlist.slides();
    const int count = int(slides.size());
    int waitSeconds = kNothingPlayableRetrySeconds;
    // The limit matches the loop in scheduleNextSlide: 3 failures are enough for a list of 3, and
    // 10 for a list of 25, whose other slides were not tried.
    const bool allFailedMedia = badSkips > 0 && badSkips >= std::min(count, kMaxAttempts);
    if (!allFailedMedia) {
        appPrint(QStringLiteral("⚠️ No playable slide right now. Retrying in 10 seconds..."));
    } else {
        // Every attempt met failed media. Media that failed only once are tried again within a
        // minute: a short outage must not keep the whole list dark for ten.
        const QDateTime now = m_parts.scope.clock().now();
        const QDateTime soon = now.addSecs(kFirstFailureRetrySeconds);
        for (const Json& slide : slides) {
            const QString url = PlaylistRecords::url(slide);
            if (badMedia.skipUntil(url) && badMedia.failCount(url) <= 1)
                badMedia.bringForward(url, soon);
        }
        std::optional<QDateTime> earliest;
        // A second pass, so that it sees the times brought forward above. Slides without a skip
        // time do not take part.
        for (const Json& slide : slides) {
            const std::optional<QDateTime> until = badMedia.skipUntil(PlaylistRecords::url(slide));
            if (until && (!earliest || *until < *earliest))
                earliest = until;
        }
        // Kept between 10 and 300 seconds: a medium due in 4 seconds waits 10, one due in 60 waits
        // 60, and one due in 600 waits 300.
        if (earliest)
            waitSeconds = int(std::clamp<qint64>(now.secsTo(*earliest), kBadRetryMinSeconds, kBadRetryMaxSeconds));
        appPrint(QStringLiteral("🔁 Saari slides abhi kharab — ") + QString::number(waitSeconds)
                 + QStringLiteral(" sec baad dobara koshish"));
    }
    markSlideProgress(waitSeconds);
    Q_EMIT nothingPlayable(waitSeconds, allFailedMedia);
    m_slideTimer.start(std::chrono::seconds(waitSeconds), [this, guard] {
        // retireCurrentChange advances the generation without stopping the timer, so the retry has
        // to check that its change is still the current one.
        if (!guard.isStale())
            scheduleNextSlide();
    });
}

// ---- Ending a slide ----

void SlideSequencer::startTimer(int seconds)
{
    // Zero and negative durations become 10 seconds, the same fallback that markSlideProgress
    // uses, so timer and allowance agree.
    if (seconds < 1)
        seconds = kDefaultSeconds;
    m_slideTimer.stop();
    const QString now = logTime(m_parts.serverClock.appNow());
    appPrint(QStringLiteral("DEBUG: Starting timer for ") + QString::number(seconds) + QStringLiteral(" seconds at ") + now);
    m_slideTimer.start(std::chrono::seconds(seconds), [this] { endSlide(true); });
    appPrint(QStringLiteral("DEBUG: Timer started for ") + QString::number(seconds) + QStringLiteral(" seconds at ")
             + logTime(m_parts.serverClock.appNow()));
    Q_EMIT slideEndArmed(seconds);
}

void SlideSequencer::scheduleVideoEnd(int seconds, quint64 generation)
{
    if (!m_parts.scope.mounted() || m_parts.scope.replacing() || generation != m_generation.value())
        return;
    if (seconds < 1)
        seconds = kDefaultSeconds;
    m_slideTimer.stop();
    // The end is tied to the generation of the video's own change, so a timer left over from a
    // retired change does not move the cursor.
    m_slideTimer.start(std::chrono::seconds(seconds), [this, generation] {
        if (generation == m_generation.value())
            endSlide(false);
    });
    Q_EMIT slideEndArmed(seconds);
}

void SlideSequencer::endSlide(bool scheduleStartEvent)
{
    if (!m_parts.scope.mounted() || m_parts.scope.replacing())
        return;
    // Timers set by startTimer pass true and those of videos pass false, so a pending schedule
    // start is sent from here only at the end of a slide that is not a video.
    if (scheduleStartEvent && m_schedule.scheduled())
        m_parts.playlistServices.sendPendingScheduleStart();
    skipToNext();
    scheduleNextSlide();
}

void SlideSequencer::stopSlideTimer()
{
    m_slideTimer.stop();
}

bool SlideSequencer::slideTimerActive() const
{
    return m_slideTimer.isActive();
}

void SlideSequencer::skipToNext()
{
    const int count = m_parts.playlist.size();
    // Wraps at the end: with 5 slides, position 4 leads to 0. The count is tested first because a
    // remainder by zero is undefined.
    m_currentIndex = count > 0 ? (m_currentIndex + 1) % count : 0;
}

// ---- Progress ----

void SlideSequencer::markSlideProgress(int seconds)
{
    m_progress.atMs = m_parts.scope.clock().monotonicMs();
    m_progress.allowedSeconds = seconds > 0 ? seconds : kDefaultSeconds;
}

void SlideSequencer::moveOnFromStuckSlide()
{
    // The address is read before the cursor moves, otherwise the following slide would be marked
    // as failed.
    const int count = m_parts.playlist.size();
    if (count > 0 && m_currentIndex >= 0 && m_currentIndex < count)
        m_parts.badMedia.markBadMedia(PlaylistRecords::url(m_parts.playlist.slides()[size_t(m_currentIndex)]));
    // Renewed before the new change starts, so the watchdog does not go on measuring from the old
    // mark.
    markSlideProgress(60);
    m_currentIndex = count > 0 ? (m_currentIndex + 1) % count : 0;
    scheduleNextSlide();
}

QCoro::Task<> SlideSequencer::preloadNextSlide()
{
    const SlidePlaylist& playlist = m_parts.playlist;
    if (playlist.empty() || m_parts.scope.replacing())
        co_return;
    const StaleGuard guard = changeGuard();
    // In a list of one slide this is the same slide again. The remainder needs the check for an
    // empty list above.
    const int next = (m_currentIndex + 1) % playlist.size();
    const Json slide = playlist.slides()[size_t(next)];
    const QString url = PlaylistRecords::url(slide);
    const QString type = PlaylistRecords::type(slide);
    const SlideKind kind = slideKindOf(type);
    // Players are prepared before the address is checked. A live slide needs nothing more, as
    // there is no file to look up.
    if (kind == SlideKind::Video || kind == SlideKind::Live)
        m_parts.players.prepareFor(kind);
    if (url.isEmpty() || kind == SlideKind::Live || kind == SlideKind::None)
        co_return;

    MediaLookup::Options options;
    options.maxWait = kPreloadWait;
    options.urgent = true;
    // The lookup is started before the rest of the list is queued and awaited only afterwards, so
    // the request for the next slide goes out first.
    QCoro::Task<std::optional<QString>> lookup = m_parts.media.getCachedFile(url, options);
    m_parts.media.queueRestOfPlaylist(next + 1);
    std::optional<QString> file;
    try {
        file = co_await std::move(lookup);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Cache lookup failed, preloading from the network: ") + url + QStringLiteral(" (")
                 + currentErrorText() + QStringLiteral(")"));
    }
    // The lookup may outlast the slide on screen; once another change has begun, this picture is
    // no longer the next one to prepare.
    if (guard.isStale())
        co_return;
    if (kind == SlideKind::Image)
        co_await m_parts.images.precacheSlideImage(url, file);
    appPrint(QStringLiteral("⏩ Preloaded next slide (") + type + QStringLiteral("), cached: ") + yesNo(file.has_value())
             + QStringLiteral(" - ") + url);
}

} // namespace qb
