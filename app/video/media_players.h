#pragma once

#include "mpv_options.h"
#include "video_player.h"

namespace qb {

class Clock;

// The production players: MpvPlayer on libmpv, QtMediaPlayer on Qt Multimedia. Whether the
// machine has an audio output and a video decoding device is asked once; without them the libmpv
// players run with "ao=null" and "hwdec=no" (nothing is probed that cannot be there). At its end
// it waits for the libmpv players' render threads that are still shutting down.
class MediaPlayers final : public VideoPlayerFactory {
public:
    explicit MediaPlayers(Clock& clock);
    ~MediaPlayers() override;

    std::unique_ptr<VideoPlayer> makePlayer(PlayerKind kind) override;
    // Mpv: opens libmpv in the background (Qt Multimedia's libraries are linked in).
    void prepare(PlayerKind kind) override;
    // How the libmpv players are set up on this machine.
    const MpvSetup& mpvSetup() const { return m_mpv; }

private:
    Clock& m_clock;
    MpvSetup m_mpv;
};

} // namespace qb
