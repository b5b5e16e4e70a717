/*
 * Turns picture arrivals into two reports, the first picture and a stall. Arrivals renew a
 * timestamp, and a periodic timer compares its age with the limit. One report per stall goes out,
 * until another picture re-arms it.
 */
#include "picture_watch.h"

namespace qb {

PictureWatch::PictureWatch(Clock& clock, std::function<void()> firstPicture, std::function<void()> frozen)
    : m_clock(clock)
    , m_firstPicture(std::move(firstPicture))
    , m_frozen(std::move(frozen))
    , m_timer(clock)
{
}

void PictureWatch::pictureArrived()
{
    if (m_stopped)
        return;
    m_lastPictureMs = m_clock.monotonicMs();
    m_frozenReported = false;
    if (!m_seen) {
        m_seen = true;
        m_firstPicture();
    }
}

void PictureWatch::setPlaying(bool playing)
{
    if (playing && !m_playing)
        m_lastPictureMs = m_clock.monotonicMs(); // a stall counts from the moment it plays again
    m_playing = playing;
}

void PictureWatch::setFreezeLimit(Duration limit)
{
    m_limit = limit;
    if (limit <= Duration::zero() || m_stopped) {
        m_timer.stop();
        return;
    }
    // The age is looked at once a second, so a stall may be reported up to about a second after
    // the limit.
    m_timer.startPeriodic(std::chrono::seconds(1), [this] { check(); });
}

void PictureWatch::stop()
{
    m_stopped = true;
    m_timer.stop();
}

void PictureWatch::check()
{
    // A player still opening has no picture to measure from.
    if (!m_seen || !m_playing || m_stopped || m_frozenReported)
        return;
    if (m_clock.monotonicMs() - m_lastPictureMs >= m_limit.count()) {
        m_frozenReported = true;
        m_frozen();
    }
}

} // namespace qb
