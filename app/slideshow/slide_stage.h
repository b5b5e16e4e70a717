#pragma once

#include "core/clock.h"
#include "slide_kind.h"
#include "slide_picture.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace qb {

class TransitionController;
class VideoFrames;

// Everything one slideshow screen shows, as a read-only value: the picture on screen and the one
// leaving it, the player layers, live readiness, the black, empty and expired states, the rotation.
struct StageSnapshot {
    // The playlist as far as the view needs it: whether it is empty, and its first record (the
    // page is about that slide until the first change has shown something).
    bool listEmpty = true;
    std::optional<nlohmann::ordered_json> firstSlide;

    int shownIndex = 0;                         // the slide really on screen
    std::optional<nlohmann::ordered_json> shownSlide;
    SlidePicture image;                         // the image slide on screen
    SlidePicture outImage;                      // the previous image while an image-to-image transition runs
    bool outgoingIsPlayer = false;              // an image comes in over a video or a playing live stream
    SlidePicture leavingImage;                  // the image leaving while a video or live stream comes in
    std::optional<QString> liveUrl;             // the live stream on the live view
    bool liveReady = false;
    std::shared_ptr<VideoFrames> liveFrames;    // the live view's pictures; none while it starts
                                                // a player or has none
    SlideKind blackSlideKind = SlideKind::None; // Video or Live while such a slide is shown as black
    std::shared_ptr<VideoFrames> videoFrames;   // the video layer: the playing video, or the paused one
                                                // under an incoming image; none = nothing
    int orientation = 0;                        // degrees in effect
    bool expired = false;
    QString expiryMessage;                      // from the menu configuration; empty when there is none
};

// The one owner of what a slideshow screen has on screen. The slide handlers, the screen's
// lifecycle and the playlist services change it only through these calls; the view's controller
// reads the snapshot after each `changed`.
class SlideStage : public QObject {
    Q_OBJECT

public:
    SlideStage(Clock& clock, TransitionController& transition, QObject* parent = nullptr);

    const StageSnapshot& snapshot() const { return m_now; }

    void setPlaylistFacts(bool empty, std::optional<nlohmann::ordered_json> firstSlide);

    // Before the first slide: the screen this one replaces left `picture` on view. It stays up,
    // fully drawn, until the first slide comes in over it (as the outgoing picture of an image, or
    // the leaving picture of a video or live stream), so a replacement never starts from black.
    // Nothing happens for an empty picture or once a slide has been shown.
    void startFrom(SlidePicture picture);
    // What this screen has on view as a still picture for a screen that replaces it: the image
    // slide, else the video layer's latest picture (a playing or paused video, a live stream);
    // empty when the screen is black.
    SlidePicture pictureOnView() const;

    // A picture comes on screen for slide `index`. A picture on screen before becomes the outgoing
    // one (at its zoomed scale when it was shown with "kenBurns"); overPlayer says the picture
    // comes in over a video or a playing live stream. A live stream that was ready stays on the
    // live view under the picture until its transition ends (at the latest `transition` + 1 s);
    // any other live stream goes at once.
    void showImage(SlidePicture picture, int index, std::optional<nlohmann::ordered_json> slide, bool overPlayer,
                   Duration transition);
    // A slide of `kind` (Video, Live) that cannot play is shown as black. The picture on screen,
    // if any, becomes the leaving picture; answers whether there is one.
    bool showBlack(SlideKind kind, int index, std::optional<nlohmann::ordered_json> slide);
    // A video slide comes on with the pictures of its player in the video layer; a live view goes.
    // The picture on screen, if any, becomes the leaving picture; answers whether there is one.
    bool showVideo(std::shared_ptr<VideoFrames> frames, int index, std::optional<nlohmann::ordered_json> slide);
    // What the video layer shows (none = nothing), without changing the slide on screen.
    void setVideoLayer(std::shared_ptr<VideoFrames> frames);
    // A live slide comes on with the stream at `url` on the live view (waiting until it is ready,
    // unless that stream is already playing). The picture on screen, if any, becomes the leaving
    // picture; answers whether there is one.
    bool showLive(const QString& url, int index, std::optional<nlohmann::ordered_json> slide);
    // A live stream starts on the live view, under what is on screen now; the slide on screen
    // stays until the stream plays.
    void beginLive(const QString& url);
    // The stream at `url` plays and becomes slide `index` on screen: the waiting ring goes. The
    // picture on screen, if any, becomes the leaving picture; answers whether there is one.
    bool markLiveReady(const QString& url, int index, std::optional<nlohmann::ordered_json> slide);
    // What the live view shows (none = black), while a live stream is on it.
    void setLiveLayer(std::shared_ptr<VideoFrames> frames);
    // Every player has been released: the live view is empty.
    void clearLive();
    // Stops waiting to take a live stream away.
    void cancelLiveDrop();

    void setOrientation(int degrees);
    void setExpired(bool expired, const QString& message);

Q_SIGNALS:
    void changed();

private:
    bool takeLeavingPicture();
    void dropLive(const QString& url);

    TransitionController& m_transition;
    StageSnapshot m_now;
    std::optional<QString> m_liveDropUrl;
    ClockTimer m_liveDropTimer;
};

} // namespace qb
