#pragma once

#include "live_view.h"

namespace qb {

// The live view on libmpv (candidate kind "mk").
//
// An attempt opens the stream with the live options and liveHeaders(url, attempt); it plays once
// the player reports a positive position. It fails after 15 s without that ("timeout"), or at once
// on an error whose words say the stream could not be opened ("failed to open", "loading failed",
// "failed to recognize", "http error", "tls"); other errors are only logged, and so is every
// error once the stream plays. A failed start is retried after 5 s, or, once the stream has
// played, after the back-off of its freezes.
//
// Freezes: every 5 s, while playing with the display on, a position that has not moved for more
// than 20 s restarts the player: at once for the first freeze, then after 10, 20, 40, 80 and at
// most 120 s. The count of freezes starts again once the stream has played for 60 s.
class MpvLiveView final : public LiveView {
    Q_OBJECT

public:
    static constexpr Duration kStallCheck = std::chrono::seconds(5);
    static constexpr Duration kFrozenAfter = std::chrono::seconds(20);
    static constexpr Duration kStallReset = std::chrono::seconds(60);
    static constexpr Duration kMaxBackoff = std::chrono::seconds(120);

    MpvLiveView(Parts parts, QString url, int failAfter, QObject* parent = nullptr);

    // The pause before a restart after `stallCount` freezes: 5 s doubled for each beyond the
    // first, at most 120 s.
    static Duration backoff(int stallCount);

    int stallCount() const { return m_stallCount; }

protected:
    void startAttempt() override;
    void onMounted() override;
    void onDisposed() override { m_stallTimer.stop(); }
    bool zeroDelayReplacesRetry() const override { return true; }
    void onAttemptFailed(bool hadPlayed) override;

private:
    void onPosition(const VideoPlayer* player, double seconds);
    void onError(const VideoPlayer* player, const QString& message);
    void onOpenFailed(const VideoPlayer* player, const QString& error);
    void checkStall();

    ClockTimer m_stallTimer;
    qint64 m_lastMovedAtMs = 0;
    qint64 m_lastReadyAtMs = 0;
    int m_stallCount = 0;
};

} // namespace qb
