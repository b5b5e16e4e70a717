#pragma once

#include "slideshow/players/player_slides.h"

namespace qb {

class SlideStage;
class TransitionController;

// The video and live slides of a player without video and live-stream players: such a slide is
// shown as a black page for its time, with one log line saying its kind cannot play yet. The image
// it replaces leaves with the slide's transition, as it would over a starting video. Nothing is
// counted, since nothing was shown.
class NoPlayerSlides final : public PlayerSlides {
public:
    NoPlayerSlides(SlideStage& stage, TransitionController& transition)
        : m_stage(stage), m_transition(transition)
    {
    }

    void pauseAll() override {}
    bool hasPlayer() const override { return false; }
    void handOffVideo(Duration) override {}
    void releaseVideosAfterFrame() override {}
    QCoro::Task<SlideOutcome> playVideo(SlideRequest request) override;
    QCoro::Task<SlideOutcome> playLive(SlideRequest request) override;
    void haltForStandby() override {}
    void releaseAll() override {}

private:
    SlideOutcome showBlack(SlideKind kind, const SlideRequest& request);

    SlideStage& m_stage;
    TransitionController& m_transition;
};

} // namespace qb
