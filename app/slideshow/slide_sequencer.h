#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"
#include "slideshow/upkeep/playlist_services.h"
#include "slide_kind.h"

#include <QCoroTask>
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

// Decides, one slide at a time, what the slideshow screen shows next and for how long. It owns the
// playlist cursor, the slide-change generation, the one timer that ends a slide, the progress mark
// the watchdog reads and the schedule mode. It walks the playlist in order, skips what cannot be
// shown now (unknown kinds, spent advertisements, media that failed recently, uncached media while
// offline), hands the slide to the handler of its kind (image, video, live stream) and acts on the
// handler's outcome: counts the play, preloads the next slide and arms the timer. Every step
// re-checks after each await that it still belongs to the current slide change, so a refresh, the
// stand-by halt or the watchdog can interrupt it at any time without two changes side by side.
class SlideSequencer {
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

private:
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
