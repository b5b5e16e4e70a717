/*
 * Converts between a screen's wall time and epoch seconds, and finds the schedule window for a
 * minute. windowAt widens each window to whole minutes, and segments cuts its span at those same
 * borders, so the answer cannot change inside a piece.
 */
#include "schedule_book.h"

#include <algorithm>

namespace qb::service {

namespace {

// 10:15:30 becomes 10:16:00, while 10:15:00 stays, so a window ending on the minute does not apply
// to that minute.
qint64 ceilMinute(qint64 secs) {
    const qint64 floor = ScheduleBook::floorMinute(secs);
    return floor == secs ? secs : floor + 60;
}

} // namespace

ScheduleBook::ScheduleBook(QList<ScheduleEntry> entries, std::optional<int> screenOffsetMinutes)
    : m_entries(std::move(entries))
    , m_offsetMinutes(screenOffsetMinutes) {}

// Only the date and time of wallTime count, not its zone. With an offset of 120, 12:00 is read as
// 12:00 UTC, and taking off 7200 seconds gives 10:00 UTC.
qint64 ScheduleBook::instantOf(const QDateTime& wallTime) const {
    if (m_offsetMinutes) {
        const QDateTime asUtc(wallTime.date(), wallTime.time(), Qt::UTC);
        return asUtc.toSecsSinceEpoch() - qint64(*m_offsetMinutes) * 60;
    }
    return QDateTime(wallTime.date(), wallTime.time(), Qt::LocalTime).toSecsSinceEpoch();
}

QDateTime ScheduleBook::wallTimeOf(qint64 secs) const {
    if (m_offsetMinutes)
        return QDateTime::fromSecsSinceEpoch(secs + qint64(*m_offsetMinutes) * 60, Qt::UTC);
    return QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
}

QString ScheduleBook::formatWall(qint64 secs, const QString& pattern) const {
    return wallTimeOf(secs).toString(pattern);
}

qint64 ScheduleBook::floorMinute(qint64 secs) {
    // The remainder takes the sign of secs: for -30 it is -30, which becomes 30, so the result is
    // -60 and not 0.
    qint64 rest = secs % 60;
    if (rest < 0)
        rest += 60;
    return secs - rest;
}

qint64 ScheduleBook::startOf(int index) const {
    return m_entries.at(index).start.toSecsSinceEpoch();
}

qint64 ScheduleBook::endOf(int index) const {
    return m_entries.at(index).end.toSecsSinceEpoch();
}

std::optional<int> ScheduleBook::windowAt(qint64 minuteSecs) const {
    std::optional<int> best;
    for (int i = 0; i < m_entries.size(); ++i) {
        const bool covers = floorMinute(startOf(i)) <= minuteSecs && minuteSecs < ceilMinute(endOf(i));
        // The unrounded starts are compared, so 10:00:30 beats 10:00:10 within one minute.
        if (covers && (!best || startOf(i) > startOf(*best)))
            best = i;
    }
    return best;
}

QList<ScheduleBook::Segment> ScheduleBook::segments(qint64 from, qint64 to) const {
    QList<qint64> cuts{from, to};
    for (int i = 0; i < m_entries.size(); ++i) {
        for (const qint64 cut : {floorMinute(startOf(i)), ceilMinute(endOf(i))}) {
            if (cut > from && cut < to)
                cuts.append(cut);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    // Equal cuts would make empty segments.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    QList<Segment> result;
    for (int i = 0; i + 1 < cuts.size(); ++i) {
        const std::optional<int> window = windowAt(cuts[i]);
        // A window that begins or ends beneath a winning one leaves a cut without a change, so the
        // pieces are joined.
        if (!result.isEmpty() && result.last().window == window) {
            result.last().to = cuts[i + 1];
            continue;
        }
        result.append({cuts[i], cuts[i + 1], window});
    }
    return result;
}

} // namespace qb::service
