/*
 * Plays video and live slides as a black page on the stage and leaves their timing to the caller.
 * Both coroutines go through showBlack, which logs, changes the stage and returns an outcome with
 * the slide's seconds and no play to count.
 */
#include "no_player_slides.h"

#include "core/print.h"
#include "slideshow/slide_stage.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"

namespace qb {

namespace {
constexpr int kDefaultSeconds = 10;
} // namespace

SlideOutcome NoPlayerSlides::showBlack(SlideKind kind, const SlideRequest& request)
{
    const QString name = kind == SlideKind::Live ? QStringLiteral("live") : QStringLiteral("video");
    // For the log line only: 0 reads as 10 there, while the outcome carries the seconds as
    // received.
    const int shownSeconds = request.seconds < 1 ? kDefaultSeconds : request.seconds;
    appPrint(QStringLiteral("⬛ ") + name + QStringLiteral(" slides cannot play yet; showing black for ")
             + QString::number(shownSeconds) + QStringLiteral(" sec: ") + request.url);
    if (m_stage.showBlack(kind, request.index, request.slide)) {
        // The picture on screen leaves with this slide's transition.
        m_transition.setDuration(TransitionCatalogue::transitionDuration(transitionKeyOf(request.slide), request.seconds));
        // The duration is set first and the controller reset before it goes forward, so an earlier
        // transition's state does not carry into this one.
        m_transition.reset();
        m_transition.forward();
    }
    return SlideOutcome::shown(request.seconds, /*countPlay=*/false);
}

QCoro::Task<SlideOutcome> NoPlayerSlides::playVideo(SlideRequest request)
{
    co_return showBlack(SlideKind::Video, request);
}

QCoro::Task<SlideOutcome> NoPlayerSlides::playLive(SlideRequest request)
{
    co_return showBlack(SlideKind::Live, request);
}

} // namespace qb
