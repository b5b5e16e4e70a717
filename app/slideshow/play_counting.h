#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb {

class ScheduleEventRecorder;

// The play counting of one slideshow screen: it hears of every play of a slide that is really on
// screen (proof of play and the advertisement limit), keeps the screen's tracking state (paused
// while the application is in the background or the display is off; the end of the last counted
// play) and sends what it counted. Made for each screen; ends with it.
class PlayCounting {
public:
    virtual ~PlayCounting() = default;

    // A playlist header with "counter" "yes": counting goes to its counter address with its
    // fields; the first time it names an address, what is queued from earlier is sent.
    virtual void enableSlideTracking(const nlohmann::ordered_json& header) = 0;
    // A slide was shown: one play from startAt to endAt (server-corrected).
    virtual void countAndTrack(const nlohmann::ordered_json& slide, const QString& url, const QDateTime& startAt,
                               const QDateTime& endAt) = 0;
    // Where the events of the screen's scheduled playlists are recorded.
    virtual ScheduleEventRecorder& scheduleEvents() = 0;
    // The screen starts: the queued play counts are read back.
    virtual void loadCounterQueue() = 0;
    // Sends the queued play counts (force: now, whatever the last attempt was).
    virtual void postOfflineCounterData(bool force) = 0;
    // The screen is halted, replaced or ends: periodic sending stops.
    virtual void stopTimers() = 0;

    bool trackingPaused() const { return m_trackingPaused; }
    void pauseTracking() { m_trackingPaused = true; }
    void resumeTracking() { m_trackingPaused = false; }
    std::optional<QDateTime> lastEndTime() const { return m_lastEndTime; }
    void setLastEndTime(const QDateTime& at) { m_lastEndTime = at; }

private:
    bool m_trackingPaused = false;
    std::optional<QDateTime> m_lastEndTime;
};

} // namespace qb
