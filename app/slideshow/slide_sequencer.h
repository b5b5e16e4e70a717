#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"
#include "slideshow/upkeep/playlist_services.h"
#include "slide_kind.h"
#include "slide_request.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb {

class AdLimits;
class BadMediaRecord;
class HttpAccess;
class ImageSlides;
class MediaLookup;
class PlayCounting;
class PlayerSlides;
class ScreenScope;
class ServerClock;
class SlidePlaylist;
class SlideStage;
struct SlideshowProcessState;

// Why a slide change passed over a slide: an unknown kind or no address, an advertisement with no
// impressions left, media that failed recently, uncached media (or a live stream) while offline,
// or a handler that could not show it.
enum class SlideSkip { Unplayable, AdExhausted, FailedMedia, OfflineNotCached, Failed };

// A slide handed to the handler of its kind: where it is in the playlist, what it plays, whether it
// plays from the cache and whether the device was offline.
struct SlideStart {
    int index = 0;
    QString url;
    SlideKind kind = SlideKind::None;
    bool fromCache = false;
    bool offline = false;
};

// Decides, one slide at a time, what the slideshow screen shows next and for how long. It owns the
// playlist cursor, the slide-change generation, the one timer that ends a slide, the progress mark
// the watchdog reads and the schedule mode. It walks the playlist in order, skips what cannot be
// shown now (unknown kinds, spent advertisements, media that failed recently, uncached media while
// offline), hands the slide to the handler of its kind (image, video, live stream) and acts on the
// handler's outcome: counts the play, preloads the next slide and arms the timer. Every step
// re-checks after each await that it still belongs to the current slide change, so a refresh, the
// stand-by halt or the watchdog can interrupt it at any time without two changes side by side.
// Its signals are the history of the slide changes.
class SlideSequencer : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    static constexpr int kMaxAttempts = 10;
    static constexpr int kDefaultSeconds = 10;
    static constexpr Duration kEmptyListPoll = std::chrono::seconds(10);
    static constexpr int kNothingPlayableRetrySeconds = 10;
    static constexpr Duration kImageLookupWait = std::chrono::seconds(3);
    static constexpr Duration kLookupLimit = std::chrono::seconds(15);
    static constexpr Duration kEnqueueDelay = std::chrono::seconds(15);
    static constexpr Duration kPreloadWait = std::chrono::seconds(120);
    static constexpr int kBadRetryMinSeconds = 10;
    static constexpr int kBadRetryMaxSeconds = 300;
    static constexpr int kFirstFailureRetrySeconds = 60;
    static constexpr int kVideoStepStallSeconds = 660;
    static constexpr int kStepStallSeconds = 300;

    struct Parts {
        ScreenScope& scope;
        ServerClock& serverClock;
        HttpAccess& http;
        BadMediaRecord& badMedia;
        SlideshowProcessState& process;
        SlidePlaylist& playlist;
        SlideStage& stage;
        ImageSlides& images;
        PlayerSlides& players;
        MediaLookup& media;
        PlayCounting& counting;
        AdLimits& ads;
        PlaylistServices& playlistServices;
    };

    // How long the slideshow may go without progress, from when.
    struct Progress {
        qint64 atMs = 0; // monotonic
        int allowedSeconds = 60;
    };

    explicit SlideSequencer(Parts parts);

    // Entry after start-up, restarts and schedule changes. An empty list is polled every 10 s.
    void startSlideshow();
    // One slide change: shows the slide at the current index or the next playable one after it.
    // Completes once the change has been set in motion.
    QCoro::Task<> scheduleNextSlide();
    // From the first slide again.
    void restartSlideshow();
    // Every pending step of the current slide change becomes stale.
    void retireCurrentChange() { m_generation.advance(); }
    void stopSlideTimer();
    bool slideTimerActive() const;

    int currentIndex() const { return m_currentIndex; }
    // A new list: the next change starts at its first slide.
    void rewind() { m_currentIndex = 0; }
    const Generation& generation() const { return m_generation; }
    ScheduleState& scheduleState() { return m_schedule; }
    const ScheduleState& scheduleState() const { return m_schedule; }

    // The slideshow made progress; the watchdog allows `seconds` (10 when not positive) until the next.
    void markSlideProgress(int seconds);
    const Progress& progress() const { return m_progress; }
    // The watchdog found the slideshow stuck: the slide it stuck on is marked failed and the next
    // change starts from the slide after it.
    void moveOnFromStuckSlide();

    // "Shedule Slides" while a scheduled list is on screen, else "Normal Slides".
    QString listLabel() const;

Q_SIGNALS:
    // A slide was handed to the handler of its kind.
    void slideStarted(const qb::SlideStart& start);
    // A slide change passed over the slide at `index`; reason: a failed handler's own words.
    void slideSkipped(int index, const QString& url, qb::SlideSkip why, const QString& reason);
    // No slide of the list could be shown in this change; the next one comes in `seconds`.
    // allFailedMedia: every attempt met media that failed recently.
    void nothingPlayable(int seconds, bool allFailedMedia);
    // The slide on screen ends in `seconds`.
    void slideEndArmed(int seconds);

private:
    // The slide at the cursor, as the playlist holds it.
    struct SlideAt {
        int index = 0;
        Json slide;
        QString url;
        QString type;
        int seconds = kDefaultSeconds;
        SlideKind kind = SlideKind::None;
    };
    // The attempts of one slide change; badSkips counts those that met failed media.
    struct Attempts {
        int made = 0;
        int badSkips = 0;
    };
    // How one attempt ended: the change is over (shown, superseded, handed to another change), the
    // slide is skipped and the next one is tried, or it is skipped and a fresh change starts.
    struct AttemptEnd {
        enum What { ChangeOver, Skip, SkipAndRestart };
        What what = ChangeOver;
        SlideSkip skip = SlideSkip::Failed;
        QString reason;
    };

    // Stops the previous change and checks the list and the schedule; false: no slide to try.
    bool beginChange();
    SlideAt slideAtCursor();
    // Why the slide cannot be tried now, before anything is awaited (an advertisement's limit is
    // read, and remembered, here); none: it can.
    std::optional<SlideSkip> skipBeforeTrying(const SlideAt& at);
    // The one way past a slide: the reason logged and told, the cursor moved on.
    void skipSlide(const SlideAt& at, SlideSkip why, Attempts& attempts, const QString& reason = {});
    // One attempt at a slide that passed those checks: until it is shown, skipped or superseded.
    QCoro::Task<AttemptEnd> trySlide(SlideAt at, StaleGuard guard);
    // Whether the device is offline; online when the check fails.
    QCoro::Task<bool> deviceOffline();
    // The slide goes to its handler: logged and told (`slideStarted`).
    void announceSlideStart(const SlideAt& at, const std::optional<QString>& file, bool offline);
    QCoro::Task<SlideOutcome> handToHandler(SlideKind kind, SlideRequest request);
    // The slide is shown: its play counted, the next one preloaded, its end armed.
    void slideShown(const SlideAt& at, const SlideOutcome& outcome, const StaleGuard& guard);
    void skipToNext();
    void endSlide(bool scheduleStartEvent);
    void startTimer(int seconds);
    void scheduleVideoEnd(int seconds, quint64 generation);
    QCoro::Task<std::optional<QString>> lookUpFile(QString url, SlideKind kind);
    // One play of a shown slide, counted and told to the playlist services.
    void countPlay(const Json& slide, const QString& url, const QDateTime& startAt, const QDateTime& endAt);
    QCoro::Task<> preloadNextSlide();
    void retryWhenNothingPlayable(int badSkips, const StaleGuard& guard);
    StaleGuard changeGuard() const;

    Parts m_parts;
    int m_currentIndex = 0;
    Generation m_generation;
    ScheduleState m_schedule;
    Progress m_progress;
    ClockTimer m_slideTimer;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::SlideStart)
Q_DECLARE_METATYPE(qb::SlideSkip)
