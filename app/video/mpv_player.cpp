#include "mpv_player.h"

#include "core/print.h"
#include "mpv_renderer.h"
#include "video_frames.h"

#include <QThread>

namespace qb {

namespace {

enum Observed : uint64_t { kDuration = 1, kWidth, kHeight, kPosition, kRotation };
// The hook after a file is opened and before its decoders exist.
constexpr uint64_t kPreloadedHook = 100;

QString mpvError(int code)
{
    return QString::fromUtf8(mpv_error_string(code));
}

// The turn the first video track of the opened file asks for (clockwise degrees; 0 for none).
// Read before tracks are selected: the core takes the first video track by default.
int64_t firstVideoTrackRotation(mpv_handle* core)
{
    int64_t count = 0;
    if (mpv_get_property(core, "track-list/count", MPV_FORMAT_INT64, &count) < 0)
        return 0;
    for (int64_t i = 0; i < count; ++i) {
        const QByteArray track = "track-list/" + QByteArray::number(i) + '/';
        char* type = nullptr;
        if (mpv_get_property(core, track + "type", MPV_FORMAT_STRING, &type) < 0)
            continue;
        const bool video = type && qstrcmp(type, "video") == 0;
        mpv_free(type);
        int albumArt = 0;
        mpv_get_property(core, track + "albumart", MPV_FORMAT_FLAG, &albumArt);
        if (!video || albumArt)
            continue;
        int64_t rotation = 0;
        mpv_get_property(core, track + "demux-rotation", MPV_FORMAT_INT64, &rotation); // absent: none
        return rotation;
    }
    return 0;
}

} // namespace

MpvPlayer::MpvPlayer(Clock& clock, Options options, QObject* parent)
    : VideoPlayer(parent)
    , m_options(options)
    , m_frames(VideoFrames::makeShared())
    , m_watch(clock, [this] { onFirstPicture(); }, [this] { Q_EMIT frozen(); })
{
    connect(m_frames.get(), &VideoFrames::pictureReady, this,
            [this] { m_watch.pictureArrived(); }, Qt::QueuedConnection);
}

MpvPlayer::~MpvPlayer()
{
    release();
}

void MpvPlayer::fail(const QString& error)
{
    // Reported from the event loop, so that a caller that opens and then waits sees it.
    QMetaObject::invokeMethod(this, [this, error] {
        if (!m_released)
            Q_EMIT failed(error);
    }, Qt::QueuedConnection);
}

void MpvPlayer::open(const VideoSource& source)
{
    if (m_core || m_released || m_refused)
        return;
    const std::optional<OpenableSource> openable = openableSource(source);
    if (!openable) {
        m_refused = true;
        appPrint(QStringLiteral("🚫 [mk] Source refused (neither an http(s) address nor a cached file): ")
                 + source.source);
        fail(QStringLiteral("source refused: ") + source.source);
        return;
    }
    m_core = makeMpvCore();
    if (!m_core) {
        fail(QStringLiteral("libmpv could not make a player"));
        return;
    }
    mpv_handle* core = m_core.get();
    for (const auto& [name, value] : mpvOptionsFor(source, m_options)) {
        const int rc = mpv_set_option_string(core, name.constData(), value.constData());
        if (rc < 0)
            appPrint(QStringLiteral("⚠️ [mk] option ") + QString::fromUtf8(name) + QStringLiteral(" not taken: ")
                     + mpvError(rc));
    }

    int rc = mpv_initialize(core);
    if (rc < 0) {
        fail(QStringLiteral("libmpv could not start: ") + mpvError(rc));
        return;
    }
    // Warnings and errors come as events and become errorMessage() (a live view decides on them).
    mpv_request_log_messages(core, "warn");
    mpv_observe_property(core, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(core, kWidth, "dwidth", MPV_FORMAT_INT64);
    mpv_observe_property(core, kHeight, "dheight", MPV_FORMAT_INT64);
    mpv_observe_property(core, kRotation, "video-params/rotate", MPV_FORMAT_INT64);
    mpv_observe_property(core, kPosition, "time-pos", MPV_FORMAT_DOUBLE);

    // The renderer makes its render context on its own thread (an OpenGL one must be made where it
    // is used); the source is loaded once it exists, as libmpv's video output needs it.
    auto* renderer = new MpvRenderer(core, m_frames);
    m_renderer = renderer;
    connect(renderer, &MpvRenderer::ready, this, [this, path = openable->text.toUtf8()](const QString& error,
                                                                                        bool software) {
        if (m_released || !m_core)
            return;
        if (!error.isEmpty()) {
            fail(error);
            return;
        }
        // mpv's software render API cannot draw a turned picture (libmpv 0.35 aborts in
        // mp_image_crop): there the player turns it with a filter, chosen once the file is open
        // and before its decoder exists. The OpenGL render API turns it by itself, on the GPU
        // and with hardware-decoded pictures as they are (see updatePictureSize()).
        m_software = software;
        if (software)
            mpv_hook_add(m_core.get(), kPreloadedHook, "on_preloaded", 0);
        const char* command[] = {"loadfile", path.constData(), nullptr};
        const int loaded = mpv_command_async(m_core.get(), 0, command);
        if (loaded < 0)
            fail(QStringLiteral("libmpv could not open the source: ") + mpvError(loaded));
    }, Qt::QueuedConnection);
    renderer->start();

    m_wakeup = new Wakeup;
    m_wakeup->target = this;
    mpv_set_wakeup_callback(core, &MpvPlayer::onWakeup, m_wakeup);
}

void MpvPlayer::onWakeup(void* data)
{
    auto* wakeup = static_cast<Wakeup*>(data);
    QMutexLocker lock(&wakeup->mutex);
    if (wakeup->target)
        QMetaObject::invokeMethod(wakeup->target, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    while (m_core && !m_released) {
        const mpv_event* event = mpv_wait_event(m_core.get(), 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            return;
        handleEvent(*event);
    }
}

void MpvPlayer::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_FILE_LOADED: {
        int64_t videoTrack = 0;
        if (mpv_get_property(m_core.get(), "current-tracks/video/id", MPV_FORMAT_INT64, &videoTrack) < 0)
            fail(QStringLiteral("no video track"));
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end && end->reason == MPV_END_FILE_REASON_ERROR)
            fail(mpvError(end->error));
        else if (end && end->reason == MPV_END_FILE_REASON_EOF)
            Q_EMIT ended();
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        if (!property || !property->data)
            break;
        if (event.reply_userdata == kPosition && property->format == MPV_FORMAT_DOUBLE) {
            Q_EMIT positionChanged(*static_cast<const double*>(property->data));
        } else if (event.reply_userdata == kDuration && property->format == MPV_FORMAT_DOUBLE) {
            const double seconds = *static_cast<const double*>(property->data);
            if (seconds > 0 && m_duration != seconds) {
                m_duration = seconds;
                Q_EMIT durationChanged(seconds);
            }
        } else if (property->format == MPV_FORMAT_INT64) {
            const qint64 value = *static_cast<const int64_t*>(property->data);
            if (event.reply_userdata == kWidth)
                m_width = value;
            else if (event.reply_userdata == kHeight)
                m_height = value;
            else if (event.reply_userdata == kRotation)
                m_rotation = value;
            updatePictureSize();
        }
        break;
    }
    case MPV_EVENT_HOOK: {
        const auto* hook = static_cast<const mpv_event_hook*>(event.data);
        if (!hook)
            break;
        if (event.reply_userdata == kPreloadedHook)
            turnUprightWithAFilter();
        mpv_hook_continue(m_core.get(), hook->id);
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        if (message && message->log_level <= MPV_LOG_LEVEL_WARN && message->text
            && !isHardwareProbeNoise(QByteArray(message->prefix), QByteArray(message->text)))
            Q_EMIT errorMessage(QString::fromUtf8(message->text).trimmed());
        break;
    }
    case MPV_EVENT_NONE:
    default:
        break;
    }
}

void MpvPlayer::updatePictureSize()
{
    if (!m_renderer || m_width <= 0 || m_height <= 0)
        return;
    QSize size{int(m_width), int(m_height)};
    // The display size libmpv reports is the one before its own turn (after the filters): where
    // it turns the picture itself, a quarter turn draws it into a target of the turned size.
    if (!m_software && (m_rotation % 180 + 180) % 180 == 90)
        size.transpose();
    m_renderer->setVideoSize(size);
}

void MpvPlayer::turnUprightWithAFilter()
{
    mpv_handle* core = m_core.get();
    const int64_t rotation = firstVideoTrackRotation(core);
    if (rotation % 360 == 0)
        return;
    // The core's own turn stays off, so the renderer only ever sees upright pictures, whose size
    // (dwidth, dheight: after the filters) is the turned one.
    mpv_set_property_string(core, "video-rotate", "no");
    const QByteArray filter = mpvUprightFilter(int(rotation));
    if (!filter.isEmpty() && mpv_set_property_string(core, "vf", filter.constData()) < 0)
        appPrint(QStringLiteral("⚠️ [mk] The video could not be turned upright: ") + QString::fromUtf8(filter));
}

void MpvPlayer::onFirstPicture()
{
    // The core opens paused, so that its decoder is already ahead by a picture or two when the
    // clock starts: started at once, it runs late behind its first picture and drops pictures to
    // catch up.
    m_firstPictureSeen = true;
    if (m_wantsToPlay)
        setPaused(false);
    Q_EMIT opened();
}

void MpvPlayer::setPaused(bool paused)
{
    int flag = paused ? 1 : 0;
    mpv_set_property_async(m_core.get(), 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::play()
{
    if (!m_core || m_released)
        return;
    m_wantsToPlay = true;
    m_watch.setPlaying(true);
    if (m_firstPictureSeen)
        setPaused(false);
}

void MpvPlayer::pause()
{
    if (!m_core || m_released)
        return;
    m_wantsToPlay = false;
    m_watch.setPlaying(false);
    setPaused(true);
}

double MpvPlayer::position() const
{
    double seconds = 0;
    if (m_core && !m_released)
        mpv_get_property(m_core.get(), "time-pos", MPV_FORMAT_DOUBLE, &seconds);
    return seconds;
}

void MpvPlayer::setVolume(int percent)
{
    if (!m_core || m_released)
        return;
    double volume = std::clamp(percent, 0, 100);
    mpv_set_property_async(m_core.get(), 0, "volume", MPV_FORMAT_DOUBLE, &volume);
}

void MpvPlayer::setFreezeLimit(Duration limit)
{
    m_watch.setFreezeLimit(limit);
}

MpvPlayer::DropCounts MpvPlayer::dropCounts() const
{
    DropCounts counts;
    if (!m_core || m_released)
        return counts;
    int64_t value = 0;
    if (mpv_get_property(m_core.get(), "decoder-frame-drop-count", MPV_FORMAT_INT64, &value) >= 0)
        counts.decoderDropped = value;
    if (mpv_get_property(m_core.get(), "frame-drop-count", MPV_FORMAT_INT64, &value) >= 0)
        counts.outputDropped = value;
    if (mpv_get_property(m_core.get(), "vo-delayed-frame-count", MPV_FORMAT_INT64, &value) >= 0)
        counts.delayed = value;
    return counts;
}

void MpvPlayer::release()
{
    if (m_released)
        return;
    if (m_core && m_firstPictureSeen) {
        // One line per video that played: what a long run's log shows of its smoothness.
        const DropCounts drops = dropCounts();
        const VideoFrames::Counts counts = m_frames->counts();
        appPrint(QStringLiteral("🎞️ [mk] Video released: %1 pictures drawn, %2 replaced unseen, %3 dropped by the player "
                                "(%4 by the decoder), %5 late")
                     .arg(counts.presented)
                     .arg(counts.replacedUnseen)
                     .arg(drops.outputDropped)
                     .arg(drops.decoderDropped)
                     .arg(drops.delayed));
    }
    m_released = true;
    m_watch.stop();
    if (m_wakeup) {
        QMutexLocker lock(&m_wakeup->mutex);
        m_wakeup->target = nullptr;
    }
    if (m_core) {
        // No command may be queued for the core any more; the renderer's thread ends it.
        if (m_renderer) {
            m_renderer->shutdownWith(std::move(m_core));
        } else {
            m_core.reset();
        }
    }
    // The wakeup record outlives every callback once the core has ended; freed with the player's
    // last event.
    Wakeup* wakeup = m_wakeup;
    m_wakeup = nullptr;
    if (wakeup && m_renderer) {
        connect(m_renderer.data(), &QObject::destroyed, [wakeup] { delete wakeup; });
    } else {
        delete wakeup;
    }
}

} // namespace qb
