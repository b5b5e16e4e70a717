#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"

#include <QCoroTask>
#include <QImage>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb {

class SlideshowSession;

// The image slides of a slideshow screen: decoding a picture before it is shown (so the change
// itself needs no network and no decoding time), putting it on screen with its transition over
// whatever it replaces, and taking a live stream away once the picture has fully come in.
class ImageSlides {
public:
    using Json = nlohmann::ordered_json;

    // A picture that takes longer than this to fetch and decode counts as failed.
    static constexpr Duration kDecodeLimit = std::chrono::seconds(20);

    struct Attempt {
        Json slide;
        QString url;
        int seconds = 10; // "data_timing" as read
        std::optional<QString> file;
    };
    enum class Outcome { Shown, Failed, Stale };

    explicit ImageSlides(SlideshowSession& session);

    // The image branch of a slide change: decode, then show with its transition, count the play,
    // preload the next slide and arm the slide timer. A picture that cannot be decoded is marked
    // failed (its cached file deleted) and the attempt loop goes on with the next slide.
    QCoro::Task<Outcome> show(Attempt attempt, StaleGuard guard);

    // Decodes the picture into the decoded-picture cache within 20 seconds; false when the screen
    // is gone or the picture cannot be had (logged).
    QCoro::Task<bool> precacheSlideImage(QString url, std::optional<QString> file);
    // The same, answering the picture.
    QCoro::Task<std::optional<QImage>> decodeSlideImage(QString url, std::optional<QString> file);

    void cancelLiveDrop();

private:
    void dropLive(const QString& url);

    SlideshowSession& m_session;
    ClockTimer m_liveDropTimer;
};

} // namespace qb
