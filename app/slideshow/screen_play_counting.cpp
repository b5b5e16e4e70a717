/*
 * Turns the plays and schedule events of one screen into counter records and drives the shared
 * upload. A play goes from countAndTrack through trackSlide to the tracker, and only a play that
 * the tracker reports as queued starts the periodic tick and is announced to the upload. Because
 * other screens use the same upload, the paths that send first aim it at this screen's counter
 * address. The member coroutines check a StaleGuard after an await before they touch the screen
 * again.
 */
#include "screen_play_counting.h"

#include "ad_limits.h"
#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "counting/counter_upload.h"
#include "counting/play_tracker.h"
#include "playlist/playlist_records.h"
#include "playlist/slideshow_route.h"
#include "slideshow/upkeep/playlist_services.h"

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

// Awaits each record before sending the next, so events leave in their order. The records are held
// by value in the coroutine and the screen is not used, so sending can go on after the screen has
// ended.
QCoro::Task<> sendInOrder(PlayTracker& tracker, std::vector<PlayTracker::ScheduleEventRecord> records)
{
    for (PlayTracker::ScheduleEventRecord& record : records)
        co_await tracker.sendScheduleEvent(std::move(record));
}

// The slide's own counter address: an advertisement with a limit that names one (even an empty one).
std::optional<QString> slideCounterUrl(const Json& slide)
{
    if (!AdLimits::adLeft(slide) || !slide.contains("counter_url"))
        return std::nullopt;
    // A value that gives no text becomes an empty string, which keeps "named but empty" distinct
    // from nullopt, "no address of its own".
    return PlaylistRecords::textOf(slide["counter_url"]).value_or(QString());
}

} // namespace

ScreenPlayCounting::ScreenPlayCounting(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_counterFlushTimer(parts.clock)
{
}

ScreenPlayCounting::~ScreenPlayCounting() = default;

CounterFields ScreenPlayCounting::counterFields() const
{
    const CounterSettings& settings = m_parts.screen.counterSettings();
    return CounterFields{m_parts.screen.route().pairingCode, settings.counterUrl, settings.accountType,
                         settings.providerId, settings.city, settings.country, settings.longitude,
                         settings.latitude};
}

void ScreenPlayCounting::aimUpload()
{
    // A screen being replaced leaves the address to the one that follows it.
    if (!m_parts.screen.replacing())
        m_parts.upload.setCounterUrl(m_parts.screen.counterSettings().counterUrl);
}

// ---- Start and the header ----

void ScreenPlayCounting::loadCounterQueue()
{
    detachTask(loadAtStart(), QStringLiteral("Counter queue load"));
}

QCoro::Task<> ScreenPlayCounting::loadAtStart()
{
    const StaleGuard guard(this);
    CounterUpload& upload = m_parts.upload;
    try {
        co_await upload.loadCounterQueue();
    } catch (...) {
        // Plays are still queued: the queue retries its reading with the next operation.
        appPrint(QStringLiteral("⚠️ Counter queue load failed: ") + currentErrorText());
    }
    // A failed load also gets here, so the header is applied either way. After the await the
    // members may be gone, hence the check before they are read.
    if (guard.isStale())
        co_return;
    // The header the screen opened with counts as the first one applied.
    const Json& header = m_parts.screen.header();
    if (PlaylistRecords::counterEnabled(header))
        enableSlideTracking(header);
}

void ScreenPlayCounting::enableSlideTracking(const Json& header)
{
    CounterSettings& settings = m_parts.screen.counterSettings();
    // This writes into the screen's own settings, from which aimUpload and counterFields read, so
    // it has to come before aimUpload.
    settings = CounterSettings::fromHeader(header);
    appPrint(QStringLiteral("📊 Slide Tracking Enabled. Counter URL: ") + settings.counterUrl);
    aimUpload();
    // The settings follow every header, but the first upload is started once. With headers naming
    // no address, then A, then B, only A starts it: the empty one leaves the flag unset.
    if (m_trackingStarted || settings.counterUrl.isEmpty())
        return;
    m_trackingStarted = true;
    detachTask(sendQueuedOnFirstActivation(), QStringLiteral("Counter upload"));
}

QCoro::Task<> ScreenPlayCounting::sendQueuedOnFirstActivation()
{
    const StaleGuard guard(this);
    CounterUpload& upload = m_parts.upload;
    // The queue's counters are those of the file only once it has been read (the start's load may
    // still be under way; a second load waits for it and reads nothing again).
    co_await upload.loadCounterQueue();
    if (guard.isStale() || !upload.hasQueuedPlays())
        co_return;
    // Another screen may have aimed the shared upload elsewhere during the await.
    aimUpload();
    co_await upload.postOfflineCounterData(true);
}

// ---- Plays ----

void ScreenPlayCounting::countAndTrack(const Json& slide, const QString& url, const QDateTime& startAt,
                                       const QDateTime& endAt)
{
    // Comes before the early return, so the ad limit is told even of plays that make no record.
    m_parts.ads.countAdPlay(slide);
    std::optional<QString> ownUrl = slideCounterUrl(slide);
    const bool counterOn = PlaylistRecords::counterEnabled(m_parts.screen.header());
    // With counting off, a record needs a non-empty address of the slide's own. With counting on,
    // a record is made whatever the slide names.
    if (!counterOn && (!ownUrl || ownUrl->isEmpty()))
        return;
    SlidePlay play{url, PlaylistRecords::textAt(slide, "ad").value_or(QString()), std::move(ownUrl), startAt, endAt,
                   PlaylistRecords::textAt(slide, "media_id").value_or(QString())};
    detachTask(trackSlide(std::move(play)), QStringLiteral("Play tracking"));
}

QCoro::Task<> ScreenPlayCounting::trackSlide(SlidePlay play)
{
    const StaleGuard guard(this);
    aimUpload();
    const CounterFields fields = counterFields();
    PlayTracker& tracker = m_parts.tracker;
    const bool queued = co_await tracker.trackSlide(play, fields, trackingPaused());
    if (guard.isStale() || !queued)
        co_return;
    // Set for a queued play even when the screen is being replaced; only the tick and the upload
    // notice below need a screen that stays.
    setLastEndTime(play.endAt);
    if (!m_parts.screen.mounted() || m_parts.screen.replacing())
        co_return;
    // A running timer is left alone. Restarting it on each play would, with a play every 10 s,
    // keep pushing the 600 s tick away so that it never fired.
    if (!m_counterFlushTimer.isActive())
        m_counterFlushTimer.startPeriodic(kCounterTickPeriod, [this] { counterTick(); });
    m_parts.upload.playSaved();
}

void ScreenPlayCounting::counterTick()
{
    aimUpload();
    detachTask(m_parts.upload.counterTick(), QStringLiteral("Counter tick"));
}

void ScreenPlayCounting::postOfflineCounterData(bool force)
{
    aimUpload();
    detachTask(m_parts.upload.postOfflineCounterData(force), QStringLiteral("Counter upload"));
}

void ScreenPlayCounting::stopTimers()
{
    // Not final: the next queued play starts the timer again while the screen is mounted and not
    // being replaced.
    m_counterFlushTimer.stop();
}

// ---- Schedule events ----

QCoro::Task<> ScreenPlayCounting::recordInOrder(std::vector<ScheduleEvent> events)
{
    // A plain function rather than a coroutine: the address, fields and slides are read before it
    // returns, and only the sending is left to the returned task.
    aimUpload();
    const CounterFields fields = counterFields();
    std::vector<PlayTracker::ScheduleEventRecord> records;
    for (const ScheduleEvent& event : events) {
        const ScheduleEventPlay play{event.name, event.at, event.isFirst, event.isLast, event.mediaUrl};
        std::optional<PlayTracker::ScheduleEventRecord> record =
            m_parts.tracker.scheduleEventRecord(play, fields, trackingPaused(), m_parts.screen.slides());
        // An event for which the tracker gives no record is skipped; the others keep their order.
        if (record)
            records.push_back(std::move(*record));
    }
    return sendInOrder(m_parts.tracker, std::move(records));
}

} // namespace qb
