#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

struct DeploymentSettings;
class HttpAccess;
class Prefs;

// The server-corrected time of the player. The offset between the application server's clock
// (its HTTP Date header) and the device clock is learned at start and every six hours, stored for
// restarts without network, and ignored while it is below two minutes, so a correct device clock
// is never disturbed by network delay.
class ServerClock : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kThreshold = std::chrono::seconds(120);
    static constexpr Duration kResyncInterval = std::chrono::hours(6);
    static constexpr Duration kSyncTimeout = std::chrono::seconds(10);

    ServerClock(Clock& clock, Prefs& prefs, HttpAccess& http, const DeploymentSettings& settings,
                QObject* parent = nullptr);

    // Applies the stored offset, starts one sync and the six-hourly re-sync (replacing an earlier one).
    void startClockSync();
    // One attempt; failures leave the offset as it was.
    QCoro::Task<> syncClock();

    // Device local time plus the offset (the device time itself while the offset is zero).
    QDateTime appNow() const;
    Duration offset() const { return m_clockOffset; }

    // The IMF-fixdate form of HTTP dates, "Sun, 06 Nov 1994 08:49:37 GMT", as a UTC date-time.
    // Only the first three letters of the month are read; the zone word is not read.
    static std::optional<QDateTime> parseHttpDate(const QString& text);
    // An ISO-8601 date-time of the servers ("2024-05-01 08:00:00" or with a "T"), as local time: a
    // value in UTC ("Z") or with an offset is converted, a value without a zone is taken as local.
    // Throws std::invalid_argument on anything else.
    static QDateTime parseServerTime(const QString& text);

private:
    void applyOffset(Duration d);

    Clock& m_clock;
    Prefs& m_prefs;
    HttpAccess& m_http;
    const DeploymentSettings& m_settings;
    Duration m_clockOffset = Duration::zero();
    ClockTimer m_resync;
};

} // namespace qb
