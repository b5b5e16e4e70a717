#include "transitions/frame_pacing.h"

#include <algorithm>

namespace qb {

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
