#pragma once

#include "player_slides.h"

namespace qb {

class SlideshowSession;

// The video and live slides of a player without video and live-stream players: such a slide is
// shown as a black page for its time, with one log line saying its kind cannot play yet. The image
// it replaces leaves with the slide's transition, as it would over a starting video. Nothing is
// counted, since nothing was shown.
class BlackPlayerSlides final : public PlayerSlides {
public:
    explicit BlackPlayerSlides(SlideshowSession& session) : m_session(session) {}

    void pauseAll() override {}
    bool hasPlayer() const override { return false; }
    void handOffVideo(Duration) override {}
    void releaseVideosAfterFrame() override {}
    QCoro::Task<> playVideo(Request request, std::function<void()> onStarted) override;
    QCoro::Task<> playLive(Request request) override;
    void haltForStandby() override {}
    void releaseAll() override {}

private:
    void showBlack(const QString& kind, const Request& request);

    SlideshowSession& m_session;
};

} // namespace qb
