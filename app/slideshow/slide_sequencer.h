#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"
#include "player_slides.h"
#include "slideshow_state.h"

#include <QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace qb {

class SlideshowSession;

// Decides, one slide at a time, what the slideshow screen shows next and for how long. It walks the
// playlist in order, skips what cannot be shown now (unknown kinds, spent advertisements, media
// that failed recently, uncached media while offline), hands the slide to its kind (image, video,
// live stream), and arms the one timer that ends the slide. Every step re-checks after each await
// that it still belongs to the current slide change, so a refresh, the stand-by halt or the
// watchdog can interrupt it at any time without two slide changes running side by side.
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

    explicit SlideSequencer(SlideshowSession& session);

    // Entry after start-up, restarts and schedule changes. An empty list is polled every 10 s.
    void startSlideshow();
    // One slide change: shows the slide at the current index or the next playable one after it.
    // Completes once the change has been set in motion.
    QCoro::Task<> scheduleNextSlide();
    // From the first slide again.
    void restartSlideshow();
    // Ends an image or live slide after `seconds` (10 when below 1).
    void startTimer(int seconds);
    // Ends a video slide after `seconds` (10 when below 1), if `generation` is still current.
    void scheduleVideoEnd(int seconds, quint64 generation);
    void stopSlideTimer();
    bool slideTimerActive() const;

    // The record at index when it lies inside the list and is a JSON object.
    std::optional<Json> slideAt(int index) const;
    // The slideshow made progress; the watchdog allows `seconds` (10 when not positive) until the next.
    void markSlideProgress(int seconds);
    // Runs action once, the next time the transition completes.
    void whenTransitionDone(std::function<void()> action);
    // Runs the transition of `slide` from the start (the picture leaving over a video or stream).
    void startOutAnimation(const std::optional<Json>& slide, int seconds);
    // The image on screen becomes the leaving image when a video or live slide starts.
    bool takeOutImage();
    // Downloads and decodes the slide after the current one while this one is shown.
    QCoro::Task<> preloadNextSlide();

    // "Shedule Slides" while a scheduled list is on screen, else "Normal Slides".
    QString listLabel() const;
    // The catalogue name of a slide's "transition".
    static QString transitionKeyOf(const Json& slide);

private:
    void skipToNext();
    void advanceIndex();
    void endSlide(bool scheduleStartEvent);
    QCoro::Task<std::optional<QString>> lookUpFile(QString url, SlideKind kind);
    QCoro::Task<> playVideo(PlayerSlides::Request request, StaleGuard guard);
    void retryWhenNothingPlayable(int badSkips, const StaleGuard& guard);

    SlideshowSession& m_session;
    SlideshowState& m_state;
    ClockTimer m_slideTimer;
};

} // namespace qb
