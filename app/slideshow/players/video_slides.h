#pragma once

#include "live_slides.h"
#include "owned_player.h"
#include "player_slides.h"
#include "video/video_player.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qb {

class BadMediaRecord;
class ScreenPower;
class ScreenScope;
class SlideStage;
class TransitionController;

// The handler of video slides: prepares a video with the player of this platform's kind (libmpv
// on desktops, Qt Multimedia elsewhere), shows it once its first picture is ready, lets it run for the slide's
// time (its own length + 1 s when the slide gives none) and hands it over to the next slide
// without a black frame:
// - to a video: the new picture replaces the old one in the next frame; the old player is
//   released after that frame (at the latest after 2 s);
// - to an image: the paused last picture stays under the incoming image until its transition
//   ends (at the latest transition + 1 s), then the player is released.
// A video that cannot be opened within 30 s is marked failed (its cached file deleted from the
// second failure on) and its slide ends after 5 s. A video or live slide whose address is not
// http or https (net/media_address.h) is refused before any player sees it: marked
// failed, and the next slide follows at once. In low-RAM mode the platform player is made
// only after every other decoder has been released.
//
// Live-stream slides are handed to its LiveSlides (candidates, failover, the live view); in low-RAM
// mode the video players are released before a live stream starts.
//
// Everything runs on the UI thread. Players are owned by the current and outgoing slots as
// OwnedPlayer: a player taken out of a slot is released exactly once, wherever it is dropped
// (after the next frame, after 2 s, or at once when no frames come), and deleted later.
class VideoSlides final : public PlayerSlides {
public:
    static constexpr Duration kOpenLimit = std::chrono::seconds(30);
    static constexpr Duration kDurationWait = std::chrono::seconds(5);
    static constexpr Duration kHandOffExtra = std::chrono::seconds(1);
    static constexpr Duration kFrameWaitLimit = std::chrono::milliseconds(500);
    static constexpr int kFailedSeconds = 5;
    static constexpr int kFallbackSeconds = 5;

    struct Parts {
        ScreenScope& scope;
        SlideStage& stage;
        TransitionController& transition;
        BadMediaRecord& badMedia;
        VideoPlayerFactory& players;
        PlayerKind kind;                      // libmpv on desktops, Qt Multimedia elsewhere
        std::function<bool()> lowRamMode;
        std::function<bool()> framesStopped;  // the application is in the background: no frames come
        ScreenPower& power;                   // live views stop while the display is off
        // Which live candidates this platform tries; empty = a desktop with the libmpv player, else
        // a device without Tizen, in low-RAM mode as lowRamMode says.
        std::function<LivePlatform()> livePlatform = {};
        // Whether the device is offline (HttpAccess::isDeviceOffline); empty: never.
        std::function<QCoro::Task<bool>()> isDeviceOffline = {};
    };

    explicit VideoSlides(Parts parts);
    ~VideoSlides() override;

    void pauseAll() override;
    bool hasPlayer() const override { return m_current != nullptr; }
    void handOffVideo(Duration transition) override;
    void releaseVideosAfterFrame() override;
    QCoro::Task<SlideOutcome> playVideo(SlideRequest request) override;
    QCoro::Task<SlideOutcome> playLive(SlideRequest request) override;
    void prepareFor(SlideKind kind) override;
    void haltForStandby() override;
    void releaseAll() override;

    // Releases the outgoing player before a new decoder is made: it leaves the view, the next
    // frame is awaited (at most 500 ms), then it is released.
    QCoro::Task<> disposeOutgoingNow();
    // Empties the outgoing slot; its player is released after the next frame.
    void flushOutgoingVideo();

    // Whether the video extension can be played ("mp4", "mov", "mkv", "m3u8").
    static bool isPlayableExtension(const QString& extension);

    const VideoPlayer* currentPlayer() const { return m_current.get(); }
    const VideoPlayer* outgoingPlayer() const { return m_outgoing.get(); }
    const LiveSlides& live() const { return m_live; }

private:
    enum class LiveStream { Stays, Goes };

    QCoro::Task<SlideOutcome> playWithMpv(SlideRequest request, QString source, bool local);
    QCoro::Task<SlideOutcome> playWithQtMultimedia(SlideRequest request, QString source, bool local);
    // Low-RAM mode keeps one decoder: the outgoing player goes (disposeOutgoingNow), then the
    // current one (and the live stream on screen when `live` says it goes) leaves the view, the
    // next frame is awaited (at most 500 ms) and it is released. False when another change took
    // over meanwhile.
    QCoro::Task<bool> freeDecoders(SlideRequest request, LiveStream live);
    LivePlatform livePlatform() const;
    QCoro::Task<> nextFrame(Duration limit);
    SlideOutcome openFailed(const SlideRequest& request, OwnedPlayer player, bool local, const QString& logPrefix,
                            const QString& error);
    // A slide whose address breaks the rule for media addresses: one log line, marked bad (the
    // live rule for a live stream), and the sequencer moves on to the next slide at once.
    SlideOutcome refuseAddress(const SlideRequest& request, bool live);
    void showPreparedVideo(OwnedPlayer player, const SlideRequest& request);
    void releaseAfterFrame(OwnedPlayer player);
    void leaveView(const VideoPlayer& player);

    Parts m_parts;
    OwnedPlayer m_current;
    OwnedPlayer m_outgoing;
    ClockTimer m_handOffTimer;
    QObject m_context; // ends the transition listeners with this handler
    LiveSlides m_live;
};

} // namespace qb
