/*
 * Times the request for the next frame from the moment the last one began, and separately keeps
 * the statistics of a run. A frame's start has to be reported before frameShown can schedule
 * anything, and a record ignores frames after its end until begin resets it.
 */
#include "transitions/frame_pacing.h"

#include <algorithm>
#include <cmath>

namespace qb {

FramePacer::FramePacer(Clock& clock, std::function<void()> wanted)
    : m_clock(clock), m_wanted(std::move(wanted)), m_timer(clock)
{
}

void FramePacer::frameShown()
{
    if (!m_lastMs)
        return;
    // At the default period, a frame begun at 1000 ms is followed by a request at 1000 + 16 - 5 =
    // 1011 ms.
    const qint64 due = *m_lastMs + qint64(std::floor(m_periodMs)) - kUpdateLatencyMs;
    const qint64 wait = due - m_clock.monotonicMs();
    if (wait <= 0) {
        // Cancels a request still pending, so it cannot fire in addition to this immediate one.
        m_timer.stop();
        m_wanted();
        return;
    }
    m_timer.start(std::chrono::milliseconds(wait), [this] { m_wanted(); });
}

void FramePacer::stop()
{
    m_timer.stop();
    m_lastMs.reset();
}

void FrameRecord::begin(qint64 startMs)
{
    *this = FrameRecord();
    m_startMs = startMs;
    m_lastMs = startMs;
}

void FrameRecord::frame(qint64 atMs)
{
    if (m_ended)
        return;
    m_worstGapMs = std::max(m_worstGapMs, atMs - m_lastMs);
    // A timestamp earlier than the last mark never moves it back.
    m_lastMs = std::max(m_lastMs, atMs);
    ++m_frames;
}

void FrameRecord::end(qint64 atMs)
{
    if (m_ended)
        return;
    m_worstGapMs = std::max(m_worstGapMs, atMs - m_lastMs);
    m_endMs = std::max(m_lastMs, atMs);
    m_ended = true;
}

double FrameRecord::fps() const
{
    if (m_frames == 0)
        return 0.0;
    const qint64 span = spanMs();
    return span > 0 ? m_frames * 1000.0 / double(span) : 0.0;
}

QString FrameRecord::line(const QString& name) const
{
    return QStringLiteral("🎞️ Transition %1: %2 frames in %3 ms, %4 fps, worst gap %5 ms")
        .arg(name.isEmpty() ? QStringLiteral("(none)") : name)
        .arg(m_frames)
        .arg(spanMs())
        .arg(fps(), 0, 'f', 1)
        .arg(m_worstGapMs);
}

} // namespace qb
