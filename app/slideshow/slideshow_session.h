#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"
#include "slideshow_config.h"
#include "slideshow_services.h"
#include "slideshow_state.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace qb {

class AdLimits;
class ImageSlides;
class MediaLookup;
class MenuHandler;
class PlayCounting;
class PlayerSlides;
class ScreenLifecycle;
class SlideSequencer;
class SlideshowWatchdog;
class TransitionController;

// One slideshow screen: the owner of its playlist, its state and its parts — the sequencer, the
// image slides, the players, the watchdog and the screen's lifecycle (start, stand-by, disposal).
// The parts share the state and reach each other through the session. The session is "mounted"
// while its route is on the navigator and it has not been disposed; every asynchronous step
// re-checks that (and its slide change) after each await.
class SlideshowSession : public QObject {
    Q_OBJECT

public:
    // Steps that wait for the next drawn frame run after this long when no frame comes.
    static constexpr Duration kFrameFallback = std::chrono::seconds(2);

    SlideshowSession(const SlideshowServices& services, SlideshowConfig config, int routeId,
                     QObject* parent = nullptr);
    // Disposes the screen first.
    ~SlideshowSession() override;

    // The start steps of the screen; once.
    void start();
    // The disposal steps; once. Also done by the destructor.
    void dispose();

    bool mounted() const;
    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }
    int routeId() const { return m_routeId; }

    SlideshowState& state() { return m_state; }
    const SlideshowState& state() const { return m_state; }
    const SlideshowServices& services() const { return m_services; }
    Clock& clock() const { return m_services.clock; }
    // The server-corrected time.
    QDateTime appNow() const;
    // "yyyy-MM-dd HH:mm:ss.zzz", the form date-times take in log lines.
    static QString logTime(const QDateTime& time);

    // A screen update: the view redraws from the state.
    void update();
    // Runs step after the view has drawn its next frame (at the latest after kFrameFallback).
    void afterNextFrame(std::function<void()> step);
    // Called by the view after each drawn frame.
    void frameSwapped();
    // Asks the view to draw a frame now.
    void requestFrame();
    // Asks the view to give this screen the keyboard focus.
    void requestFocus();

    // For a step of the current slide change: stale once the session is gone or unmounted, the
    // screen is being replaced, or a newer slide change began.
    StaleGuard slideGuard() const;
    // For a step of the screen: stale once the session is gone or unmounted.
    StaleGuard screenGuard() const;

    TransitionController& transitionController() { return *m_transition; }
    SlideSequencer& sequencer() { return *m_sequencer; }
    ImageSlides& imageSlides() { return *m_images; }
    SlideshowWatchdog& watchdog() { return *m_watchdog; }
    ScreenLifecycle& screen() { return *m_screen; }
    MediaLookup& media() { return *m_media; }
    PlayerSlides& players() { return *m_players; }
    PlayCounting& counting() { return *m_counting; }
    MenuHandler& menu() { return *m_menu; }
    AdLimits& ads() { return *m_ads; }

    // The proof-of-play counting replaces the built-in one (advertisement limits only).
    void setPlayCounting(std::unique_ptr<PlayCounting> counting);

Q_SIGNALS:
    void changed();
    void focusRequested();
    void frameRequested();

private:
    void runFrameSteps();

    // Declared first, destroyed last: the parts below may still read them while they go.
    bool m_disposed = false;
    bool m_started = false;
    const SlideshowServices m_services;
    const int m_routeId;
    SlideshowState m_state;
    std::unique_ptr<TransitionController> m_transition;
    std::vector<std::function<void()>> m_frameSteps;
    ClockTimer m_frameFallback;

    std::unique_ptr<MediaLookup> m_media;
    std::unique_ptr<MenuHandler> m_menu;
    std::unique_ptr<AdLimits> m_ads;
    std::unique_ptr<PlayCounting> m_counting;
    std::unique_ptr<SlideSequencer> m_sequencer;
    std::unique_ptr<ImageSlides> m_images;
    std::unique_ptr<SlideshowWatchdog> m_watchdog;
    std::unique_ptr<ScreenLifecycle> m_screen;
    std::unique_ptr<PlayerSlides> m_players;
};

} // namespace qb
