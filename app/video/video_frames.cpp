#include "video_frames.h"

namespace qb {

std::shared_ptr<VideoFrames> VideoFrames::makeShared()
{
    return std::shared_ptr<VideoFrames>(new VideoFrames, [](VideoFrames* frames) { frames->deleteLater(); });
}

void VideoFrames::publish(QImage picture)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_serial > m_lastPresented && m_serial > 0)
            ++m_counts.replacedUnseen;
        m_latest = std::move(picture);
        ++m_serial;
        ++m_counts.published;
    }
    Q_EMIT pictureReady();
}

QImage VideoFrames::latest(quint64* serial) const
{
    QMutexLocker lock(&m_mutex);
    if (serial)
        *serial = m_serial;
    return m_latest;
}

bool VideoFrames::hasPicture() const
{
    QMutexLocker lock(&m_mutex);
    return m_serial > 0;
}

void VideoFrames::markPresented(quint64 serial)
{
    QMutexLocker lock(&m_mutex);
    if (serial <= m_lastPresented)
        return;
    m_lastPresented = serial;
    ++m_counts.presented;
}

VideoFrames::Counts VideoFrames::counts() const
{
    QMutexLocker lock(&m_mutex);
    return m_counts;
}

} // namespace qb
