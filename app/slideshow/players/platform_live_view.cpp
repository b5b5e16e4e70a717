/*
 * Plays a live stream on the Qt Multimedia player. Each attempt makes a player and connects its
 * signals before opening it, so nothing reported during open is missed. Opening shows the picture
 * and starts playback, but the view becomes ready later, at the first moved position above zero.
 */
#include "platform_live_view.h"

#include "core/print.h"

namespace qb {

PlatformLiveView::PlatformLiveView(Parts parts, QString url, int failAfter, QObject* parent)
    : LiveView(std::move(parts), std::move(url), failAfter, parent)
{
}

void PlatformLiveView::startAttempt()
{
    const HttpHeaders headers = liveHeaders(url(), attempts());
    appPrint(attemptLine(headers, /*withReferer=*/true));
    VideoPlayer& player = makePlayer(PlayerKind::QtMultimedia);
    VideoPlayer* mine = &player;
    connect(&player, &VideoPlayer::opened, this, [this, mine] { onOpened(mine); });
    // The error counts only while this player is the current one, so a late report from an earlier
    // attempt cannot end the one now running.
    connect(&player, &VideoPlayer::failed, this, [this, mine](const QString& description) {
        if (isCurrent(mine))
            startFailed(description);
    });
    connect(&player, &VideoPlayer::positionChanged, this, [this, mine](double s) { onPosition(mine, s); });
    armStartLimit();
    player.open(VideoSource{url(), false, headers, {{QStringLiteral("live"), QStringLiteral("1")}}});
}

void PlatformLiveView::onOpened(VideoPlayer* player)
{
    if (!isCurrent(player))
        return;
    setPicture(player->frames());
    player->play();
}

void PlatformLiveView::onPosition(const VideoPlayer* player, double seconds)
{
    if (!isCurrent(player) || !positionMoved(seconds))
        return;
    if (!playing() && seconds > 0)
        markReady();
}

void PlatformLiveView::onAttemptFailed(bool)
{
    scheduleRetry();
}

} // namespace qb
