#pragma once

#include "core/clock.h"
#include "core/single_flight.h"
#include "net/http_transport.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qb {

class Endpoints;
class HttpAccess;
class ServerClock;

// The schedule plan of one pairing code: the status server's per-minute answers for a span of
// time, cut into segments. Minutes are "yyyy-MM-dd HH:mm" texts in the screen's local time; the
// fixed form makes a text comparison a time comparison. A minute m lies in a span when
// from <= m < to.
struct SchedulePlan {
    struct Segment {
        QString from;
        QString to;
        std::optional<QString> body; // the status reply for every minute inside, as text
    };

    QDateTime fetchedAt; // server-corrected time the plan request started
    QString from;
    QString to;
    std::vector<Segment> segments;

    // The reply for minute m: the first segment (in list order) whose span holds m; none outside
    // the plan, between segments, or when that segment has no body. Segments whose minutes are
    // malformed are passed over.
    std::optional<QString> bodyAt(const QString& minute) const;

    // The plan in a reply body: a JSON object with a "segments" list. Elements that are not objects
    // are dropped; absent texts read as "". None for any other body.
    static std::optional<SchedulePlan> parse(const QByteArray& body, const QDateTime& fetchedAt);
    // What is wrong with a parsed plan for the log (malformed minutes, an empty or reversed span,
    // pairs of well-formed segments that overlap, segments without a body), or "" when nothing is.
    QString faults() const;
};

// The status answers of every slideshow screen of the process, per pairing code: one plan request
// instead of one request per minute per screen. A plan is refetched when it is old, when a minute
// falls outside it, and after invalidate(); when no plan applies the minute is asked on its own.
// A status server that does not answer is left alone for two minutes: meanwhile minutes answer 503
// without a request. Built once by the composition root and shared by all screens.
class ScheduleWindows {
public:
    static constexpr Duration kFailurePause = std::chrono::seconds(120);
    static constexpr Duration kRefreshLive = std::chrono::seconds(1800);
    static constexpr Duration kRefreshPolling = std::chrono::seconds(240);
    static constexpr Duration kRequestTimeout = std::chrono::seconds(20);
    static inline const QString kMinuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");

    // realtimeLive tells whether the real-time channel is connected (an empty one: never).
    ScheduleWindows(Clock& clock, ServerClock& serverClock, HttpAccess& http, const Endpoints& endpoints,
                    std::function<bool()> realtimeLive = {});
    ScheduleWindows(const ScheduleWindows&) = delete;
    ScheduleWindows& operator=(const ScheduleWindows&) = delete;

    // The status reply for the minute of `time` (status code and body). Throws HttpError only when
    // the per-minute request itself fails.
    QCoro::Task<HttpResponse> statusAt(QString code, QDateTime time);
    // Forgets the code's plan: the next query fetches a new one.
    void invalidate(const QString& code);
    // How old a plan may grow before it is fetched again.
    Duration refreshEvery() const;

    // For tests and the troubleshooting page.
    std::optional<SchedulePlan> plan(const QString& code) const;

private:
    struct CodeState {
        std::optional<SchedulePlan> plan;
        std::optional<qint64> failAtMs; // monotonic: last transport failure of a plan request
        std::optional<qint64> planErrAtMs; // monotonic: last plan request answered with an error status
        SingleFlight<bool> inFlight;
        QString lastFault; // the plan fault logged last, so one fault is logged once
    };

    bool recent(const std::optional<qint64>& atMs) const;
    QCoro::Task<bool> fetchPlan(QString code);
    QCoro::Task<bool> requestPlan(QString code);

    Clock& m_clock;
    ServerClock& m_serverClock;
    HttpAccess& m_http;
    const Endpoints& m_endpoints;
    std::function<bool()> m_realtimeLive;
    // Entries are never removed: a running plan request keeps a reference to its own.
    std::map<QString, CodeState> m_codes;
};

} // namespace qb
