/*
 * Drives one QMediaPlayer through a single open() and translates its signals into those of
 * VideoPlayer. Decoded pictures go from the sink into VideoFrames, whose pictureReady() feeds the
 * picture watch, which in turn raises opened() and frozen(). Errors, bad media and a missing video
 * track meet in fail(), which lets one report through. release() ends all of this, and the
 * handlers test its flag before they emit.
 */
#include "qt_media_player.h"

#include "core/print.h"
#include "video_frames.h"

#include <QAudioOutput>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace qb {

QtMediaPlayer::QtMediaPlayer(Clock& clock, QObject* parent)
    : VideoPlayer(parent)
    , m_frames(VideoFrames::makeShared())
    , m_watch(clock, [this] { Q_EMIT opened(); }, [this] { Q_EMIT frozen(); })
{
    // Queued because publish() emits on the thread that delivers the picture, while the watch has
    // no lock and belongs to the UI thread.
    connect(m_frames.get(), &VideoFrames::pictureReady, this,
            [this] { m_watch.pictureArrived(); }, Qt::QueuedConnection);
}

QtMediaPlayer::~QtMediaPlayer()
{
    release();
}

void QtMediaPlayer::open(const VideoSource& source)
{
    if (m_player || m_released || m_refused)
        return;
    const std::optional<OpenableSource> openable = openableSource(source);
    if (!openable) {
        m_refused = true;
        appPrint(QStringLiteral("🚫 [exo] Source refused (neither an http(s) address nor a cached file): ")
                 + source.source);
        // Reported from the event loop, so that a caller that opens and then waits sees it.
        QMetaObject::invokeMethod(this, [this, text = source.source] {
            fail(QStringLiteral("source refused: ") + text);
        }, Qt::QueuedConnection);
        return;
    }
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        m_audio = new QAudioOutput(this);
        m_player->setAudioOutput(m_audio);
    }
    m_player->setVideoSink(m_sink);
    // Converted where the sink hands the picture over; only the latest is kept.
    std::shared_ptr<VideoFrames> frames = m_frames;
    // The lambda holds its own reference to the frames, so it does not need this player to
    // publish. It runs on the delivering thread, and deleting the sink disconnects it.
    connect(m_sink, &QVideoSink::videoFrameChanged, m_sink, [frames](const QVideoFrame& frame) {
        QVideoFrame copy(frame);
        QImage picture = copy.toImage();
        if (!picture.isNull())
            frames->publish(std::move(picture));
    }, Qt::DirectConnection);
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        if (!m_released)
            Q_EMIT positionChanged(double(ms) / 1000.0);
    });
    // Every non-empty error text goes out as errorMessage(), even after failed() has been sent.
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        if (!m_released && !text.isEmpty())
            Q_EMIT errorMessage(text);
        fail(text.isEmpty() ? QStringLiteral("the media could not be played") : text);
    });
    // Media without a video track would bring no picture, so opened() would not come either; it
    // counts as a failure.
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (m_released)
            return;
        if (status == QMediaPlayer::InvalidMedia)
            fail(QStringLiteral("invalid media"));
        else if (status == QMediaPlayer::EndOfMedia)
            Q_EMIT ended();
        else if (status == QMediaPlayer::LoadedMedia && !m_player->hasVideo())
            fail(QStringLiteral("no video track"));
    });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (!m_released && ms > 0)
            Q_EMIT durationChanged(double(ms) / 1000.0);
    });
    // fromLocalFile() keeps characters such as # or % in a path from being read as URL syntax; the
    // address is parsed strictly, without Qt's corrections.
    m_player->setSource(openable->local ? QUrl::fromLocalFile(openable->text)
                                        : QUrl(openable->text, QUrl::StrictMode));
    m_player->play();
}

void QtMediaPlayer::fail(const QString& error)
{
    // The backend tells one failure several ways (an error, then the media's status, again for
    // each element that gives up): the source failed once.
    if (m_released || m_failed)
        return;
    // Set before the signal, so a failure raised by a receiver is not reported again.
    m_failed = true;
    Q_EMIT failed(error);
}

void QtMediaPlayer::play()
{
    if (!m_player || m_released)
        return;
    m_watch.setPlaying(true);
    m_player->play();
}

void QtMediaPlayer::pause()
{
    if (!m_player || m_released)
        return;
    m_watch.setPlaying(false);
    m_player->pause();
}

std::optional<double> QtMediaPlayer::duration() const
{
    if (!m_player || m_player->duration() <= 0)
        return std::nullopt;
    return double(m_player->duration()) / 1000.0;
}

double QtMediaPlayer::position() const
{
    return m_player ? double(m_player->position()) / 1000.0 : 0.0;
}

void QtMediaPlayer::setVolume(int percent)
{
    // Percent becomes Qt's 0 to 1 range: 50 gives 0.5, and 150 is clamped to 1.0. Without an audio
    // output the call does nothing.
    if (m_audio)
        m_audio->setVolume(float(std::clamp(percent, 0, 100)) / 100.0f);
}

void QtMediaPlayer::setFreezeLimit(Duration limit)
{
    m_watch.setFreezeLimit(limit);
}

void QtMediaPlayer::release()
{
    if (m_released)
        return;
    // Set first, so that signals raised by the teardown below are dropped by the handlers.
    m_released = true;
    m_watch.stop();
    if (m_player) {
        m_player->stop();
        // The sink is detached before either object is deleted, so the player holds no pointer to
        // it when it goes.
        m_player->setVideoSink(nullptr);
        m_player->setSource(QUrl());
        delete m_player;
        m_player = nullptr;
    }
    delete m_sink;
    m_sink = nullptr;
    delete m_audio;
    m_audio = nullptr;
}

} // namespace qb
