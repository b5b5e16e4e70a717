#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>

#include <memory>

namespace qb {

struct GlVideoPicture;

// The latest picture of one player, handed from the thread that decodes or renders it to the view
// that draws it. publish() and latest() may be called from any thread; pictureReady() is emitted
// by the publishing thread, so receivers on the UI thread get it queued. Counts what was published
// and what the view presented, so that pictures replaced before they were drawn can be told.
// A picture is either a QImage (software rendering, Qt Multimedia) or an OpenGL texture (GlVideoPicture,
// the libmpv player where Qt Quick draws with OpenGL); publishing one kind drops the other.
//
// Shared (std::shared_ptr) by its player, the player's renderer and the view; made by
// makeShared(), whose deleter hands the object to its own thread's event loop, so the last owner
// may let go from any thread.
class VideoFrames : public QObject, public std::enable_shared_from_this<VideoFrames> {
    Q_OBJECT

public:
    static std::shared_ptr<VideoFrames> makeShared();
    // The owners' pointer to this object; empty once the last owner let go.
    std::shared_ptr<VideoFrames> sharedFromThisOrNull() { return weak_from_this().lock(); }

    struct Counts {
        quint64 published = 0;
        quint64 presented = 0; // pictures the view took into a frame
        quint64 replacedUnseen = 0;
    };

    void publish(QImage picture);
    void publishTexture(std::shared_ptr<GlVideoPicture> picture);
    // The latest picture and its serial number (0 = none yet); a null image when the latest is a
    // texture.
    QImage latest(quint64* serial = nullptr) const;
    // The latest picture as an image whatever its kind: a texture is read back (waits for the GPU
    // on the calling thread, the UI thread; for one-off uses such as the picture a new screen
    // starts over). Null when there is none.
    QImage pictureCopy() const;
    // The latest picture when it is a texture (else null), and its serial number.
    std::shared_ptr<GlVideoPicture> latestTexture(quint64* serial = nullptr) const;
    bool hasPicture() const;
    // The view drew the picture with this serial number.
    void markPresented(quint64 serial);
    Counts counts() const;

Q_SIGNALS:
    void pictureReady();

private:
    VideoFrames() = default;

    mutable QMutex m_mutex;
    QImage m_latest;
    std::shared_ptr<GlVideoPicture> m_latestTexture;
    quint64 m_serial = 0;
    quint64 m_lastPresented = 0;
    Counts m_counts;
};

} // namespace qb
