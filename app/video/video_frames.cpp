/*
 * Keeps the newest picture of a player in one mutex-guarded slot, as an image or a texture.
 * Publishing raises a serial number, readers get that number with the picture, and the view
 * returns it through markPresented(). Comparing the two serials tells whether a picture was
 * replaced before it was drawn.
 */
#include "video_frames.h"

#include "gl_video_picture.h"
#include "gl_video_target.h"

#include <utility>

namespace qb {

std::shared_ptr<VideoFrames> VideoFrames::makeShared()
{
    return std::shared_ptr<VideoFrames>(new VideoFrames, [](VideoFrames* frames) { frames->deleteLater(); });
}

void VideoFrames::publish(QImage picture)
{
    std::shared_ptr<GlVideoPicture> dropped;
    {
        QMutexLocker lock(&m_mutex);
        // With serial 6 current and 5 last presented, picture 6 is being replaced unseen and is
        // counted. The very first publish replaces nothing.
        if (m_serial > m_lastPresented && m_serial > 0)
            ++m_counts.replacedUnseen;
        m_latest = std::move(picture);
        dropped = std::move(m_latestTexture);
        ++m_serial;
        ++m_counts.published;
    }
    // Emitted after unlocking: a directly connected receiver may call latest(), which takes the
    // same non-recursive mutex.
    Q_EMIT pictureReady();
}

void VideoFrames::publishTexture(std::shared_ptr<GlVideoPicture> picture)
{
    // The pictures replaced here go back to their renderer outside the lock.
    std::shared_ptr<GlVideoPicture> dropped;
    QImage droppedImage;
    {
        QMutexLocker lock(&m_mutex);
        if (m_serial > m_lastPresented && m_serial > 0)
            ++m_counts.replacedUnseen;
        dropped = std::exchange(m_latestTexture, std::move(picture));
        droppedImage = std::exchange(m_latest, QImage());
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

std::shared_ptr<GlVideoPicture> VideoFrames::latestTexture(quint64* serial) const
{
    QMutexLocker lock(&m_mutex);
    if (serial)
        *serial = m_serial;
    return m_latestTexture;
}

QImage VideoFrames::pictureCopy() const
{
    QImage image;
    std::shared_ptr<GlVideoPicture> texture;
    {
        // Both copies only share data, so the lock is held briefly.
        QMutexLocker lock(&m_mutex);
        image = m_latest;
        texture = m_latestTexture;
    }
    // Read outside the lock: the renderer publishes meanwhile, and the texture stays ours.
    return texture ? GlVideoTarget::readBack(*texture) : image;
}

bool VideoFrames::hasPicture() const
{
    QMutexLocker lock(&m_mutex);
    return m_serial > 0;
}

void VideoFrames::markPresented(quint64 serial)
{
    QMutexLocker lock(&m_mutex);
    // The scene may redraw one picture many times, for instance on a resize; its serial counts
    // once.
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
