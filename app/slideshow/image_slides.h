#pragma once

#include "core/clock.h"
#include "slide_request.h"

#include <QCoroTask>
#include <QImage>
#include <QString>

#include <optional>

namespace qb {

class BadMediaRecord;
class PlayerSlides;
class ScreenScope;
class SlideImageLoader;
class SlideStage;
class TransitionController;

// The handler of image slides: decodes a picture before it is shown (so the change itself needs
// no network and no decoding time), then puts it on the stage with its transition over whatever
// it replaces. A picture that cannot be had is marked failed (its cached file deleted). It never
// ends a slide itself: the sequencer does that with the outcome.
class ImageSlides {
public:
    // A picture that takes longer than this to fetch and decode counts as failed.
    static constexpr Duration kDecodeLimit = std::chrono::seconds(20);

    struct Parts {
        ScreenScope& scope;
        SlideImageLoader& loader;
        BadMediaRecord& badMedia;
        SlideStage& stage;
        PlayerSlides& players;
        TransitionController& transition;
    };

    explicit ImageSlides(Parts parts);

    QCoro::Task<SlideOutcome> show(SlideRequest request);

    // Decodes the picture into the decoded-picture cache within 20 seconds; false when the screen
    // is gone or the picture cannot be had (logged).
    QCoro::Task<bool> precacheSlideImage(QString url, std::optional<QString> file);
    // The same, answering the picture, or the reason it could not be had.
    QCoro::Task<std::optional<QImage>> decodeSlideImage(QString url, std::optional<QString> file,
                                                        QString* error = nullptr);

private:
    Parts m_parts;
};

} // namespace qb
