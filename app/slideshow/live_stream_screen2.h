#pragma once

#include "live_view.h"

namespace qb {

// The live view on the platform player ("exo"); on Tizen the same view is used as
// LiveStreamScreenTizen.
//
// An attempt makes a player for the address with liveHeaders(url, attempt), waits until it is
// initialised (its first picture is ready), then shows its picture and plays it. Any error the
// player reports ends the attempt; so does the 15-s limit. A failed attempt is retried after 5 s.
//
// How it knows that the stream plays: the player's position moves to a new positive value. That
// stops the 15-s limit, starts the count of failed attempts again and reports ready() once per
// view, so that the slideshow can start the slide's time instead of abandoning a stream that
// plays. The view has no freeze check of its own: an error restarts it.
class LiveStreamScreen2 : public LiveView {
    Q_OBJECT

public:
    LiveStreamScreen2(Parts parts, QString url, int failAfter, QObject* parent = nullptr);

protected:
    void startAttempt() override;
    bool zeroDelayReplacesRetry() const override { return false; }
    void onAttemptFailed(bool hadPlayed) override;

private:
    void onOpened(VideoPlayer* player);
    void onPosition(const VideoPlayer* player, double seconds);
};

// The platform-player view of Tizen: the same view.
class LiveStreamScreenTizen final : public LiveStreamScreen2 {
    Q_OBJECT

public:
    using LiveStreamScreen2::LiveStreamScreen2;
};

} // namespace qb
