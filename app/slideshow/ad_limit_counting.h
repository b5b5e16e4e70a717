#pragma once

#include "play_counting.h"
#include "slideshow/upkeep/schedule_events.h"

namespace qb {

class AdLimits;

// Play counting of a player that keeps no proof of play: each play only counts against the
// advertisement limit of its slide; there is no queue to load or send, and schedule events go to
// `events` when one is given, else only to the log.
class AdLimitCounting final : public PlayCounting {
public:
    explicit AdLimitCounting(AdLimits& ads, ScheduleEventRecorder* events = nullptr)
        : m_ads(ads), m_events(events ? *events : m_loggedEvents)
    {
    }

    void enableSlideTracking(const nlohmann::ordered_json&) override {}
    void countAndTrack(const nlohmann::ordered_json& slide, const QString& url, const QDateTime& startAt,
                       const QDateTime& endAt) override;
    ScheduleEventRecorder& scheduleEvents() override { return m_events; }
    void loadCounterQueue() override {}
    void postOfflineCounterData(bool) override {}
    void stopTimers() override {}

private:
    AdLimits& m_ads;
    LoggingScheduleEvents m_loggedEvents;
    ScheduleEventRecorder& m_events;
};

} // namespace qb
