#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace qb {

class Clock;

// The bounded in-memory log of everything the player prints. Screens run unattended, so there is no
// log file: the print hook feeds every printed message in here, and the remote "sendlog" command
// uploads the held lines with a header line that names the device, its version and its clock.
//
// add() may be called from any thread (Qt prints from worker threads too); the ring is guarded by a
// mutex. All other members read a consistent snapshot.
class AppLog {
public:
    static constexpr int kMaxLines = 1500;
    static constexpr qsizetype kMaxMessageLength = 700;

    explicit AppLog(Clock& clock);
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    // Appends "HH:mm:ss message" (device local time); over-long messages are shortened. Never throws.
    void add(const QString& message);

    // The held lines, oldest first.
    QStringList lines() const;
    int lineCount() const;
    // Local time of the first add() of this process, if any.
    std::optional<QDateTime> firstLineAt() const;

    // Keeps the first `limit` UTF-16 units of a message longer than `limit` (one fewer when the cut
    // would split a surrogate pair) and appends "… (<original length> chars)". Shorter messages come
    // back unchanged.
    static QString cutMessage(const QString& message, qsizetype limit);

    // The first line of an uploaded log: who sends it, since when the app runs and what the TV's clock
    // and UTC offset are. firstLineAt falls back to now when nothing was logged yet.
    static QString uploadHeader(const QString& version, const QString& platformName, const QString& code,
                                const std::optional<QDateTime>& firstLineAt, const QDateTime& now);

    // The upload itself ("sendlog") goes through the HTTP layer and is added next to this header.

private:
    Clock& m_clock;
    mutable QMutex m_mutex;
    std::deque<QString> m_lines; // oldest at the front, dropped in O(1)
    std::optional<QDateTime> m_firstLineAt;
};

} // namespace qb
