#pragma once

#include "core/clock.h"
#include "schedule/status_reading.h"
#include "upkeep_part.h"

#include <QCoroTask>
#include <QDateTime>

#include <optional>

namespace qb {

class BadReplyNote;
class PlaylistRefresh;
class ScheduleSwitch;
struct HttpResponse;

// The status check of one slideshow screen: once a minute, at the start of the minute, which
// schedule window applies, and acting on coming, running, moved, replaced and removed windows;
// and what plays once a window's end has come.
class StatusCheck final : public UpkeepPart {
    Q_OBJECT

public:
    // What one check learnt about its minute (Stale: the screen went away meanwhile; never signalled).
    enum class Answer { Window, None, Failed, Stale };
    Q_ENUM(Answer)

    static constexpr int kStatusPeriodSeconds = 60; // one check per minute, at its start
    static constexpr Duration kStatusRetry = std::chrono::seconds(5);
    static constexpr int kStatusAttempts = 3;

    StatusCheck(const PlaylistServiceParts& parts, PlaylistControl& screen, ScheduleSwitch& schedule,
                PlaylistRefresh& refresh, BadReplyNote& badReply, QObject* parent);

    // The first check 1 ms from now, then one tick at the start of every minute.
    void startStatusCheck();
    void stopTimers();
    // One status check for one minute (the next whole minute when none is given).
    QCoro::Task<> checkStatus(std::optional<QDateTime> minute = std::nullopt);
    // A window's end has come: the status now decides between a new window and the normal list.
    QCoro::Task<> afterSchedule();

Q_SIGNALS:
    // Each question about a minute (attempt 1 to kStatusAttempts), as it is asked.
    void asked(const QDateTime& minute, int attempt);
    // What a check for a minute answered, before it acts on it.
    void answered(const QDateTime& minute, StatusCheck::Answer answer);

private:
    // The minute ticks.
    QCoro::Task<> firstCheck();
    void armStatusTick();
    void statusTick();
    QCoro::Task<> periodicCheck(QDateTime minute);

    // One check: up to kStatusAttempts questions, kStatusRetry apart, then acting on the answer.
    QCoro::Task<Answer> askStatus(QDateTime minute);
    QCoro::Task<Answer> askOnce(QDateTime minute, int attempt);
    Answer takeStatusReply(const HttpResponse& response);
    void actOnAnswer(Answer answer, const QDateTime& minute);
    void noWindowAnswered();

    // Acting on the window found.
    void startSlideShowCountdown();
    void actOnRunningWindow(const QDateTime& start, const QDateTime& end);
    void actOnEndedWindow(const QDateTime& start, const QDateTime& end);

    // After a window's end.
    QCoro::Task<> actOnStatusAfterEnd(StatusReading reading, QString at);
    // Logs and answers true while the running window has not reached its end: no way back to the
    // normal playlist yet.
    bool scheduleGuard() const;
    QCoro::Task<> leaveForNormal();

    ScheduleSwitch& m_schedule;
    PlaylistRefresh& m_refresh;
    BadReplyNote& m_badReply;
    std::optional<QDateTime> m_pendingStart;
    std::optional<QDateTime> m_pendingEnd;
    int m_noDataCount = 0;
    bool m_statusCheckRunning = false;
    std::optional<QDateTime> m_lastCountdownStart;
    std::optional<QDateTime> m_lastCountdownEnd;
    std::optional<qint64> m_lastCountdownAtMs; // monotonic
    QDateTime m_nextStatusMinute; // the minute the next tick asks about
    ClockTimer m_statusTimer;
    ClockTimer m_statusFirstTimer;
};

} // namespace qb
