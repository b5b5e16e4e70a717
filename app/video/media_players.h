#pragma once

#include "video_player.h"

namespace qb {

class Clock;

// The production players: "mk" on libmpv, "exo" on Qt Multimedia. Whether the machine has an
// audio output is asked once; without one the mk player runs with "ao=null". At its end it waits
// for the mk players' render threads that are still shutting down.
class MediaPlayers final : public VideoPlayerFactory {
public:
    explicit MediaPlayers(Clock& clock);
    ~MediaPlayers() override;

    std::unique_ptr<VideoPlayer> makePlayer(PlayerKind kind) override;

private:
    Clock& m_clock;
    bool m_audio;
};

} // namespace qb
