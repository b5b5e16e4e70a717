#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <vector>

namespace qb {

// A proof-of-play event of a scheduled playlist: "schedule_start" (isFirst), and at the window's
// end "slide" (isLast, with the last slide's address) and "schedule_end" (isLast).
struct ScheduleEvent {
    QString name;
    QDateTime at;
    bool isFirst = false;
    bool isLast = false;
    QString mediaUrl;
};

// Where a slideshow screen records the events of its scheduled playlists (the play counting).
// What an event records (the screen's counter settings, its list, whether counting is paused) is
// taken from the screen when it is handed in, so the screen may end before it is sent.
class ScheduleEventRecorder {
public:
    virtual ~ScheduleEventRecorder() = default;
    // The events one after another, in this order.
    virtual QCoro::Task<> recordInOrder(std::vector<ScheduleEvent> events) = 0;
    QCoro::Task<> record(ScheduleEvent event)
    {
        std::vector<ScheduleEvent> one;
        one.push_back(std::move(event));
        return recordInOrder(std::move(one));
    }
};

// Records the events in the log only: for a player without play counting.
class LoggingScheduleEvents final : public ScheduleEventRecorder {
public:
    QCoro::Task<> recordInOrder(std::vector<ScheduleEvent> events) override;
};

} // namespace qb
