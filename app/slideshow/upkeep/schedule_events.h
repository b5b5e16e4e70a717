#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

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
class ScheduleEventRecorder {
public:
    virtual ~ScheduleEventRecorder() = default;
    virtual QCoro::Task<> record(ScheduleEvent event) = 0;
};

// Records the events in the log only: for a player without play counting.
class LoggingScheduleEvents final : public ScheduleEventRecorder {
public:
    QCoro::Task<> record(ScheduleEvent event) override;
};

} // namespace qb
