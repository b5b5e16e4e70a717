/*
 * Plays a live stream through the libmpv player and restarts it when it stops moving. The reported
 * position is the sign of life: above zero it marks the attempt as playing, and each change sets
 * the time checkStall() measures from. m_stallCount is shared by the stall check and failed
 * restarts, so the waits grow over both.
 */
#include "mpv_live_view.h"

#include "core/print.h"

namespace qb {

namespace {

bool endsTheAttempt(const QString& message)
{
    // Matched in lower case anywhere in the text; a message without one of these phrases leaves
    // the attempt running.
    const QString text = message.toLower();
    for (const char* phrase : {"failed to open", "loading failed", "failed to recognize", "http error", "tls"}) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

} // namespace

MpvLiveView::MpvLiveView(Parts parts, QString url, int failAfter, QObject* parent)
    : LiveView(std::move(parts), std::move(url), failAfter, parent)
    , m_stallTimer(clock())
{
    m_lastMovedAtMs = nowMs();
}

Duration MpvLiveView::backoff(int stallCount)
{
    // Doubles from 5 s for each stall after the first: counts 1, 2 and 3 give 5, 10 and 20 s, up
    // to kMaxBackoff. The loop ends at the cap, so a high count cannot overflow.
    Duration delay = kRetryDelay;
    for (int i = 1; i < stallCount && delay < kMaxBackoff; ++i)
        delay *= 2;
    return std::min(delay, kMaxBackoff);
}

void MpvLiveView::onMounted()
{
    m_stallTimer.startPeriodic(kStallCheck, [this] { checkStall(); });
}

void MpvLiveView::startAttempt()
{
    // A new player gets the full time before it counts as frozen, whatever the last one did.
    m_lastMovedAtMs = nowMs();
    VideoPlayer& player = makePlayer(PlayerKind::Mpv);
    // Only compared with the current player, to turn down late signals of a replaced one.
    const VideoPlayer* mine = &player;
    connect(&player, &VideoPlayer::errorMessage, this, [this, mine](const QString& text) { onError(mine, text); });
    connect(&player, &VideoPlayer::failed, this, [this, mine](const QString& text) { onOpenFailed(mine, text); });
    connect(&player, &VideoPlayer::positionChanged, this, [this, mine](double s) { onPosition(mine, s); });
    setPicture(player.frames());
    armStartLimit();
    const HttpHeaders headers = liveHeaders(url(), attempts());
    appPrint(attemptLine(headers, /*withReferer=*/false));
    player.open(VideoSource{url(), false, headers,
                            {{QStringLiteral("live"), QStringLiteral("1")},
                             {QStringLiteral("demuxer"), QStringLiteral("hls")},
                             {QStringLiteral("cache"), QStringLiteral("no")}}});
}

void MpvLiveView::onPosition(const VideoPlayer* player, double seconds)
{
    if (!isCurrent(player))
        return;
    if (positionMoved(seconds))
        m_lastMovedAtMs = nowMs();
    if (!playing() && seconds > 0) {
        m_lastReadyAtMs = nowMs();
        markReady();
    }
}

void MpvLiveView::onError(const VideoPlayer* player, const QString& message)
{
    if (!isCurrent(player))
        return;
    appPrint(QStringLiteral("⚠️ Live stream error: ") + message);
    // Once the stream plays, errors are only logged; checkStall() notices if it really stops.
    if (playing())
        return;
    if (endsTheAttempt(message))
        startFailed(message);
}

void MpvLiveView::onOpenFailed(const VideoPlayer* player, const QString& error)
{
    // The player gave up on the source (it could not be made, opened, or has no picture): the
    // attempt ends now, whatever the words, instead of waiting out its time limit.
    if (isCurrent(player))
        startFailed(error);
}

void MpvLiveView::onAttemptFailed(bool hadPlayed)
{
    if (hadPlayed) {
        ++m_stallCount;
        scheduleRetry(backoff(m_stallCount));
    } else {
        scheduleRetry();
    }
}

void MpvLiveView::checkStall()
{
    if (disposed() || !playing() || !powerOn())
        return;
    const qint64 now = nowMs();
    if (m_stallCount > 0 && now - m_lastReadyAtMs > kStallReset.count())
        m_stallCount = 0;
    if (now - m_lastMovedAtMs <= kFrozenAfter.count())
        return;
    appPrint(QStringLiteral("🧊 Live stream frozen 20s — restarting player"));
    markFrozen();
    ++m_stallCount;
    // The first stall restarts at once, the second after 10 s unless the cap is lower.
    // markFrozen() above keeps the next check from counting the same freeze again.
    scheduleRetry(m_stallCount == 1 ? Duration::zero() : backoff(m_stallCount));
}

} // namespace qb
