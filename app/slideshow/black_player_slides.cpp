/*
 * Stands in for video and live playback by writing a black page into the session's state and
 * letting the sequencer time it. playVideo arms the video end with the request's generation, while
 * playLive starts the plain slide timer. The onStarted callback is not called, as no picture
 * starts.
 */
#include "black_player_slides.h"

#include "core/print.h"
#include "slide_sequencer.h"
#include "slideshow_session.h"

namespace qb {

void BlackPlayerSlides::showBlack(const QString& kind, const Request& request)
{
    SlideshowState& s = m_session.state();
    SlideSequencer& sequencer = m_session.sequencer();
    // Used for the log line only; the sequencer receives request.seconds as it came, 0 and
    // negative values included.
    const int shownSeconds = request.seconds < 1 ? SlideSequencer::kDefaultSeconds : request.seconds;
    appPrint(QStringLiteral("⬛ ") + kind + QStringLiteral(" slides cannot play yet; showing black for ")
             + QString::number(shownSeconds) + QStringLiteral(" sec: ") + request.url);
    const bool leaving = sequencer.takeOutImage();
    s.shownIndex = s.currentIndex;
    s.shownSlide = sequencer.slideAt(s.currentIndex);
    s.blackSlideKind = kind;
    s.outgoingIsPlayer = false;
    s.liveUrl.reset();
    s.liveReady = false;
    // Without an image to take out there is nothing to animate, and the black page simply appears
    // with the update.
    if (leaving)
        sequencer.startOutAnimation(request.slide, request.seconds);
    m_session.update();
}

QCoro::Task<> BlackPlayerSlides::playVideo(Request request, std::function<void()>)
{
    showBlack(QStringLiteral("video"), request);
    m_session.sequencer().markSlideProgress(request.seconds);
    m_session.sequencer().scheduleVideoEnd(request.seconds, request.generation);
    co_return;
}

QCoro::Task<> BlackPlayerSlides::playLive(Request request)
{
    showBlack(QStringLiteral("live"), request);
    m_session.sequencer().markSlideProgress(request.seconds);
    m_session.sequencer().startTimer(request.seconds);
    co_return;
}

} // namespace qb
