#pragma once

#include "core/clock.h"
#include "counting/play_records.h"
#include "play_counting.h"
#include "slideshow/upkeep/schedule_events.h"

#include <QCoroTask>
#include <QObject>

namespace qb {

class AdLimits;
class CounterUpload;
class PlayTracker;
class PlaylistControl;

// The proof of play of one slideshow screen. Each play of a shown slide counts against its
// advertisement limit and, when the header turns counting on (or the slide is an advertisement with
// its own counter address), becomes a record in the process-wide counter queue; the events of the
// screen's scheduled playlists are posted (or queued) through the same tracker. The screen keeps
// the periodic check of the queue (every 600 s from its first counted play) and hands the upload
// the counter address of its header; the upload itself, its back-off and the queue are shared by
// every screen.
class ScreenPlayCounting final : public QObject, public PlayCounting, public ScheduleEventRecorder {
public:
    static constexpr Duration kCounterTickPeriod = std::chrono::seconds(600);

    struct Parts {
        Clock& clock;
        CounterUpload& upload; // process-wide
        PlayTracker& tracker;  // process-wide
        AdLimits& ads;         // the screen's
        PlaylistControl& screen;
    };

    explicit ScreenPlayCounting(Parts parts, QObject* parent = nullptr);
    ~ScreenPlayCounting() override;

    // PlayCounting
    void enableSlideTracking(const nlohmann::ordered_json& header) override;
    void countAndTrack(const nlohmann::ordered_json& slide, const QString& url, const QDateTime& startAt,
                       const QDateTime& endAt) override;
    ScheduleEventRecorder& scheduleEvents() override { return *this; }
    void loadCounterQueue() override;
    void postOfflineCounterData(bool force) override;
    void stopTimers() override;

    // ScheduleEventRecorder: the records are made now, from the screen as it is, and sent in turn.
    QCoro::Task<> recordInOrder(std::vector<ScheduleEvent> events) override;

    // A header has named a counter address since the screen started.
    bool trackingStarted() const { return m_trackingStarted; }
    bool tickRunning() const { return m_counterFlushTimer.isActive(); }

private:
    CounterFields counterFields() const;
    // Records without a destination of their own go to this screen's counter address.
    void aimUpload();
    QCoro::Task<> loadAtStart();
    QCoro::Task<> sendQueuedOnFirstActivation();
    QCoro::Task<> trackSlide(SlidePlay play);
    void counterTick();

    Parts m_parts;
    bool m_trackingStarted = false;
    ClockTimer m_counterFlushTimer;
};

} // namespace qb
