#pragma once

#include "video/video_player.h"

#include <memory>

namespace qb {

// Lets go of a player the one safe way: its decoder is freed now (VideoPlayer::release), the
// object itself is deleted from the event loop, so never inside one of its own signals.
struct ReleaseThenDeleteLater {
    void operator()(VideoPlayer* player) const
    {
        player->release();
        player->deleteLater();
    }
};

// A player owned by a slide handler or a live view: wherever it is dropped (reset, moved over,
// its holder ending), it goes as ReleaseThenDeleteLater says, exactly once.
using OwnedPlayer = std::unique_ptr<VideoPlayer, ReleaseThenDeleteLater>;

inline OwnedPlayer ownPlayer(std::unique_ptr<VideoPlayer> player)
{
    return OwnedPlayer(player.release());
}

} // namespace qb
