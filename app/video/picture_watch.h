#pragma once

#include "core/clock.h"

#include <functional>

namespace qb {

// Follows the pictures of one player on the UI thread: calls firstPicture once, when the first
// picture arrives, and frozen once per stall, when a playing player has brought no new picture for
// the freeze limit (zero = never).
class PictureWatch {
public:
    PictureWatch(Clock& clock, std::function<void()> firstPicture, std::function<void()> frozen);

    void pictureArrived();
    void setPlaying(bool playing);
    void setFreezeLimit(Duration limit);
    // Nothing is reported any more.
    void stop();

private:
    void check();

    Clock& m_clock;
    std::function<void()> m_firstPicture;
    std::function<void()> m_frozen;
    ClockTimer m_timer;
    Duration m_limit = Duration::zero();
    qint64 m_lastPictureMs = 0;
    bool m_seen = false;
    bool m_playing = true;
    bool m_frozenReported = false;
    bool m_stopped = false;
};

} // namespace qb
