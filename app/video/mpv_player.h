#pragma once

#include "mpv_handles.h"
#include "mpv_options.h"
#include "picture_watch.h"
#include "video_player.h"

#include <QMutex>
#include <QPointer>

namespace qb {

class MpvRenderer;

// The libmpv player ("mk" in the log): one libmpv core with hardware decoding where the machine has it
// ("hwdec=auto-safe"), its pictures drawn by an MpvRenderer on a thread of its own into the
// player's VideoFrames, which the view's VideoSurface draws in the scene graph. The file is not
// looped: at its end the last picture stays ("keep-open"). The core opens paused and starts
// playing once its first picture is out (unless pause() came first), so that the decoder is
// ahead of the clock from the start. It opens only what openableSource() lets through, in the
// confined core mpvOptionsFor() sets up. Videos whose track asks to be shown turned (phone clips)
// come out upright, their size turned with them.
//
// The split and its thread rules:
// - MpvPlayer (this controller) lives on the UI thread: it makes the core, sets its options,
//   opens the source, reads libmpv's events (woken by mpv's wakeup callback through a queued call)
//   and turns them into the player's signals. It never waits for a picture.
// - MpvRenderer lives on its own thread and is the only caller of mpv_render_* for its context.
// - VideoSurface (the item) lives on the UI thread and draws the latest picture on the scene
//   graph's thread.
// The core is ended by the renderer's thread after its render context (release()), so the UI
// thread never waits for libmpv to shut down.
class MpvPlayer final : public VideoPlayer {
    Q_OBJECT

public:
    using Options = MpvSetup;

    MpvPlayer(Clock& clock, Options options, QObject* parent = nullptr);
    ~MpvPlayer() override;

    PlayerKind kind() const override { return PlayerKind::Mpv; }
    void open(const VideoSource& source) override;
    void play() override;
    void pause() override;
    std::optional<double> duration() const override { return m_duration; }
    double position() const override;
    void setVolume(int percent) override;
    void setFreezeLimit(Duration limit) override;
    std::shared_ptr<VideoFrames> frames() const override { return m_frames; }
    void release() override;

    // Pictures the core dropped or showed late (read once playback ran), for benchmarks.
    struct DropCounts {
        qint64 decoderDropped = 0;
        qint64 outputDropped = 0;
        qint64 delayed = 0;
    };
    DropCounts dropCounts() const;

private:
    // Shared with libmpv's wakeup callback, which may fire on any of mpv's threads until the core
    // has ended; target is cleared under the lock when the player goes.
    struct Wakeup {
        QMutex mutex;
        MpvPlayer* target = nullptr;
    };
    static void onWakeup(void* wakeup);

    void fail(const QString& error);
    void turnUprightWithAFilter();
    void updatePictureSize();
    void onFirstPicture();
    void setPaused(bool paused);
    void drainEvents();
    void handleEvent(const mpv_event& event);

    const Options m_options;
    std::shared_ptr<VideoFrames> m_frames;
    MpvHandle m_core;
    QPointer<MpvRenderer> m_renderer;
    Wakeup* m_wakeup = nullptr; // ends with the core (see release())
    std::optional<double> m_duration;
    qint64 m_width = 0;
    qint64 m_height = 0;
    qint64 m_rotation = 0;   // the core's own turn of the picture (video-params/rotate)
    bool m_software = false; // drawn with mpv's software render API
    bool m_released = false;
    bool m_refused = false;
    bool m_wantsToPlay = true;
    bool m_firstPictureSeen = false;
    PictureWatch m_watch;
};

} // namespace qb
