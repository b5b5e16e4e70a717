#pragma once

#include "core/clock.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace qb {

// Asks for frames at the display's rate while something moves: once a frame was shown, the next
// is wanted one display refresh after that frame began (less the time a window takes to act on
// the request), or at once when that moment has passed. Nothing is asked for before the first
// frame, and nothing ticks once it is stopped.
class FramePacer {
public:
    // A window shows its next frame about this long after it is asked for one.
    static constexpr qint64 kUpdateLatencyMs = 5;

    FramePacer(Clock& clock, std::function<void()> wanted);

    void setPeriodMs(double ms) { m_periodMs = ms; }
    double periodMs() const { return m_periodMs; }
    // A frame began at `atMs`.
    void frameBegan(qint64 atMs) { m_lastMs = atMs; }
    // The frame was shown: the next one is wanted at the display's rate.
    void frameShown();
    // Nothing moves any more: no request is pending and none is made until the next frame begins.
    void stop();

private:
    Clock& m_clock;
    std::function<void()> m_wanted;
    ClockTimer m_timer;
    double m_periodMs = 1000.0 / 60.0;
    std::optional<qint64> m_lastMs;
};

// The frames one transition was drawn in: when it started and ended, how many frames and the
// longest wait between two of them (its start and its end count as marks too, so a late first
// frame, or frames that stopped before the end, show).
class FrameRecord {
public:
    void begin(qint64 startMs);
    void frame(qint64 atMs);
    void end(qint64 atMs);

    int frames() const { return m_frames; }
    // Frames per second over the run (to its end, or so far to its last frame); 0 without frames.
    double fps() const;
    qint64 worstGapMs() const { return m_worstGapMs; }
    qint64 lastFrameMs() const { return m_lastMs; }
    qint64 spanMs() const { return (m_ended ? m_endMs : m_lastMs) - m_startMs; }
    // "🎞️ Transition crossfade: 84 frames in 1401 ms, 60.0 fps, worst gap 18 ms"
    QString line(const QString& name) const;

private:
    qint64 m_startMs = 0;
    qint64 m_lastMs = 0;
    qint64 m_endMs = 0;
    qint64 m_worstGapMs = 0;
    int m_frames = 0;
    bool m_ended = false;
};

} // namespace qb
