#pragma once

#include "store.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace qb::service {

// Answers "which schedule window applies at this minute" for one screen, and cuts a span of time
// into segments with the same answer.
//
// Windows are kept in the service's local time. Minutes arrive and leave in the screen's wall time:
// with a known UTC offset of the screen (from its "tz" parameter) that offset is used, otherwise the
// screen is taken to share the service's time zone. Times are handled as seconds since the epoch.
//
// A window applies to every minute it overlaps: a window from 10:00:30 to 10:15:30 applies to the
// minutes 10:00 to 10:15. Where windows overlap, the one that starts last wins (the earlier one in
// the list on a tie).
class ScheduleBook {
public:
    ScheduleBook(QList<ScheduleEntry> entries, std::optional<int> screenOffsetMinutes);

    // Seconds since the epoch of a wall time of the screen.
    qint64 instantOf(const QDateTime& wallTime) const;
    // The screen's wall time of an instant (a date-time without a zone to speak of).
    QDateTime wallTimeOf(qint64 secs) const;
    // wallTimeOf(secs) formatted with the given pattern.
    QString formatWall(qint64 secs, const QString& pattern) const;

    static qint64 floorMinute(qint64 secs);

    // The index of the window that applies to the minute starting at minuteSecs, if any.
    std::optional<int> windowAt(qint64 minuteSecs) const;
    const ScheduleEntry& entry(int index) const { return m_entries.at(index); }
    qint64 startOf(int index) const;
    qint64 endOf(int index) const;

    struct Segment {
        qint64 from = 0; // first second covered
        qint64 to = 0;   // first second no longer covered
        std::optional<int> window;
    };
    // Consecutive segments covering [from, to) (both minute-aligned); neighbours differ in window.
    QList<Segment> segments(qint64 from, qint64 to) const;

private:
    QList<ScheduleEntry> m_entries;
    std::optional<int> m_offsetMinutes;
};

} // namespace qb::service
