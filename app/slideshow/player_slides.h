#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

namespace qb {

// What the slide sequencer needs from the video and live-stream players of a slideshow screen.
// The sequencer decides which slide plays; this part plays video and live slides and owns their
// players. Every call comes from the UI thread.
class PlayerSlides {
public:
    using Json = nlohmann::ordered_json;

    // One slide to play, as the sequencer's attempt found it.
    struct Request {
        Json slide;
        QString url;
        QString type;
        int seconds = 10;          // "data_timing" as read (0 and negative values included)
        quint64 generation = 0;    // the slide change this belongs to
        QDateTime startAt;         // server-corrected
        QDateTime endAt;
    };

    virtual ~PlayerSlides() = default;

    // At the start of every slide change: pause (do not release) every player.
    virtual void pauseAll() = 0;
    // Whether any video player exists (an image then comes in over it).
    virtual bool hasPlayer() const = 0;
    // An image replaces a video: the paused video stays visible until the transition ends.
    virtual void handOffVideo(Duration transition) = 0;
    // An image replaces something else: release the video players once the next frame is drawn.
    virtual void releaseVideosAfterFrame() = 0;

    // Prepares and starts the video. Calls onStarted the moment its picture starts, and ends the
    // slide through the sequencer's video end in every outcome.
    virtual QCoro::Task<> playVideo(Request request, std::function<void()> onStarted) = 0;
    // The live-stream branch of a slide change: shows the stream and arms the end of the slide
    // once it plays, or moves on when it does not.
    virtual QCoro::Task<> playLive(Request request) = 0;

    // The display went off: release every player now.
    virtual void haltForStandby() = 0;
    // The screen ends: release every player.
    virtual void releaseAll() = 0;
};

} // namespace qb
