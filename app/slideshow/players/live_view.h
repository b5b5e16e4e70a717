#pragma once

#include "core/clock.h"
#include "live_candidates.h"
#include "owned_player.h"
#include "video/video_player.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace qb {

class ScreenPower;
class ScreenScope;
class VideoFrames;

// One full-screen live view: it owns the player of one stream address, tries attempt after attempt
// (15 s each) with the request headers alternating between attempts, restarts the player when it
// fails, and stops while the display is off. The slideshow makes one view per candidate and hears
// only ready() (the stream plays; once per view) and failed() (it did not start within failAfter
// attempts; once per view, never after ready()).
//
// The view is "mounted" from start() until dispose(); after dispose() nothing it owns acts again,
// and its owner deletes it later (never inside one of its signals). A player is released at once
// (VideoPlayer::release is immediate), so a new player is made only after the old one is gone.
//
// Everything runs on the UI thread; all time goes through the Clock.
class LiveView : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kStartLimit = std::chrono::seconds(15);
    static constexpr Duration kRetryDelay = std::chrono::seconds(5);

    struct Parts {
        Clock& clock;
        VideoPlayerFactory& players;
        ScreenPower& power;
        ScreenScope& scope;                   // the frames of the screen's view
        std::function<bool()> framesStopped;  // the application is in the background: no frames come
    };

    LiveView(Parts parts, QString url, int failAfter, QObject* parent = nullptr);
    ~LiveView() override;

    const QString& url() const { return m_url; }
    int failAfter() const { return m_failAfter; }
    bool reportedReady() const { return m_reportedReady; }
    bool hasPlayer() const { return m_player != nullptr; }
    // What the live layer shows: the current player's pictures; none while restarting or off.
    std::shared_ptr<VideoFrames> picture() const { return m_picture; }

    // Mounts the view: it follows the display's power and starts when the display is on.
    void start();
    // Unmounts the view: timers stop, the player is released, nothing is reported any more.
    void dispose();

Q_SIGNALS:
    void ready();
    void failed();
    void pictureChanged();

protected:
    // Makes and opens the player of one attempt (attempts() failed ones before it). The base has
    // already set the attempt's state back: not playing, not failed.
    virtual void startAttempt() = 0;
    // The view was mounted.
    virtual void onMounted() {}
    // The view is being unmounted: timers of its own stop here.
    virtual void onDisposed() {}
    // Whether a zero-delay retry replaces a pending one (the media-player view) or not.
    virtual bool zeroDelayReplacesRetry() const = 0;
    // A failed start attempt; `hadPlayed` says the stream played before in this view.
    virtual void onAttemptFailed(bool hadPlayed) = 0;

    Clock& clock() const { return m_parts.clock; }
    qint64 nowMs() const { return m_parts.clock.monotonicMs(); }
    bool powerOn() const;
    bool disposed() const { return m_disposed; }
    // Whether the current attempt's stream plays (markReady() since the attempt began).
    bool playing() const { return m_playing; }
    // Failed attempts since the stream last played.
    int attempts() const { return m_attempts; }

    // Makes the player of an attempt and makes it current; its signals reach the handlers only
    // while it stays current.
    VideoPlayer& makePlayer(PlayerKind kind);
    bool isCurrent(const VideoPlayer* player) const { return !m_disposed && player && player == m_player.get(); }
    void setPicture(std::shared_ptr<VideoFrames> picture);
    void armStartLimit();
    // Ends the attempt as failed (once per attempt): counts it, reports failure when due.
    void startFailed(const QString& reason);
    // Whether the reported position differs from the last one; it becomes the last one.
    bool positionMoved(double seconds);
    // The stream plays: the start limit stops, the count starts again, ready() once per view (as
    // soon as the layer has the stream's picture to draw).
    void markReady();
    // The stream stopped moving: it counts as not playing until markReady() again.
    void markFrozen() { m_playing = false; }
    // Restarts the player after `delay` (nothing while unmounted or off, or while one is pending
    // unless the delay is zero and the view lets that replace it).
    void scheduleRetry(Duration delay = kRetryDelay);
    QString attemptLine(const HttpHeaders& headers, bool withReferer) const;

private:
    void beginAttempt();
    void restartPlayer();
    // Lets go of the player now, picture included.
    void releasePlayer();
    void onPower(bool on);
    void reportReadyOnceDrawable();

    Parts m_parts;
    const QString m_url;
    const int m_failAfter;
    OwnedPlayer m_player;
    ClockTimer m_retryTimer;
    ClockTimer m_startTimer;
    bool m_mounted = false;
    bool m_disposed = false;
    bool m_reportedReady = false;
    bool m_reportedFailed = false;
    bool m_failedThisAttempt = false;
    bool m_playing = false;
    int m_attempts = 0;
    double m_lastPosition = 0;
    std::shared_ptr<VideoFrames> m_picture;
    QMetaObject::Connection m_powerConnection;
    QMetaObject::Connection m_readyWait; // waiting for the first picture before reporting ready
};

// The owner of a live view: when it lets go, the view is disposed now (its player released) and
// deleted from the event loop, never inside one of its own signals.
struct DisposeThenDeleteLater {
    void operator()(LiveView* view) const
    {
        view->dispose();
        view->deleteLater();
    }
};
using OwnedLiveView = std::unique_ptr<LiveView, DisposeThenDeleteLater>;

} // namespace qb
