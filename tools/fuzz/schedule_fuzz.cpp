// The status server's replies: the per-minute status reply and the plan of the coming hours, read
// and then used as the status check and the schedule windows use them.

#include "fuzz_check.h"
#include "schedule/schedule_windows.h"
#include "schedule/status_reading.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

using qb::SchedulePlan;
using qb::StatusReading;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return qbfuzz::quietQt();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    const StatusReading reading = StatusReading::read(body);
    if (reading.kind == StatusReading::Kind::Window)
        QB_FUZZ_CHECK(reading.start.isValid() && reading.end.isValid() && reading.start < reading.end);
    if (reading.kind != StatusReading::Kind::Bad)
        QB_FUZZ_CHECK(reading.object.is_object());
    else
        QB_FUZZ_CHECK(!reading.fault.isEmpty());

    const QDateTime fetchedAt(QDate(2026, 3, 2), QTime(10, 0));
    const std::optional<SchedulePlan> plan = SchedulePlan::parse(body, fetchedAt);
    if (!plan)
        return 0;
    (void)plan->faults();
    (void)plan->bodyAt(plan->from);
    (void)plan->bodyAt(plan->to);
    (void)plan->bodyAt(QStringLiteral("2026-03-02 10:30"));
    for (const SchedulePlan::Segment& segment : plan->segments) {
        (void)plan->bodyAt(segment.from);
        if (const auto at = plan->bodyAt(segment.to); at)
            (void)StatusReading::read(at->toUtf8());
    }
    return 0;
}
