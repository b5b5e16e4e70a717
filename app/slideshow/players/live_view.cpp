/*
 * Keeps one stream address playing, with a new player for each attempt. beginAttempt() clears the
 * attempt's state and calls the subclass's startAttempt(), which reports back through markReady()
 * or startFailed(); a failure goes to onAttemptFailed(), where the subclass can ask for a retry,
 * and scheduleRetry() comes round through restartPlayer(). m_disposed turns late callbacks away.
 * The display going off releases the player, and its coming on leads to a new attempt.
 */
#include "live_view.h"

#include "core/print.h"
#include "monitoring/screen_power.h"
#include "slideshow/screen_scope.h"
#include "video/video_frames.h"

#include <QPointer>

namespace qb {

LiveView::LiveView(Parts parts, QString url, int failAfter, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_url(std::move(url))
    , m_failAfter(failAfter)
    , m_retryTimer(m_parts.clock)
    , m_startTimer(m_parts.clock)
{
}

LiveView::~LiveView()
{
    // Does nothing when the owner has already disposed the view. Reached first from here,
    // onDisposed() would run the base version, as the subclass part is gone by then.
    dispose();
}

bool LiveView::powerOn() const
{
    return m_parts.power.on();
}

void LiveView::start()
{
    if (m_mounted || m_disposed)
        return;
    m_mounted = true;
    m_powerConnection = connect(&m_parts.power, &ScreenPower::onChanged, this, &LiveView::onPower);
    if (powerOn())
        beginAttempt();
    onMounted();
}

void LiveView::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    onDisposed();
    QObject::disconnect(m_powerConnection);
    m_retryTimer.stop();
    m_startTimer.stop();
    releasePlayer();
}

void LiveView::beginAttempt()
{
    m_playing = false;
    m_failedThisAttempt = false;
    startAttempt();
}

VideoPlayer& LiveView::makePlayer(PlayerKind kind)
{
    m_player = ownPlayer(m_parts.players.makePlayer(kind));
    return *m_player;
}

void LiveView::setPicture(std::shared_ptr<VideoFrames> picture)
{
    if (m_picture == picture)
        return;
    QObject::disconnect(m_readyWait);
    m_picture = std::move(picture);
    Q_EMIT pictureChanged();
}

void LiveView::armStartLimit()
{
    m_startTimer.start(kStartLimit, [this] { startFailed(QStringLiteral("timeout")); });
}

void LiveView::startFailed(const QString& reason)
{
    // The time limit and a player error can both end one attempt; the first one counts.
    if (m_disposed || m_failedThisAttempt)
        return;
    m_failedThisAttempt = true;
    appPrint(QStringLiteral("⚠️ Live stream did not start (") + reason + QStringLiteral("): ") + m_url);
    m_startTimer.stop();
    ++m_attempts;
    const bool hadPlayed = m_reportedReady;
    // With m_failAfter at 2 the first failure gives 1 and is only retried, the second gives 2 and
    // emits failed().
    if (!hadPlayed && m_attempts >= m_failAfter && !m_reportedFailed) {
        m_reportedFailed = true;
        Q_EMIT failed();
        // The listener may have replaced this view inside the signal; then no retry is planned.
        if (m_disposed)
            return;
    }
    onAttemptFailed(hadPlayed);
}

bool LiveView::positionMoved(double seconds)
{
    if (seconds == m_lastPosition)
        return false;
    m_lastPosition = seconds;
    return true;
}

void LiveView::markReady()
{
    m_playing = true;
    m_startTimer.stop();
    m_attempts = 0;
    if (!m_reportedReady)
        reportReadyOnceDrawable();
}

void LiveView::reportReadyOnceDrawable()
{
    // The slideshow uncovers the live layer on this report, so it waits until the layer has a
    // picture to draw: the position may move a frame or two before the first picture is out of
    // the renderer, and the layer would be black for them.
    auto report = [this] {
        QObject::disconnect(m_readyWait);
        if (m_disposed || !m_playing || m_reportedReady)
            return;
        m_reportedReady = true;
        Q_EMIT ready();
    };
    if (!m_picture) {
        report();
        return;
    }
    // Connected before the check below, so that a picture coming in between is not missed; a
    // second markReady() while waiting adds no second connection.
    if (!m_readyWait)
        m_readyWait = connect(m_picture.get(), &VideoFrames::pictureReady, this, report);
    if (m_picture->hasPicture())
        report();
}

void LiveView::scheduleRetry(Duration delay)
{
    // With the display off the request is dropped, not kept: onPower() schedules a new one when
    // the display comes on and there is no player.
    if (m_disposed || !m_mounted || !powerOn())
        return;
    if (m_retryTimer.isActive()) {
        if (delay > Duration::zero() || !zeroDelayReplacesRetry())
            return;
        m_retryTimer.stop();
    }
    m_retryTimer.start(delay, [this] { restartPlayer(); });
}

void LiveView::restartPlayer()
{
    if (m_disposed)
        return;
    // Held until the next frame (or, with no frames coming, until now), then released.
    auto old = std::make_shared<OwnedPlayer>(std::move(m_player));
    if (*old)
        QObject::disconnect(old->get(), nullptr, this, nullptr);
    setPicture(nullptr); // the picture goes before its player
    QPointer<LiveView> self(this);
    auto startAgain = [self, old] {
        old->reset(); // released before a new player is made
        // Much can change before the frame comes: the view may be disposed, the display off, or a
        // player made already after a quick off and on, in which case a second is not started.
        if (self && !self->m_disposed && !self->m_player && self->powerOn())
            self->beginAttempt();
    };
    const bool background = m_parts.framesStopped && m_parts.framesStopped();
    if (*old && !background && m_parts.scope.mounted()) {
        m_parts.scope.afterNextFrame(std::move(startAgain));
        m_parts.scope.requestFrame();
    } else {
        startAgain();
    }
}

void LiveView::releasePlayer()
{
    m_playing = false;
    // Out of m_player at once, so isCurrent() turns down its late signals; released at the end of
    // the function, after the picture.
    OwnedPlayer old = std::move(m_player);
    if (old)
        QObject::disconnect(old.get(), nullptr, this, nullptr);
    setPicture(nullptr); // the picture goes before its player
}

void LiveView::onPower(bool on)
{
    if (m_disposed)
        return;
    if (!on) {
        m_retryTimer.stop();
        m_startTimer.stop();
        releasePlayer();
        return;
    }
    if (!m_player)
        scheduleRetry(Duration::zero());
}

QString LiveView::attemptLine(const HttpHeaders& headers, bool withReferer) const
{
    QString referer;
    if (withReferer) {
        for (const auto& header : headers) {
            if (header.first == "Referer")
                referer = QStringLiteral(", Referer ") + QString::fromUtf8(header.second);
        }
    }
    // Counts from one: m_attempts holds the failed attempts, so after two failures the line says
    // 3.
    return QStringLiteral("📡 Live stream start (koshish ") + QString::number(m_attempts + 1) + referer
        + QStringLiteral("): ") + m_url;
}

} // namespace qb
