#pragma once

#include "live_view.h"

namespace qb {

// The live view on the platform player (Qt Multimedia, candidate kind "exo"); Tizen uses the
// same view.
//
// An attempt makes a player for the address with liveHeaders(url, attempt), waits until it is
// initialised (its first picture is ready), then shows its picture and plays it. Any error the
// player reports ends the attempt; so does the 15-s limit. A failed attempt is retried after 5 s.
//
// How it knows that the stream plays: the player's position moves to a new positive value. That
// stops the 15-s limit, starts the count of failed attempts again and reports ready() once per
// view, so that the slideshow can start the slide's time instead of abandoning a stream that
// plays. The view has no freeze check of its own: an error restarts it.
class PlatformLiveView final : public LiveView {
    Q_OBJECT

public:
    PlatformLiveView(Parts parts, QString url, int failAfter, QObject* parent = nullptr);

protected:
    void startAttempt() override;
    bool zeroDelayReplacesRetry() const override { return false; }
    void onAttemptFailed(bool hadPlayed) override;

private:
    void onOpened(VideoPlayer* player);
    void onPosition(const VideoPlayer* player, double seconds);
};

} // namespace qb
