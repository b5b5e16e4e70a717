#include "image_slides.h"

#include "bad_media_record.h"
#include "core/async_wait.h"
#include "core/print.h"
#include "play_counting.h"
#include "player_slides.h"
#include "slide_image_loader.h"
#include "slide_sequencer.h"
#include "slideshow_session.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"

#include <exception>

namespace qb {

namespace {
const QString kKenBurns = QStringLiteral("kenBurns");
} // namespace

ImageSlides::ImageSlides(SlideshowSession& session)
    : m_session(session)
    , m_liveDropTimer(session.clock())
{
}

QCoro::Task<std::optional<QImage>> ImageSlides::decodeSlideImage(QString url, std::optional<QString> file)
{
    if (!m_session.mounted())
        co_return std::nullopt;
    Clock& clock = m_session.clock();
    SlideImageLoader& loader = m_session.services().images;
    QString error;
    try {
        std::optional<QImage> image = co_await withTimeout(clock, loader.load(url, file), kDecodeLimit);
        if (image)
            co_return image;
        error = QStringLiteral("no picture within 20 seconds: ") + url;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    appPrint(QStringLiteral("⚠️ Image precache failed: ") + error);
    co_return std::nullopt;
}

QCoro::Task<bool> ImageSlides::precacheSlideImage(QString url, std::optional<QString> file)
{
    const std::optional<QImage> image = co_await decodeSlideImage(url, file);
    co_return image.has_value();
}

QCoro::Task<ImageSlides::Outcome> ImageSlides::show(Attempt attempt, StaleGuard guard)
{
    const std::optional<QImage> decoded = co_await decodeSlideImage(attempt.url, attempt.file);
    if (guard.isStale())
        co_return Outcome::Stale;

    BadMediaRecord& badMedia = m_session.services().badMedia;
    if (!decoded) {
        badMedia.markBadMedia(attempt.url, /*deleteFile=*/true);
        co_return Outcome::Failed;
    }
    badMedia.clearBadMedia(attempt.url);

    SlideshowState& s = m_session.state();
    SlideSequencer& sequencer = m_session.sequencer();
    PlayerSlides& players = m_session.players();

    // What the picture replaces.
    const SlideKind previous = slideKindOf(s.shownSlide);
    const bool prevImage = previous == SlideKind::Image && s.image.isSet();
    const bool prevLiveReady = previous == SlideKind::Live && s.liveUrl && s.liveReady;
    const bool prevVideo = previous != SlideKind::Image && previous != SlideKind::Live && players.hasPlayer();
    const bool sameImage = prevImage && s.image.url == attempt.url;

    if (prevImage) {
        s.outImage = s.image;
        s.outImage.kenBurns = SlideSequencer::transitionKeyOf(*s.shownSlide) == kKenBurns;
    } else {
        s.outImage.clear();
    }
    const QString key = SlideSequencer::transitionKeyOf(attempt.slide);
    const Duration duration = TransitionCatalogue::transitionDuration(key, attempt.seconds);

    s.image = SlidePicture{attempt.url, attempt.file, *decoded, false};
    s.shownIndex = s.currentIndex;
    s.shownSlide = sequencer.slideAt(s.currentIndex);
    s.outgoingIsPlayer = prevVideo || prevLiveReady;
    s.leavingImage.clear();
    s.blackSlideKind.clear();
    std::optional<QString> droppedLive;
    if (prevLiveReady) {
        // The stream stays visible under the incoming picture until its transition ends.
        s.liveDropUrl = s.liveUrl;
        droppedLive = s.liveUrl;
    } else {
        s.liveUrl.reset();
        s.liveReady = false;
    }

    if (prevVideo)
        players.handOffVideo(duration);
    else
        players.releaseVideosAfterFrame();

    if (droppedLive) {
        const QString liveUrl = *droppedLive;
        m_liveDropTimer.stop();
        sequencer.whenTransitionDone([this, liveUrl] { dropLive(liveUrl); });
        m_liveDropTimer.start(duration + std::chrono::seconds(1), [this, liveUrl] { dropLive(liveUrl); });
    }

    const QDateTime playAt = m_session.appNow();
    m_session.counting().countAndTrack(attempt.slide, attempt.url, playAt, playAt.addSecs(attempt.seconds));

    TransitionController& controller = m_session.transitionController();
    controller.setDuration(duration);
    if (sameImage && key != kKenBurns) {
        controller.setValue(1.0); // the same picture again: nothing to animate
    } else {
        controller.reset();
        controller.forward();
    }
    m_session.update();

    Clock* clock = &m_session.clock();
    m_session.afterNextFrame([clock] {
        appPrint(QStringLiteral("🖼️ ON SCREEN (image) ") + SlideshowSession::logTime(clock->now()));
    });
    sequencer.preloadNextSlide();
    sequencer.markSlideProgress(attempt.seconds);
    sequencer.startTimer(attempt.seconds);
    co_return Outcome::Shown;
}

void ImageSlides::dropLive(const QString& url)
{
    m_liveDropTimer.stop();
    SlideshowState& s = m_session.state();
    if (s.liveDropUrl != url)
        return;
    s.liveDropUrl.reset();
    if (m_session.mounted() && s.liveUrl == url && slideKindOf(s.shownSlide) == SlideKind::Image) {
        s.liveUrl.reset();
        s.liveReady = false;
        m_session.update();
    }
}

void ImageSlides::cancelLiveDrop()
{
    m_liveDropTimer.stop();
}

} // namespace qb
