/*
 * Runs each attempt on a new Exo player: opened leads to picture and playback, and a changed
 * position above 0 leads to markReady. Every handler first asks isCurrent, so a late signal from
 * an earlier attempt's player changes nothing.
 */
#include "live_stream_screen2.h"

#include "core/print.h"

namespace qb {

LiveStreamScreen2::LiveStreamScreen2(Parts parts, QString url, int failAfter, QObject* parent)
    : LiveView(std::move(parts), std::move(url), failAfter, parent)
{
}

void LiveStreamScreen2::startAttempt()
{
    m_playing = false;
    m_failedThisAttempt = false;
    // The attempt number alters the headers: odd attempts add Referer and Origin when the address
    // yields a site root.
    const HttpHeaders headers = liveHeaders(m_url, m_attempts);
    appPrint(attemptLine(headers, /*withReferer=*/true));
    VideoPlayer& player = makePlayer(PlayerKind::Exo);
    VideoPlayer* mine = &player;
    // The signals are connected before open, so that nothing the player reports while opening is
    // missed.
    connect(&player, &VideoPlayer::opened, this, [this, mine] { onOpened(mine); });
    connect(&player, &VideoPlayer::failed, this, [this, mine](const QString& description) {
        if (isCurrent(mine))
            startFailed(description);
    });
    connect(&player, &VideoPlayer::positionChanged, this, [this, mine](double s) { onPosition(mine, s); });
    armStartLimit();
    player.open(VideoSource{m_url, false, headers, {{QStringLiteral("live"), QStringLiteral("1")}}});
}

void LiveStreamScreen2::onOpened(VideoPlayer* player)
{
    if (!isCurrent(player))
        return;
    setPicture(player->frames());
    player->play();
}

void LiveStreamScreen2::onPosition(const VideoPlayer* player, double seconds)
{
    // A repeated position is no sign of playback. Position 0 followed by 0.4 calls markReady at
    // 0.4, not at 0.
    if (!isCurrent(player) || seconds == m_lastPosition)
        return;
    m_lastPosition = seconds;
    if (!m_playing && seconds > 0)
        markReady();
}

void LiveStreamScreen2::onAttemptFailed(bool)
{
    scheduleRetry();
}

} // namespace qb
