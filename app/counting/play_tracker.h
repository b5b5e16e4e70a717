#pragma once

#include "play_records.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace qb {

class CounterUpload;
class HttpAccess;

// Records the plays of a screen: slide plays go to the counter queue; schedule events are posted
// at once when the device is online and queued when it is not or the post fails. The screen hands
// in what it knows at the moment of the play (its counter fields, whether counting is paused, the
// scheduled list); process-wide parts are shared.
class PlayTracker {
public:
    PlayTracker(HttpAccess& http, CounterUpload& upload, const PlayRecordBuilder& records);

    // One play of a shown slide: queued for the slide's own counter address when it has one, else
    // for the screen's. Answers true when a record was queued; the screen then keeps its periodic
    // tick running and tells the upload (CounterUpload::playSaved).
    QCoro::Task<bool> trackSlide(const SlidePlay& play, const CounterFields& fields, bool trackingPaused);

    // A schedule event ("schedule_start" is posted as a one-element array, the others as one
    // object). `slides` (the scheduled list) is read before the first wait only. With isFirst the
    // caller clears its pending "schedule_start".
    QCoro::Task<> trackScheduleEvent(const ScheduleEventPlay& play, const CounterFields& fields, bool trackingPaused,
                                     const std::vector<nlohmann::ordered_json>& slides);

    // The two halves of trackScheduleEvent, for a caller that takes several events from a screen
    // at once and sends them one after another, maybe after the screen has ended.
    struct ScheduleEventRecord {
        CounterRecord record;
        QString counterUrl;
        bool asArray = false;
    };
    // The record of the event, or none when it is not recorded (counting paused, no counter
    // address); reads its arguments only here.
    std::optional<ScheduleEventRecord> scheduleEventRecord(const ScheduleEventPlay& play, const CounterFields& fields,
                                                           bool trackingPaused,
                                                           const std::vector<nlohmann::ordered_json>& slides) const;
    // Posts it now when online, else (or when the post fails) queues it.
    QCoro::Task<> sendScheduleEvent(ScheduleEventRecord event);

private:
    QCoro::Task<bool> queueSlideRecord(CounterRecord record);
    QCoro::Task<> sendEventRecord(CounterRecord record, QString counterUrl, bool asArray);

    HttpAccess& m_http;
    CounterUpload& m_upload;
    const PlayRecordBuilder& m_records;
};

} // namespace qb
