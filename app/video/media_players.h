#pragma once

#include "mpv_options.h"
#include "video_player.h"

namespace qb {

class Clock;

// The production players: "mk" on libmpv, "exo" on Qt Multimedia. Whether the machine has an
// audio output and a video decoding device is asked once; without them the mk player runs with
// "ao=null" and "hwdec=no" (nothing is probed that cannot be there). At its end it waits
// for the mk players' render threads that are still shutting down.
class MediaPlayers final : public VideoPlayerFactory {
public:
    explicit MediaPlayers(Clock& clock);
    ~MediaPlayers() override;

    std::unique_ptr<VideoPlayer> makePlayer(PlayerKind kind) override;
    // mk: opens libmpv in the background (exo's libraries are linked in).
    void prepare(PlayerKind kind) override;
    // How the mk players are set up on this machine.
    const MpvSetup& mkSetup() const { return m_mk; }

private:
    Clock& m_clock;
    MpvSetup m_mk;
};

} // namespace qb
