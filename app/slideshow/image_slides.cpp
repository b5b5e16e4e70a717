/*
 * Decodes a picture first and changes the screen only once it is there. show awaits
 * decodeSlideImage, records failure or success for the address, then replaces what is on stage,
 * tells the players what becomes of their video and runs the transition. precacheSlideImage shares
 * the decoding but leaves the stage and the failure record alone.
 */
#include "image_slides.h"

#include "bad_media_record.h"
#include "core/async_wait.h"
#include "core/log_time.h"
#include "core/print.h"
#include "slideshow/players/player_slides.h"
#include "screen_scope.h"
#include "pictures/slide_image_loader.h"
#include "slide_stage.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"

#include <exception>

namespace qb {

ImageSlides::ImageSlides(Parts parts)
    : m_parts(parts)
{
}

QCoro::Task<std::optional<QImage>> ImageSlides::decodeSlideImage(QString url, std::optional<QString> file,
                                                                 QString* errorOut)
{
    // With the screen gone the answer is none, with no log line and errorOut left untouched.
    if (!m_parts.scope.mounted())
        co_return std::nullopt;
    Clock& clock = m_parts.scope.clock();
    QString error;
    try {
        // An empty result falls through to the time limit's text, and an exception is turned into
        // text below, so callers see a failed load as none and need no try block.
        std::optional<QImage> image = co_await withTimeout(clock, m_parts.loader.load(url, file), kDecodeLimit);
        if (image)
            co_return image;
        error = QStringLiteral("no picture within 20 seconds: ") + url;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    appPrint(QStringLiteral("⚠️ Image precache failed: ") + error);
    if (errorOut)
        *errorOut = error;
    co_return std::nullopt;
}

QCoro::Task<bool> ImageSlides::precacheSlideImage(QString url, std::optional<QString> file)
{
    const std::optional<QImage> image = co_await decodeSlideImage(url, file);
    co_return image.has_value();
}

QCoro::Task<SlideOutcome> ImageSlides::show(SlideRequest request)
{
    QString error;
    const std::optional<QImage> decoded = co_await decodeSlideImage(request.url, request.file, &error);
    // The slideshow may have moved on during the decoding. Checking before anything is recorded
    // keeps a superseded slide from marking the address or touching the stage.
    if (request.guard.isStale())
        co_return SlideOutcome::superseded();

    BadMediaRecord& badMedia = m_parts.badMedia;
    if (!decoded) {
        badMedia.markBadMedia(request.url, /*deleteFile=*/true);
        co_return SlideOutcome::failed(error);
    }
    badMedia.clearBadMedia(request.url);

    // What the picture replaces.
    const StageSnapshot& before = m_parts.stage.snapshot();
    // before is bound by reference, so these answers are taken as plain values ahead of showImage,
    // which changes what is shown.
    const SlideKind previous = slideKindOf(before.shownSlide);
    const bool prevImage = previous == SlideKind::Image && before.image.isSet();
    const bool prevLiveReady = previous == SlideKind::Live && before.liveUrl && before.liveReady;
    // Any kind other than image and live counts as video here, but only while a player exists to
    // supply the old picture.
    const bool prevVideo = previous != SlideKind::Image && previous != SlideKind::Live && m_parts.players.hasPlayer();
    const bool sameImage = prevImage && before.image.url == request.url;

    const QString key = transitionKeyOf(request.slide);
    const Duration duration = TransitionCatalogue::transitionDuration(key, request.seconds);

    m_parts.stage.showImage(SlidePicture{request.url, request.file, *decoded, false}, request.index, request.slide,
                            prevVideo || prevLiveReady, duration);
    if (prevVideo)
        m_parts.players.handOffVideo(duration);
    else
        m_parts.players.releaseVideosAfterFrame();

    TransitionController& controller = m_parts.transition;
    controller.setDuration(duration);
    // Only the address is compared. kenBurns is the exception: it runs from the start again even
    // when the same picture follows itself.
    if (sameImage && key != QLatin1String("kenBurns")) {
        controller.setValue(1.0); // the same picture again: nothing to animate
    } else {
        controller.reset();
        controller.forward();
    }

    // The callback can run after this coroutine has finished, so it captures a pointer to the
    // clock and nothing from the coroutine's frame.
    Clock* clock = &m_parts.scope.clock();
    m_parts.scope.afterNextFrame([clock] {
        appPrint(QStringLiteral("🖼️ ON SCREEN (image) ") + logTime(clock->now()));
    });
    co_return SlideOutcome::shown(request.seconds, /*countPlay=*/true);
}

} // namespace qb
