/*
 * Writes each event of a scheduled playlist to the log in the order given and finishes without
 * suspending, so nothing is stored or sent from here.
 */
#include "schedule_events.h"

#include "core/print.h"
#include "core/log_time.h"

namespace qb {

QCoro::Task<> LoggingScheduleEvents::recordInOrder(std::vector<ScheduleEvent> events)
{
    for (const ScheduleEvent& event : events) {
        appPrint(QStringLiteral("🧾 Schedule event %1 at %2%3%4")
                     .arg(event.name, logTime(event.at), event.isFirst ? QStringLiteral(" (first)") : QString(),
                          event.isLast ? QStringLiteral(" (last)") : QString()));
    }
    co_return;
}

} // namespace qb
