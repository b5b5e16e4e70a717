#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "live_candidates.h"
#include "live_view.h"
#include "slideshow/slide_request.h"

#include <QHash>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qb {

class BadMediaRecord;
class ScreenPower;
class ScreenScope;
class SlideStage;
class TransitionController;

// The live-stream slides of one screen. A live slide's address becomes an ordered list of
// candidates (player kind and address: the address itself, the stream's master playlist for a
// chunk-list address, the slide's relay address), tried one after another on the live view until
// one plays: the first gets 40 s, each further one 35 s, and a view that reports failure earlier
// moves on at once. The candidate that played is remembered for the screen's life and tried first
// next time. While a stream starts, the slide on screen stays; once it plays it becomes the slide
// on screen (the image before it leaves with the live slide's transition over the stream) and the
// slide's time starts. When no candidate plays, the address is marked bad (live rule) and the
// slide is skipped.
//
// The live view follows the stage: a view is made for the stage's live address and the current
// choice, kept while both stay (a one-slide list of a live stream keeps its player), and disposed
// once the stage lets the stream go (another slide, the end of an incoming image's transition, the
// stand-by halt). A disposed view's player is released at once, before another view starts, so at
// most one live player exists at a time.
//
// Everything runs on the UI thread; the timers run on the screen's Clock.
class LiveSlides final : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kFirstCandidateLimit = std::chrono::seconds(40);
    static constexpr Duration kNextCandidateLimit = std::chrono::seconds(35);
    // What the watchdog allows while a stream starts, and while a further candidate is tried.
    static constexpr Duration kLiveStartProgress = std::chrono::seconds(60);
    static constexpr Duration kNextCandidateProgress = std::chrono::seconds(40);

    struct Parts {
        ScreenScope& scope;
        SlideStage& stage;
        TransitionController& transition;
        BadMediaRecord& badMedia;
        VideoPlayerFactory& players;
        ScreenPower& power;
        std::function<LivePlatform()> platform;
        std::function<bool()> framesStopped;  // the application is in the background: no frames come
        std::function<void()> releaseVideos;  // a video shown before the stream goes
    };

    explicit LiveSlides(Parts parts);
    ~LiveSlides() override;

    // Shows the live slide: Shown with its time once its stream plays (at once when that stream
    // already plays on the live view), Failed when no candidate played, Superseded when another
    // change took over meanwhile.
    QCoro::Task<SlideOutcome> play(SlideRequest request);
    // The display went off or the screen ends: no stream starts or stays.
    void halt();

    LiveCandidates candidates(const QString& url) const;
    // The candidate tried or playing for the address; none yet, or none left.
    std::optional<LiveCandidate> choice(const QString& url) const;
    const LiveView* view() const { return m_view.get(); }

private:
    struct Starting {
        SlideRequest request;
        Completion<SlideOutcome> done;
    };

    void syncView();
    void dropView();
    void onViewReady(const QString& url, quint64 generation);
    void onViewFailed(const QString& url, quint64 generation);
    bool stillStarting(const QString& url, quint64 generation);
    void finish(SlideOutcome outcome);
    void startLeavingTransition(const nlohmann::ordered_json& slide, int seconds);
    // The choice for the address, else its first candidate; none when it has no candidate.
    std::optional<LiveCandidate> choiceOrFirst(const QString& url, const LiveCandidates& list) const;
    OwnedLiveView makeView(const LiveCandidate& candidate, int failAfter);

    Parts m_parts;
    std::optional<Starting> m_starting;   // the live slide whose stream is starting
    quint64 m_liveGeneration = 0;
    QHash<QString, QString> m_relayUrls;  // live address → its relay address
    QHash<QString, LiveCandidate> m_liveChoice; // live address → the candidate tried or playing
    ClockTimer m_liveTimer;
    OwnedLiveView m_view;
    QString m_viewKey;
    bool m_halted = false;                 // after halt(), no view is made until the next live slide
};

} // namespace qb
