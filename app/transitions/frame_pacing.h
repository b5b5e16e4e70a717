#pragma once

#include <QString>
#include <QtGlobal>

namespace qb {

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
