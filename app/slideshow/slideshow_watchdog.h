#pragma once

#include "core/clock.h"

#include <QObject>

#include <optional>

namespace qb {

class AppRestarter;
class Navigator;
class ScreenScope;
class MemoryAndInput;
class SlideSequencer;

// Every 20 seconds: closes a menu or dialog left open above the slideshow without input for five
// minutes, and moves a slideshow on that has made no progress for its allowed time plus 90
// seconds, marking the slide it was stuck on as failed. Three such strikes, each within 900
// seconds of the previous one, restart the application. `struck` tells of each strike.
class SlideshowWatchdog : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kTick = std::chrono::seconds(20);
    static constexpr Duration kForgottenOverlay = std::chrono::seconds(300);
    static constexpr Duration kStrikeMemory = std::chrono::seconds(900);
    static constexpr Duration kGrace = std::chrono::seconds(90);
    static constexpr int kStrikesBeforeRestart = 2; // the restart comes with the strike after these

    struct Parts {
        ScreenScope& scope;
        Navigator& navigator;
        MemoryAndInput& shell;
        AppRestarter& restarter;
        SlideSequencer& sequencer;
    };

    explicit SlideshowWatchdog(Parts parts);

    // (Re)starts the ticks with a fresh progress mark.
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    int strikes() const { return m_strikes; }

    void tick();

Q_SIGNALS:
    // The slideshow was found stuck for `stuckSeconds`: strike number `strike` (1 to 3).
    void struck(int strike, int stuckSeconds);

private:
    Parts m_parts;
    ClockTimer m_timer;
    int m_strikes = 0;
    std::optional<qint64> m_lastStrikeAtMs; // monotonic
};

} // namespace qb
