#pragma once

#include "picture_watch.h"
#include "video_player.h"

#include <atomic>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace qb {

// The Qt Multimedia player ("exo" in the log): Qt Multimedia's QMediaPlayer with a QVideoSink whose pictures go to the
// player's VideoFrames, drawn by the view's VideoSurface in the scene graph. Request headers are
// not sent: this Qt Multimedia takes none. It opens only what openableSource() lets through (its
// backend, GStreamer's playbin on Debian 12's Qt 6.4, has no protocol limit Qt lets one set).
// The backend tells one failure several ways (an error, then the media's status): failed() comes
// once per player.
//
// Thread rules: the player lives on the UI thread. The sink may hand pictures over on the media
// backend's thread; they are converted there and published to VideoFrames, and the first picture
// is reported to the UI thread by a queued call.
class QtMediaPlayer final : public VideoPlayer {
    Q_OBJECT

public:
    explicit QtMediaPlayer(Clock& clock, QObject* parent = nullptr);
    ~QtMediaPlayer() override;

    PlayerKind kind() const override { return PlayerKind::QtMultimedia; }
    void open(const VideoSource& source) override;
    void play() override;
    void pause() override;
    std::optional<double> duration() const override;
    double position() const override;
    void setVolume(int percent) override;
    void setFreezeLimit(Duration limit) override;
    std::shared_ptr<VideoFrames> frames() const override { return m_frames; }
    void release() override;

private:
    // failed(), once per player and never after release().
    void fail(const QString& error);

    std::shared_ptr<VideoFrames> m_frames;
    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QAudioOutput* m_audio = nullptr;
    bool m_released = false;
    bool m_refused = false;
    bool m_failed = false;
    PictureWatch m_watch;
};

} // namespace qb
