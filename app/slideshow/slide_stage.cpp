/*
 * Keeps one snapshot of what the screen shows: the slide and its position, the incoming and
 * outgoing pictures, and the video and live layers. Methods that change several fields emit
 * changed() once at the end, so a listener does not see a half-made state. The outgoing picture
 * depends on the slide still recorded as shown, so it is taken before that record is replaced. A
 * ready live stream stays under an incoming image, with m_liveDropUrl naming it, until the
 * transition completes or a time limit passes; showing a video or a live slide calls that off.
 */
#include "slide_stage.h"

#include "transitions/transition_controller.h"
#include "video/video_frames.h"

namespace qb {

namespace {

// The picture on screen as it leaves: at its zoomed scale when it was shown with "kenBurns".
SlidePicture leaving(const StageSnapshot& now)
{
    SlidePicture picture = now.image;
    // Worked out from the slide still recorded as shown, so callers must use this before they
    // replace shownSlide.
    picture.kenBurns = now.shownSlide && transitionKeyOf(*now.shownSlide) == QLatin1String("kenBurns");
    return picture;
}

} // namespace

SlideStage::SlideStage(Clock& clock, TransitionController& transition, QObject* parent)
    : QObject(parent)
    , m_transition(transition)
    , m_liveDropTimer(clock)
{
}

void SlideStage::setPlaylistFacts(bool empty, std::optional<nlohmann::ordered_json> firstSlide)
{
    m_now.listEmpty = empty;
    m_now.firstSlide = std::move(firstSlide);
    Q_EMIT changed();
}

void SlideStage::startFrom(SlidePicture picture)
{
    // Accepted only while no slide is shown, so a late handover cannot cover a playlist slide.
    // isSet() also has to hold because the address is dereferenced below.
    if (!picture.isSet() || picture.image.isNull() || m_now.shownSlide)
        return;
    picture.kenBurns = false;
    // Taken as an image slide that belongs to no playlist position: the first change treats it as
    // any picture on screen.
    m_now.shownSlide = nlohmann::ordered_json{{"type", "image/handover"}, {"url", picture.url->toStdString()}};
    m_now.shownIndex = -1;
    // Moved last, after the address has been read from it for the slide record.
    m_now.image = std::move(picture);
    m_transition.setValue(1.0);
    Q_EMIT changed();
}

SlidePicture SlideStage::pictureOnView() const
{
    // An image slide with pixels comes first, otherwise the latest frame of the video layer is
    // copied; with neither, the result is an empty picture.
    if (slideKindOf(m_now.shownSlide) == SlideKind::Image && m_now.image.isSet() && !m_now.image.image.isNull()) {
        SlidePicture picture = m_now.image;
        picture.kenBurns = false;
        return picture;
    }
    if (m_now.videoFrames) {
        const QImage latest = m_now.videoFrames->pictureCopy();
        if (!latest.isNull()) {
            const QString url = m_now.shownSlide ? PlaylistRecords::url(*m_now.shownSlide) : QString();
            // The prefix keeps this key apart from the address of the media itself. Without a
            // shown slide the key is just "handover:".
            return SlidePicture{QStringLiteral("handover:") + url, std::nullopt, latest, false};
        }
    }
    return {};
}

void SlideStage::showImage(SlidePicture picture, int index, std::optional<nlohmann::ordered_json> slide,
                           bool overPlayer, Duration transition)
{
    // The previous state is read before the fields below are overwritten; the leaving picture and
    // the fate of the stream both depend on it.
    const SlideKind previous = slideKindOf(m_now.shownSlide);
    const bool prevImage = previous == SlideKind::Image && m_now.image.isSet();
    const bool prevLiveReady = previous == SlideKind::Live && m_now.liveUrl && m_now.liveReady;

    if (prevImage)
        m_now.outImage = leaving(m_now);
    else
        m_now.outImage.clear();
    m_now.image = std::move(picture);
    m_now.shownIndex = index;
    m_now.shownSlide = std::move(slide);
    m_now.outgoingIsPlayer = overPlayer;
    m_now.leavingImage.clear();
    m_now.blackSlideKind = SlideKind::None;
    if (prevLiveReady) {
        // The stream stays visible under the incoming picture until its transition ends.
        const QString liveUrl = *m_now.liveUrl;
        m_liveDropUrl = liveUrl;
        m_liveDropTimer.stop();
        // Two triggers end the stream: the completed transition, or a timer one second beyond its
        // length, 1.8 seconds for a transition of 800 ms. Whichever comes second finds
        // m_liveDropUrl cleared.
        QObject::connect(&m_transition, &TransitionController::completed, this, [this, liveUrl] { dropLive(liveUrl); },
                         Qt::SingleShotConnection);
        m_liveDropTimer.start(transition + std::chrono::seconds(1), [this, liveUrl] { dropLive(liveUrl); });
    } else {
        // A stream that was not ready has no picture to keep under the image, so it goes at once.
        m_now.liveUrl.reset();
        m_now.liveReady = false;
        m_now.liveFrames.reset();
    }
    Q_EMIT changed();
}

bool SlideStage::takeLeavingPicture()
{
    // Must run before shownSlide is replaced. The result tells the caller whether there is an
    // image to lead out, and an old leavingImage is cleared when there is none.
    const bool hasLeaving = slideKindOf(m_now.shownSlide) == SlideKind::Image && m_now.image.isSet();
    if (hasLeaving)
        m_now.leavingImage = leaving(m_now);
    else
        m_now.leavingImage.clear();
    return hasLeaving;
}

bool SlideStage::showBlack(SlideKind kind, int index, std::optional<nlohmann::ordered_json> slide)
{
    const bool hasLeaving = takeLeavingPicture();
    m_now.shownIndex = index;
    m_now.shownSlide = std::move(slide);
    m_now.blackSlideKind = kind;
    m_now.outgoingIsPlayer = false;
    // The live layer goes at once, while the video layer is left as it is.
    m_now.liveUrl.reset();
    m_now.liveReady = false;
    m_now.liveFrames.reset();
    Q_EMIT changed();
    return hasLeaving;
}

bool SlideStage::showVideo(std::shared_ptr<VideoFrames> frames, int index, std::optional<nlohmann::ordered_json> slide)
{
    const bool hasLeaving = takeLeavingPicture();
    m_now.shownIndex = index;
    m_now.shownSlide = std::move(slide);
    m_now.videoFrames = std::move(frames);
    m_now.blackSlideKind = SlideKind::None;
    m_now.outgoingIsPlayer = false;
    // A stream still waiting under an image is removed here, so its pending drop is called off
    // too.
    m_liveDropUrl.reset();
    m_liveDropTimer.stop();
    m_now.liveUrl.reset();
    m_now.liveReady = false;
    m_now.liveFrames.reset();
    Q_EMIT changed();
    return hasLeaving;
}

void SlideStage::setVideoLayer(std::shared_ptr<VideoFrames> frames)
{
    if (m_now.videoFrames == frames)
        return;
    m_now.videoFrames = std::move(frames);
    Q_EMIT changed();
}

bool SlideStage::showLive(const QString& url, int index, std::optional<nlohmann::ordered_json> slide)
{
    const bool hasLeaving = takeLeavingPicture();
    // Compared before liveUrl is overwritten. Only the same address that is already ready stays
    // ready; another one starts unready and loses the old frames.
    const bool alreadyPlaying = m_now.liveUrl == url && m_now.liveReady;
    m_liveDropUrl.reset(); // the stream is wanted again
    m_liveDropTimer.stop();
    m_now.shownIndex = index;
    m_now.shownSlide = std::move(slide);
    m_now.blackSlideKind = SlideKind::None;
    m_now.outgoingIsPlayer = false;
    if (m_now.liveUrl != url)
        m_now.liveFrames.reset();
    m_now.liveUrl = url;
    m_now.liveReady = alreadyPlaying;
    Q_EMIT changed();
    return hasLeaving;
}

void SlideStage::beginLive(const QString& url)
{
    m_liveDropUrl.reset(); // a stream kept under an image goes now
    m_liveDropTimer.stop();
    if (m_now.liveUrl != url)
        m_now.liveFrames.reset();
    // The shown slide is left alone, so the current picture stays recorded until markLiveReady
    // replaces it.
    m_now.liveUrl = url;
    m_now.liveReady = false;
    Q_EMIT changed();
}

bool SlideStage::markLiveReady(const QString& url, int index, std::optional<nlohmann::ordered_json> slide)
{
    // A report for another address or a repeated one changes nothing. False therefore means either
    // this or that no image was leaving.
    if (m_now.liveUrl != url || m_now.liveReady)
        return false;
    const bool hasLeaving = takeLeavingPicture();
    m_now.shownIndex = index;
    m_now.shownSlide = std::move(slide);
    m_now.blackSlideKind = SlideKind::None;
    m_now.outgoingIsPlayer = false;
    m_now.liveReady = true;
    Q_EMIT changed();
    return hasLeaving;
}

void SlideStage::setLiveLayer(std::shared_ptr<VideoFrames> frames)
{
    // Frames that arrive after the stream was cleared are let go, so they cannot bring its layer
    // back.
    if (!m_now.liveUrl)
        frames.reset();
    if (m_now.liveFrames == frames)
        return;
    m_now.liveFrames = std::move(frames);
    Q_EMIT changed();
}

void SlideStage::dropLive(const QString& url)
{
    m_liveDropTimer.stop();
    if (m_liveDropUrl != url)
        return;
    m_liveDropUrl.reset();
    // The layers are cleared only while an image is still shown; if the stream itself is on screen
    // again, it must stay.
    if (m_now.liveUrl == url && slideKindOf(m_now.shownSlide) == SlideKind::Image) {
        m_now.liveUrl.reset();
        m_now.liveReady = false;
        m_now.liveFrames.reset();
        Q_EMIT changed();
    }
}

void SlideStage::clearLive()
{
    cancelLiveDrop();
    // Without this, the end of a transition still under way would find the address and treat the
    // stream as due to go.
    m_liveDropUrl.reset();
    m_now.liveUrl.reset();
    m_now.liveReady = false;
    m_now.liveFrames.reset();
    Q_EMIT changed();
}

void SlideStage::cancelLiveDrop()
{
    // Stops only the time limit. m_liveDropUrl stays set, so a completed transition can still drop
    // the stream.
    m_liveDropTimer.stop();
}

void SlideStage::setOrientation(int degrees)
{
    m_now.orientation = degrees;
    Q_EMIT changed();
}

void SlideStage::setExpired(bool expired, const QString& message)
{
    m_now.expired = expired;
    m_now.expiryMessage = message;
    Q_EMIT changed();
}

} // namespace qb
