/*
 * Keeps at most one current and one outgoing video, and moves players between these slots so that
 * a picture stays on screen while slides change. playVideo checks the address, the network and the
 * extension, then one of two paths opens the source and hands the ready player to
 * showPreparedVideo. Other slide changes can run during a wait, so the request's guard is asked
 * again before the slots or the stage are changed for that request. A player on the stage leaves
 * the video layer before its decoder is released.
 */
#include "video_slides.h"

#include "slideshow/bad_media_record.h"
#include "core/async_wait.h"
#include "core/completion.h"
#include "core/log_time.h"
#include "core/print.h"
#include "media/download_queue.h"
#include "net/media_address.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_stage.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"
#include "video/video_frames.h"

#include <QFileInfo>

#include <cmath>

namespace qb {

namespace {

// The Completion comes by value, so the coroutine's frame keeps its own handle on the state that
// the caller's callback completes, however long either of them lives.
QCoro::Task<> awaitDone(Completion<Done> done)
{
    co_await done.wait();
}

QCoro::Task<double> awaitSeconds(Completion<double> seconds)
{
    co_return co_await seconds.wait();
}

} // namespace

// The callbacks handed to m_live use m_parts and the two slots. m_live is declared last, so it is
// built after them and destroyed before them; keep that order. The initialisers read m_parts,
// since parts has already been moved from.
VideoSlides::VideoSlides(Parts parts)
    : m_parts(std::move(parts))
    , m_handOffTimer(m_parts.scope.clock())
    , m_live(LiveSlides::Parts{m_parts.scope, m_parts.stage, m_parts.transition, m_parts.badMedia, m_parts.players,
                               m_parts.power, [this] { return livePlatform(); }, m_parts.framesStopped, [this] {
                                   flushOutgoingVideo();
                                   releaseVideosAfterFrame();
                               }})
{
}

LivePlatform VideoSlides::livePlatform() const
{
    if (m_parts.livePlatform)
        return m_parts.livePlatform();
    LivePlatform platform;
    platform.desktop = m_parts.kind == PlayerKind::Mpv;
    platform.lowRam = m_parts.lowRamMode && m_parts.lowRamMode();
    return platform;
}

// The slots would release their players by themselves, but without leaveView; releaseAll first
// takes their frames off the stage.
VideoSlides::~VideoSlides()
{
    releaseAll();
}

bool VideoSlides::isPlayableExtension(const QString& extension)
{
    return extension == QLatin1String("mp4") || extension == QLatin1String("mov") || extension == QLatin1String("mkv")
        || extension == QLatin1String("m3u8");
}

void VideoSlides::pauseAll()
{
    if (m_current)
        m_current->pause();
    if (m_outgoing)
        m_outgoing->pause();
}

// Clears the layer only while it still shows this player's frames. If another video has taken the
// layer, its picture must stay.
void VideoSlides::leaveView(const VideoPlayer& player)
{
    if (m_parts.stage.snapshot().videoFrames == player.frames())
        m_parts.stage.setVideoLayer(nullptr);
}

// Takes ownership, so on each early return the player is released as the parameter ends. Otherwise
// the callback holds it through a shared pointer, because OwnedPlayer cannot be copied and a
// callback holding it directly could not be either.
void VideoSlides::releaseAfterFrame(OwnedPlayer player)
{
    if (!player)
        return;
    if (!m_parts.scope.mounted() || (m_parts.framesStopped && m_parts.framesStopped()))
        return; // no frame comes: released here
    // Whichever comes first: the next frame or the scope's 2-s fallback.
    auto held = std::make_shared<OwnedPlayer>(std::move(player));
    m_parts.scope.afterNextFrame([held] { held->reset(); });
    m_parts.scope.requestFrame();
}

void VideoSlides::releaseVideosAfterFrame()
{
    if (!m_current)
        return;
    leaveView(*m_current);
    // Moving the player out empties the slot at once, so a new player can be stored while the old
    // one still waits for its frame.
    releaseAfterFrame(std::move(m_current));
}

void VideoSlides::flushOutgoingVideo()
{
    m_handOffTimer.stop();
    if (!m_outgoing)
        return;
    leaveView(*m_outgoing);
    releaseAfterFrame(std::move(m_outgoing));
}

// There is one outgoing slot, so an earlier outgoing video is flushed first, even when there is no
// current one to hand off. The new one goes at the end of the transition or when the timer fires,
// whichever is first: a transition of 800 ms gives a limit of 1800 ms.
void VideoSlides::handOffVideo(Duration transition)
{
    flushOutgoingVideo();
    if (!m_current)
        return;
    m_outgoing = std::move(m_current);
    m_outgoing->pause();
    // The paused last picture stays in the video layer under the incoming image.
    m_parts.stage.setVideoLayer(m_outgoing->frames());
    // Used for comparison and never dereferenced, because the player may be gone when the signal
    // or the timer arrives. The callback acts only if the slot still holds this pointer.
    const VideoPlayer* mine = m_outgoing.get();
    auto release = [this, mine] {
        if (m_outgoing.get() == mine)
            flushOutgoingVideo();
    };
    QObject::connect(&m_parts.transition, &TransitionController::completed, &m_context, release,
                     Qt::SingleShotConnection);
    m_handOffTimer.start(transition + kHandOffExtra, release);
}

// The limit keeps a caller from hanging when no frame is drawn. Callers go on in the same way
// whether the frame came or the time ran out.
QCoro::Task<> VideoSlides::nextFrame(Duration limit)
{
    Completion<Done> drawn;
    m_parts.scope.afterNextFrame([drawn]() mutable { drawn.complete(Done{}); });
    m_parts.scope.requestFrame();
    co_await withTimeout(m_parts.scope.clock(), awaitDone(drawn), limit);
}

QCoro::Task<> VideoSlides::disposeOutgoingNow()
{
    if (!m_outgoing)
        co_return;
    m_handOffTimer.stop();
    if (!m_parts.scope.mounted()) {
        flushOutgoingVideo();
        co_return;
    }
    // Taken out of the slot before the wait: a flush or hand-off that runs meanwhile finds the
    // slot empty and cannot release this player a second time.
    OwnedPlayer leaving = std::move(m_outgoing);
    leaveView(*leaving);
    co_await nextFrame(kFrameWaitLimit);
    leaving.reset();
}

// With nothing to free it answers true without waiting for a frame. The guard is asked before the
// current slot is emptied, so a stale request does not take the player of the change that replaced
// it.
QCoro::Task<bool> VideoSlides::freeDecoders(SlideRequest request, LiveStream live)
{
    co_await disposeOutgoingNow();
    if (request.guard.isStale())
        co_return false;
    const bool liveGoes = live == LiveStream::Goes && m_parts.stage.snapshot().liveUrl.has_value();
    if (!m_current && !liveGoes)
        co_return true;
    OwnedPlayer current = std::move(m_current);
    if (current)
        leaveView(*current);
    if (liveGoes)
        m_parts.stage.clearLive();
    co_await nextFrame(kFrameWaitLimit);
    // Released before the guard is asked again: even a request that went stale during the wait
    // must free the player it took out.
    current.reset();
    co_return !request.guard.isStale();
}

// The player is released first, whatever the request's state. A superseded request then leaves the
// failure record alone. The fail count is read before markBadMedia, so it covers earlier failures
// only: 0 keeps the cached file, 1 or more deletes it. A video without an existing local file
// never asks for deletion.
SlideOutcome VideoSlides::openFailed(const SlideRequest& request, OwnedPlayer player, bool local,
                                     const QString& logPrefix, const QString& error)
{
    appPrint(logPrefix + error);
    player.reset();
    if (request.guard.isStale())
        return SlideOutcome::superseded();
    // A cached file is deleted only when the address had failed before: one bad start may be the
    // decoder's, a second one points at the file.
    const bool deleteFile = local && m_parts.badMedia.failCount(request.url) >= 1;
    m_parts.badMedia.markBadMedia(request.url, deleteFile);
    return SlideOutcome::shown(kFailedSeconds, /*countPlay=*/false);
}

// The old players leave their slots, but their release waits for the next frame, when frames come.
// The new picture is set without any wait in between, so the layer that leaveView has just cleared
// is filled again before the event loop runs.
void VideoSlides::showPreparedVideo(OwnedPlayer player, const SlideRequest& request)
{
    flushOutgoingVideo();
    releaseVideosAfterFrame();
    m_current = std::move(player);
    const bool leaving = m_parts.stage.showVideo(m_current->frames(), request.index, request.slide);
    if (leaving) {
        // The image on screen leaves with the video's transition, over the running video.
        TransitionController& transition = m_parts.transition;
        transition.setDuration(TransitionCatalogue::transitionDuration(transitionKeyOf(request.slide), request.seconds));
        transition.reset();
        transition.forward();
    }
}

SlideOutcome VideoSlides::refuseAddress(const SlideRequest& request, bool live)
{
    appPrint(QStringLiteral("🚫 Media address refused (only http and https are played): ") + request.url);
    m_parts.badMedia.markBadMedia(request.url, /*deleteFile=*/false, live);
    return SlideOutcome::failed(QStringLiteral("not an http or https address"));
}

QCoro::Task<SlideOutcome> VideoSlides::playVideo(SlideRequest request)
{
    // The one rule for every address a slide hands on, before anything else looks at it.
    const std::optional<QString> address = webMediaAddressText(request.url);
    if (!address)
        co_return refuseAddress(request, /*live=*/false);
    // Serves only the slides skipped below. With request.seconds at 0 a skipped slide lasts 5 s,
    // while a video that plays gets its time in the player's own path.
    const int fallback = request.seconds < 1 ? kFallbackSeconds : request.seconds;
    // Without a cached file the video comes from the network: not while the device is offline
    // (it may have gone so while the slide was looked up).
    if (!request.file && m_parts.isDeviceOffline) {
        const bool offline = co_await m_parts.isDeviceOffline();
        if (request.guard.isStale())
            co_return SlideOutcome::superseded();
        if (offline) {
            appPrint(QStringLiteral("⚠️ No cached video available and device is offline. Skipping..."));
            co_return SlideOutcome::shown(fallback, /*countPlay=*/false);
        }
    }
    const QString source = request.file.value_or(*address);
    // A cached file that has vanished gives local = false, yet source stays its path: opening then
    // fails, and no deletion is asked for.
    const bool local = request.file.has_value() && QFileInfo::exists(*request.file);
    const QString extension = DownloadQueue::urlExtension(source);
    if (!isPlayableExtension(extension)) {
        appPrint(QStringLiteral("⚠️ Unsupported video extension: ") + extension);
        co_return SlideOutcome::shown(fallback, /*countPlay=*/false);
    }
    if (m_parts.kind == PlayerKind::Mpv)
        co_return co_await playWithMpv(std::move(request), source, local);
    co_return co_await playWithQtMultimedia(std::move(request), source, local);
}

QCoro::Task<SlideOutcome> VideoSlides::playWithMpv(SlideRequest request, QString source, bool local)
{
    // A cached file is a path even when it has gone meanwhile (the player then says so).
    VideoSource what{source, request.file.has_value(), {{"Accept", "*/*"}, {"Connection", "keep-alive"}}, {}};
    // The address decides here, not the source, so the name of a cached file has no influence on
    // these options.
    if (DownloadQueue::urlExtension(request.url) == QLatin1String("m3u8"))
        what.options = {{QStringLiteral("live"), QStringLiteral("1")},
                        {QStringLiteral("demuxer"), QStringLiteral("hls")},
                        {QStringLiteral("cache"), QStringLiteral("no")}};
    Clock& clock = m_parts.scope.clock();
    const qint64 askedAtMs = clock.monotonicMs();
    OwnedPlayer player = ownPlayer(m_parts.players.makePlayer(PlayerKind::Mpv));
    player->open(what);
    // An empty text means that the video opened; any other text is the reason it did not.
    const QString error = co_await waitUntilOpened(clock, *player, kOpenLimit);
    if (!error.isEmpty())
        co_return openFailed(request, std::move(player), local, QStringLiteral("[Windows/Web] Error playing video: "),
                             error);
    if (request.guard.isStale())
        co_return SlideOutcome::superseded(); // the player goes with this frame
    VideoPlayer* shown = player.get();
    showPreparedVideo(std::move(player), request);
    appPrint(QStringLiteral("[Windows/Web] Player started playing: ") + source);
    // How long the slide waited for its first picture: what a viewer sees of a video's start.
    m_parts.scope.afterNextFrame([&clock, askedAtMs] {
        appPrint(QStringLiteral("⏱️ [mk] First picture on screen %1 ms after the video was asked for")
                     .arg(clock.monotonicMs() - askedAtMs));
    });

    int seconds = request.seconds;
    if (seconds < 1) {
        std::optional<double> length = shown->duration();
        if (!length || *length <= 0) {
            // The listener is bound to context, which ends with this block, so the connection goes
            // whether a length came or the wait ran out. The player is not touched after the wait,
            // since its slot may have been emptied by then.
            Completion<double> known;
            QObject context;
            QObject::connect(shown, &VideoPlayer::durationChanged, &context, [known](double s) mutable {
                if (s > 0)
                    known.complete(s);
            });
            length = co_await withTimeout(clock, awaitSeconds(known), kDurationWait);
            if (request.guard.isStale())
                co_return SlideOutcome::superseded();
        }
        // Rounded down plus one, so the slide does not end before the video: 12.4 s gives 13, and
        // so does exactly 12 s. Without a known length, seconds stays below 1 as the request gave
        // it.
        if (length && *length > 0)
            seconds = int(std::floor(*length)) + 1;
    }
    m_parts.badMedia.clearBadMedia(request.url);
    co_return SlideOutcome::shown(seconds, /*countPlay=*/true);
}

QCoro::Task<SlideOutcome> VideoSlides::playWithQtMultimedia(SlideRequest request, QString source, bool local)
{
    // The old decoders must be gone before makePlayer below, so this path gives up the seamless
    // change from the old picture to the new one.
    if (m_parts.lowRamMode && m_parts.lowRamMode()) {
        if (!co_await freeDecoders(request, LiveStream::Goes))
            co_return SlideOutcome::superseded();
    }
    Clock& clock = m_parts.scope.clock();
    OwnedPlayer player = ownPlayer(m_parts.players.makePlayer(PlayerKind::QtMultimedia));
    appPrint(QStringLiteral("⏱️ [Video] init start ") + logTime(clock.now()) + QStringLiteral(" local=")
             + (local ? QStringLiteral("true") : QStringLiteral("false")));
    const qint64 startedMs = clock.monotonicMs();
    player->open(VideoSource{source, request.file.has_value(), {}, {}});
    const QString error = co_await waitUntilOpened(clock, *player, kOpenLimit);
    if (!error.isEmpty())
        co_return openFailed(request, std::move(player), local, QStringLiteral("[Video] Error preparing video: "),
                             error);
    appPrint(QStringLiteral("⏱️ [Video] ready in ") + QString::number(clock.monotonicMs() - startedMs)
             + QStringLiteral(" ms"));
    if (request.guard.isStale())
        co_return SlideOutcome::superseded(); // the player goes with this frame
    showPreparedVideo(std::move(player), request);
    // Played through m_current, because showPreparedVideo has moved the player there and the local
    // pointer is empty.
    m_current->play();
    appPrint(QStringLiteral("[Video] Player started playing: ") + source);
    m_parts.scope.afterNextFrame([&clock] { appPrint(QStringLiteral("🖼️ ON SCREEN (video) ") + logTime(clock.now())); });
    // The video's own length is not asked for on this path: a slide without a time gets 10 s.
    const int seconds = request.seconds < 1 ? 10 : request.seconds;
    m_parts.badMedia.clearBadMedia(request.url);
    co_return SlideOutcome::shown(seconds, /*countPlay=*/true);
}

void VideoSlides::prepareFor(SlideKind kind)
{
    // A live stream plays through libmpv on desktops, whatever the videos use.
    const bool liveOnMk = kind == SlideKind::Live && livePlatform().desktop;
    m_parts.players.prepare(liveOnMk ? PlayerKind::Mpv : m_parts.kind);
}

QCoro::Task<SlideOutcome> VideoSlides::playLive(SlideRequest request)
{
    if (!webMediaAddress(request.url))
        co_return refuseAddress(request, /*live=*/true);
    const StageSnapshot& now = m_parts.stage.snapshot();
    // A stream that is already on screen and ready needs no new decoder, so nothing is freed for
    // it. Otherwise the videos go, while a live view still on screen is left for m_live to deal
    // with.
    const bool alreadyPlaying = now.liveUrl == request.url && now.liveReady;
    // Never two decoders in low-RAM mode: the videos go before a stream starts.
    if (!alreadyPlaying && m_parts.lowRamMode && m_parts.lowRamMode()) {
        if (!co_await freeDecoders(request, LiveStream::Stays))
            co_return SlideOutcome::superseded();
    }
    co_return co_await m_live.play(std::move(request));
}

void VideoSlides::haltForStandby()
{
    releaseAll();
}

// Waits for no frame, so it also works when none is drawn any more. The hand-off timer stops
// before the slots are emptied, and a repeated call finds both slots empty.
void VideoSlides::releaseAll()
{
    m_live.halt();
    m_handOffTimer.stop();
    if (m_current) {
        leaveView(*m_current);
        m_current.reset();
    }
    if (m_outgoing) {
        leaveView(*m_outgoing);
        m_outgoing.reset();
    }
}

} // namespace qb
