#include "slide_sequencer.h"

#include "ad_limits.h"
#include "bad_media_record.h"
#include "core/async_wait.h"
#include "core/print.h"
#include "image_slides.h"
#include "media/media_lookup.h"
#include "net/http_access.h"
#include "play_counting.h"
#include "slideshow_session.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace qb {

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

SlideSequencer::SlideSequencer(SlideshowSession& session)
    : m_session(session)
    , m_state(session.state())
    , m_slideTimer(session.clock())
{
}

QString SlideSequencer::listLabel() const
{
    return m_state.scheduleListShown ? QStringLiteral("Shedule Slides") : QStringLiteral("Normal Slides");
}

QString SlideSequencer::transitionKeyOf(const Json& slide)
{
    return TransitionCatalogue::transitionKey(PlaylistRecords::transition(slide).value_or(QString()));
}

// ---- Entry points ----

void SlideSequencer::startSlideshow()
{
    if (m_state.replacing)
        return;
    if (m_state.slides.empty()) {
        m_state.slideGeneration.advance();
        markSlideProgress(int(std::chrono::duration_cast<std::chrono::seconds>(kEmptyListPoll).count()));
        m_slideTimer.start(kEmptyListPoll, [this] {
            if (m_session.mounted())
                startSlideshow();
        });
        m_session.update();
        return;
    }
    const QString now = SlideshowSession::logTime(m_session.appNow());
    if (m_state.scheduledMode) {
        if (m_state.scheduledEndTime && m_session.appNow() > *m_state.scheduledEndTime) {
            appPrint(QStringLiteral("FLAG: Normalslides - Scheduled period ended. Triggering fallback check."));
            if (const auto& check = m_session.services().hooks.checkStatusAfterSchedule)
                check(m_session);
            return;
        }
        appPrint(QStringLiteral("FLAG: ScheduleSlides - Running scheduled slides at: ") + now);
    } else {
        appPrint(QStringLiteral("FLAG: Normalslides - Running normal slides at: ") + now);
    }
    scheduleNextSlide();
}

void SlideSequencer::restartSlideshow()
{
    m_session.services().process.lastRefreshSliderMediaTime =
        QLocale::c().toString(m_session.appNow(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_state.currentIndex = 0;
    m_session.update();
    startSlideshow();
}

// ---- One slide change ----

QCoro::Task<> SlideSequencer::scheduleNextSlide()
{
    if (m_state.replacing)
        co_return;
    m_state.slideGeneration.advance();
    const StaleGuard guard = m_session.slideGuard();
    m_slideTimer.stop();
    if (m_state.slides.empty()) {
        startSlideshow();
        co_return;
    }
    if (m_state.currentIndex < 0 || m_state.currentIndex >= int(m_state.slides.size()))
        m_state.currentIndex = 0;
    if (m_state.scheduledEndTime && m_session.appNow() > *m_state.scheduledEndTime) {
        m_state.scheduledMode = false;
        m_session.update();
        appPrint(QStringLiteral("FLAG: Schedule ended. Switching to fallback (Normal Slides) at: ")
                 + SlideshowSession::logTime(m_session.appNow()));
    }
    appPrint(QStringLiteral("✅ \"") + listLabel() + QStringLiteral("\" ") + SlideshowSession::logTime(m_session.appNow()));
    m_session.players().pauseAll();

    SlideshowSession& session = m_session;
    SlideshowState& s = m_state;
    BadMediaRecord& badMedia = session.services().badMedia;
    int attempts = 0;
    int badSkips = 0;
    while (attempts < int(s.slides.size()) && attempts < kMaxAttempts) {
        if (s.currentIndex >= int(s.slides.size()))
            s.currentIndex = 0;
        const Json slide = s.slides[size_t(s.currentIndex)];
        const QString url = PlaylistRecords::url(slide);
        const QString type = PlaylistRecords::type(slide);
        const int seconds = PlaylistRecords::dataTiming(slide);
        const SlideKind kind = slideKindOf(type);

        if (url.isEmpty() || kind == SlideKind::None) {
            appPrint(QStringLiteral("⏭️ Skipping slide ") + QString::number(s.currentIndex) + QStringLiteral(" (type: ")
                     + type + QStringLiteral(")"));
            skipToNext();
            ++attempts;
            continue;
        }
        if (session.ads().adExhausted(slide)) {
            appPrint(QStringLiteral("⏭️ Ad impressions poori, skip: ") + url);
            skipToNext();
            ++attempts;
            continue;
        }
        if (badMedia.isBad(url)) {
            appPrint(QStringLiteral("⏭️ Skipping failed media for now: ") + url);
            ++badSkips;
            skipToNext();
            ++attempts;
            continue;
        }

        const QDateTime startAt = session.appNow();
        const QDateTime endAt = startAt.addSecs(seconds);
        bool offline = false;
        try {
            offline = co_await session.services().http.isDeviceOffline();
        } catch (...) {
            offline = false; // in doubt the device is online
        }
        if (guard.isStale())
            co_return;

        s.lastProgressAtMs = session.clock().monotonicMs();
        s.allowedStallSeconds = kind == SlideKind::Video ? kVideoStepStallSeconds : kStepStallSeconds;

        std::optional<QString> file;
        if (kind != SlideKind::Live)
            file = co_await lookUpFile(url, kind);
        if (guard.isStale())
            co_return;
        if (s.slides.empty()) {
            startSlideshow();
            co_return;
        }
        if (offline && (kind == SlideKind::Live || !file)) {
            appPrint(QStringLiteral("📴 Offline & not cached, skipping slide ") + QString::number(s.currentIndex)
                     + QStringLiteral(": ") + url);
            skipToNext();
            ++attempts;
            continue;
        }

        appPrint(QStringLiteral("✅ \"") + listLabel() + QStringLiteral("\" ") + SlideshowSession::logTime(session.appNow())
                 + QStringLiteral(" Loaded from cache: ") + file.value_or(url));
        appPrint(QStringLiteral("🔄 Slide Index: ") + QString::number(s.currentIndex) + QStringLiteral(" | Type: ") + type
                 + QStringLiteral(" | Duration: ") + QString::number(seconds) + QStringLiteral(" sec | From Cache: ")
                 + yesNo(file.has_value()) + QStringLiteral(" | Offline: ") + yesNo(offline));

        if (kind == SlideKind::Live && s.liveUrl == url && s.liveReady)
            session.counting().countAndTrack(slide, url, startAt, endAt);

        PlayerSlides::Request request{slide, url, type, seconds, guard.generation(), startAt, endAt};
        switch (kind) {
        case SlideKind::Image: {
            ImageSlides::Attempt attempt{slide, url, seconds, file};
            const ImageSlides::Outcome outcome = co_await session.imageSlides().show(std::move(attempt), guard);
            if (outcome != ImageSlides::Outcome::Failed)
                co_return;
            skipToNext();
            ++attempts;
            continue;
        }
        case SlideKind::Video:
            co_await playVideo(std::move(request), guard);
            co_return;
        case SlideKind::Live:
            co_await session.players().playLive(std::move(request));
            co_return;
        case SlideKind::None:
            break;
        }
        co_return;
    }
    if (guard.isStale())
        co_return;
    retryWhenNothingPlayable(badSkips, guard);
}

QCoro::Task<std::optional<QString>> SlideSequencer::lookUpFile(QString url, SlideKind kind)
{
    MediaLookup::Options options;
    options.maxWait = kind == SlideKind::Video ? Duration::zero() : kImageLookupWait;
    options.urgent = true;
    options.enqueueDelay = kEnqueueDelay;
    try {
        // A lookup slower than its limit plays the slide from the network.
        const std::optional<std::optional<QString>> found =
            co_await withTimeout(m_session.clock(), m_session.media().getCachedFile(url, options), kLookupLimit);
        if (found)
            co_return *found;
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<> SlideSequencer::playVideo(PlayerSlides::Request request, StaleGuard guard)
{
    markSlideProgress(request.seconds >= 30 ? request.seconds + 30 : 60);
    const QPointer<SlideshowSession> session(&m_session);
    auto onStarted = [session, slide = request.slide, url = request.url, seconds = request.seconds] {
        if (!session)
            return;
        const QDateTime at = session->appNow();
        session->counting().countAndTrack(slide, url, at, at.addSecs(seconds));
    };
    co_await m_session.players().playVideo(std::move(request), std::move(onStarted));
    if (!guard.isStale())
        preloadNextSlide();
}

void SlideSequencer::retryWhenNothingPlayable(int badSkips, const StaleGuard& guard)
{
    BadMediaRecord& badMedia = m_session.services().badMedia;
    const int count = int(m_state.slides.size());
    int waitSeconds = kNothingPlayableRetrySeconds;
    if (badSkips == 0 || badSkips < std::min(count, kMaxAttempts)) {
        appPrint(QStringLiteral("⚠️ No playable slide right now. Retrying in 10 seconds..."));
    } else {
        // Every attempt met failed media. Media that failed only once are tried again within a
        // minute: a short outage must not keep the whole list dark for ten.
        const QDateTime now = m_session.clock().now();
        const QDateTime soon = now.addSecs(kFirstFailureRetrySeconds);
        for (const Json& slide : m_state.slides) {
            const QString url = PlaylistRecords::url(slide);
            if (badMedia.skipUntil(url) && badMedia.failCount(url) <= 1)
                badMedia.bringForward(url, soon);
        }
        std::optional<QDateTime> earliest;
        for (const Json& slide : m_state.slides) {
            const std::optional<QDateTime> until = badMedia.skipUntil(PlaylistRecords::url(slide));
            if (until && (!earliest || *until < *earliest))
                earliest = until;
        }
        if (earliest)
            waitSeconds = int(std::clamp<qint64>(now.secsTo(*earliest), kBadRetryMinSeconds, kBadRetryMaxSeconds));
        appPrint(QStringLiteral("🔁 Saari slides abhi kharab — ") + QString::number(waitSeconds)
                 + QStringLiteral(" sec baad dobara koshish"));
    }
    markSlideProgress(waitSeconds);
    m_slideTimer.start(std::chrono::seconds(waitSeconds), [this, guard] {
        if (!guard.isStale())
            scheduleNextSlide();
    });
}

// ---- Ending a slide ----

void SlideSequencer::startTimer(int seconds)
{
    if (seconds < 1)
        seconds = kDefaultSeconds;
    m_slideTimer.stop();
    appPrint(QStringLiteral("DEBUG: Starting timer for ") + QString::number(seconds) + QStringLiteral(" seconds at ")
             + SlideshowSession::logTime(m_session.appNow()));
    m_slideTimer.start(std::chrono::seconds(seconds), [this] { endSlide(true); });
    appPrint(QStringLiteral("DEBUG: Timer started for ") + QString::number(seconds) + QStringLiteral(" seconds at ")
             + SlideshowSession::logTime(m_session.appNow()));
}

void SlideSequencer::scheduleVideoEnd(int seconds, quint64 generation)
{
    if (!m_session.mounted() || m_state.replacing || generation != m_state.slideGeneration.value())
        return;
    if (seconds < 1)
        seconds = kDefaultSeconds;
    m_slideTimer.stop();
    m_slideTimer.start(std::chrono::seconds(seconds), [this, generation] {
        if (generation == m_state.slideGeneration.value())
            endSlide(false);
    });
}

void SlideSequencer::endSlide(bool scheduleStartEvent)
{
    if (!m_session.mounted() || m_state.replacing)
        return;
    if (scheduleStartEvent && m_state.scheduledMode) {
        if (const auto& send = m_session.services().hooks.sendPendingScheduleStart)
            send(m_session);
    }
    advanceIndex();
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
    const int count = int(m_state.slides.size());
    m_state.currentIndex = count > 0 ? (m_state.currentIndex + 1) % count : 0;
}

void SlideSequencer::advanceIndex()
{
    skipToNext();
    m_session.update();
}

// ---- Helpers of the slide kinds ----

std::optional<SlideSequencer::Json> SlideSequencer::slideAt(int index) const
{
    if (index < 0 || index >= int(m_state.slides.size()))
        return std::nullopt;
    const Json& slide = m_state.slides[size_t(index)];
    if (!slide.is_object())
        return std::nullopt;
    return slide;
}

void SlideSequencer::markSlideProgress(int seconds)
{
    m_state.lastProgressAtMs = m_session.clock().monotonicMs();
    m_state.allowedStallSeconds = seconds > 0 ? seconds : kDefaultSeconds;
}

void SlideSequencer::whenTransitionDone(std::function<void()> action)
{
    QObject::connect(&m_session.transitionController(), &TransitionController::completed, &m_session,
                     std::move(action), Qt::SingleShotConnection);
}

void SlideSequencer::startOutAnimation(const std::optional<Json>& slide, int seconds)
{
    TransitionController& controller = m_session.transitionController();
    const QString key = slide ? transitionKeyOf(*slide) : TransitionCatalogue::fallbackName();
    controller.setDuration(TransitionCatalogue::transitionDuration(key, seconds));
    controller.reset();
    controller.forward();
}

bool SlideSequencer::takeOutImage()
{
    if (slideKindOf(m_state.shownSlide) == SlideKind::Image && m_state.image.isSet()) {
        m_state.leavingImage = m_state.image;
        m_state.leavingImage.kenBurns = transitionKeyOf(*m_state.shownSlide) == QLatin1String("kenBurns");
        return true;
    }
    m_state.leavingImage.clear();
    return false;
}

QCoro::Task<> SlideSequencer::preloadNextSlide()
{
    if (m_state.slides.empty() || m_state.replacing)
        co_return;
    const StaleGuard guard = m_session.slideGuard();
    const int next = (m_state.currentIndex + 1) % int(m_state.slides.size());
    const Json slide = m_state.slides[size_t(next)];
    const QString url = PlaylistRecords::url(slide);
    const QString type = PlaylistRecords::type(slide);
    const SlideKind kind = slideKindOf(type);
    if (url.isEmpty() || kind == SlideKind::Live || kind == SlideKind::None)
        co_return;

    MediaLookup::Options options;
    options.maxWait = kPreloadWait;
    options.urgent = true;
    QCoro::Task<std::optional<QString>> lookup = m_session.media().getCachedFile(url, options);
    m_session.media().queueRestOfPlaylist(next + 1);
    std::optional<QString> file;
    try {
        file = co_await std::move(lookup);
    } catch (...) {
        file.reset();
    }
    if (guard.isStale())
        co_return;
    if (kind == SlideKind::Image)
        co_await m_session.imageSlides().precacheSlideImage(url, file);
    appPrint(QStringLiteral("⏩ Preloaded next slide (") + type + QStringLiteral("), cached: ") + yesNo(file.has_value())
             + QStringLiteral(" - ") + url);
}

} // namespace qb
