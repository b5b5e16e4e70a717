#pragma once

#include <QDateTime>

#include <optional>

namespace qb {

// Whether a scheduled playlist is on screen, and until when: the one state the screen and its
// playlist upkeep share. Changed only by what happens to a window, never field by field.
class ScheduleState {
public:
    // A window ends on the whole minute of its end time (an end of 10:15:30 ends at 10:15:00).
    static QDateTime wholeMinute(const QDateTime& t);

    // This screen plays a scheduled playlist.
    bool scheduled() const { return m_scheduled; }
    // The scheduled list has been started on screen (it stays so until the screen leaves it).
    bool listShown() const { return m_listShown; }
    std::optional<QDateTime> endTime() const { return m_endTime; }
    // The window's whole end minute has come.
    bool endedAt(const QDateTime& now) const;
    // A window's end is known and its whole end minute has not come yet.
    bool runningAt(const QDateTime& now) const;

    // A window is joined: its list plays until `end`.
    void enterWindow(const QDateTime& end);
    // The running window ends at another time.
    void moveEnd(const QDateTime& end);
    // The window's time is over; its list may still be on screen until the screen leaves it.
    void endWindow();
    // The screen goes back to the normal playlist (the last end stays known).
    void leaveWindow();
    // A screen that opens plays the normal playlist, with no window known.
    void reset();

private:
    bool m_scheduled = false;
    bool m_listShown = false;
    std::optional<QDateTime> m_endTime;
};

} // namespace qb
