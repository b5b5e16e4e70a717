#pragma once

#include "core/clock.h"
#include "slideshow/slide_kind.h"
#include "slideshow/slide_request.h"

#include <QCoroTask>

namespace qb {

// The handler of video and live slides: it owns their players. The sequencer decides which slide
// plays and when it ends; this part shows what it is asked to and answers how it went. Every call
// comes from the UI thread.
class PlayerSlides {
public:
    virtual ~PlayerSlides() = default;

    // At the start of every slide change: pause (do not release) every player.
    virtual void pauseAll() = 0;
    // Whether any video player exists (an image then comes in over it).
    virtual bool hasPlayer() const = 0;
    // An image replaces a video: the paused video stays visible until the transition ends.
    virtual void handOffVideo(Duration transition) = 0;
    // An image replaces something else: release the video players once the next frame is drawn.
    virtual void releaseVideosAfterFrame() = 0;

    // Prepares and starts the video; answers once its picture runs (Shown with the time it plays,
    // countPlay when that start is a play to count), or how it failed.
    virtual QCoro::Task<SlideOutcome> playVideo(SlideRequest request) = 0;
    // Shows the live stream; Shown once the slide's time may start running.
    virtual QCoro::Task<SlideOutcome> playLive(SlideRequest request) = 0;
    // The next slide is of `kind` (a video or live stream): load what its player needs ahead, so
    // that its start does not pay for it.
    virtual void prepareFor(SlideKind kind) { Q_UNUSED(kind); }

    // The display went off: release every player now.
    virtual void haltForStandby() = 0;
    // The screen ends: release every player.
    virtual void releaseAll() = 0;
};

} // namespace qb
