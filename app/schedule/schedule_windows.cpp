/*
 * Answers a per-minute status question from a cached plan, falling back to a request for that
 * single minute. A query fetches a plan if the present one is old or has no answer, then reads the
 * plan again. Two failure marks steer this: a plan request that threw holds back every request for
 * the code for a while, one answered with an error status only further plan requests. Minutes are
 * compared as strings, so their fixed form matters throughout.
 */
#include "schedule_windows.h"

#include "core/error_text.h"
#include "core/json_reader.h"
#include "core/print.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/server_clock.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Text order equals time order only in the fixed-width form, so the text must survive a round
// trip; "2024-02-30 10:00" fails because no such date exists.
bool isMinuteText(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, ScheduleWindows::kMinuteFormat);
    return parsed.isValid() && parsed.toString(ScheduleWindows::kMinuteFormat) == text;
}

bool holds(const QString& from, const QString& to, const QString& minute)
{
    return from <= minute && minute < to;
}

} // namespace

// ---- The plan ----

std::optional<QString> SchedulePlan::bodyAt(const QString& minute) const
{
    if (!holds(from, to, minute))
        return std::nullopt;
    for (const Segment& segment : segments) {
        // A segment whose minutes do not read as minutes says nothing.
        if (holds(segment.from, segment.to, minute) && isMinuteText(segment.from) && isMinuteText(segment.to))
            return segment.body;
    }
    return std::nullopt;
}

std::optional<SchedulePlan> SchedulePlan::parse(const QByteArray& body, const QDateTime& fetchedAt)
{
    const Json reply = JsonReader::parse(body, "schedule plan");
    if (!reply.is_object())
        return std::nullopt;
    const auto list = reply.find("segments");
    if (list == reply.end() || !list->is_array())
        return std::nullopt;
    SchedulePlan plan;
    plan.fetchedAt = fetchedAt;
    // A missing "to" becomes "", which no minute lies before, so such a plan answers nothing and
    // faults() names its span.
    plan.from = textOf(reply, "from");
    plan.to = textOf(reply, "to");
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        Segment segment{textOf(element, "from"), textOf(element, "to"), std::nullopt};
        // A missing or null body leaves the segment without one, so its minutes are asked singly;
        // a number or object is kept as its JSON text.
        if (const auto text = element.find("body"); text != element.end()) {
            if (text->is_string())
                segment.body = QString::fromStdString(text->get<std::string>());
            else if (!text->is_null())
                segment.body = QString::fromStdString(text->dump());
        }
        plan.segments.push_back(std::move(segment));
    }
    return plan;
}

QString SchedulePlan::faults() const
{
    QStringList found;
    if (!isMinuteText(from) || !isMinuteText(to) || !(from < to))
        found << QStringLiteral("span \"%1\" → \"%2\" is not a span of minutes").arg(from, to);
    int malformed = 0;
    int withoutBody = 0;
    std::vector<QString> starts;
    std::vector<QString> ends;
    // Neighbouring segments share their minutes: each text is judged once.
    QHash<QString, bool> judged;
    const auto isMinute = [&judged](const QString& text) {
        auto it = judged.constFind(text);
        if (it == judged.constEnd())
            it = judged.insert(text, isMinuteText(text));
        return *it;
    };
    // Malformed segments stay out of the pair count, which relies on each start lying before its
    // own end.
    for (const Segment& segment : segments) {
        if (!isMinute(segment.from) || !isMinute(segment.to) || !(segment.from < segment.to)) {
            ++malformed;
            continue;
        }
        if (!segment.body)
            ++withoutBody;
        starts.push_back(segment.from);
        ends.push_back(segment.to);
    }
    // A reply may hold any number of segments, so the overlapping pairs are not found pair by pair:
    // every pair overlaps except those where one segment ends before the other starts, and for each
    // start a binary search over the sorted ends counts the segments that end by then.
    std::sort(ends.begin(), ends.end());
    // Ends equal to a start count as apart, since spans exclude their end. With 10:00–10:30,
    // 10:15–10:45 and 10:30–11:00, only the start 10:30 finds an end, so 3 pairs minus 1 leave 2
    // overlapping.
    qint64 apart = 0;
    for (const QString& start : starts)
        apart += std::upper_bound(ends.begin(), ends.end(), start) - ends.begin();
    const auto wellFormed = qint64(starts.size());
    const qint64 overlapping = wellFormed * (wellFormed - 1) / 2 - apart;
    if (malformed)
        found << QStringLiteral("%1 segment(s) with malformed minutes").arg(malformed);
    if (overlapping)
        found << QStringLiteral("%1 overlapping segment pair(s), the first in the list wins").arg(overlapping);
    if (withoutBody)
        found << QStringLiteral("%1 segment(s) without a body, asked minute by minute").arg(withoutBody);
    return found.join(QStringLiteral("; "));
}

// ---- The cache ----

ScheduleWindows::ScheduleWindows(Clock& clock, ServerClock& serverClock, HttpAccess& http,
                                 const Endpoints& endpoints, std::function<bool()> realtimeLive)
    : m_clock(clock)
    , m_serverClock(serverClock)
    , m_http(http)
    , m_endpoints(endpoints)
    , m_realtimeLive(std::move(realtimeLive))
{
}

Duration ScheduleWindows::refreshEvery() const
{
    return m_realtimeLive && m_realtimeLive() ? kRefreshLive : kRefreshPolling;
}

std::optional<SchedulePlan> ScheduleWindows::plan(const QString& code) const
{
    const auto it = m_codes.find(code);
    return it == m_codes.end() ? std::nullopt : it->second.plan;
}

// Only the plan goes; the failure marks stay, so a pause in progress still holds back the next
// plan request.
void ScheduleWindows::invalidate(const QString& code)
{
    const auto it = m_codes.find(code);
    if (it != m_codes.end())
        it->second.plan.reset();
}

// Monotonic time keeps clock corrections from stretching or cutting the pause; an unset mark is
// not recent.
bool ScheduleWindows::recent(const std::optional<qint64>& atMs) const
{
    return atMs && m_clock.monotonicMs() - *atMs < std::chrono::milliseconds(kFailurePause).count();
}

QCoro::Task<HttpResponse> ScheduleWindows::statusAt(QString code, QDateTime time)
{
    // Formatting drops the seconds, so 10:15:42 asks for 10:15; the C locale keeps the digits
    // independent of the system language.
    const QString minute = QLocale::c().toString(time, kMinuteFormat);
    CodeState& state = m_codes[code];
    const QDateTime now = m_serverClock.appNow();
    // The age is absolute, so a server clock corrected backwards by more than the limit also
    // triggers a fetch.
    const bool needed = !state.plan
        || std::abs(state.plan->fetchedAt.msecsTo(now)) >= std::chrono::milliseconds(refreshEvery()).count()
        || !state.plan->bodyAt(minute);
    if (needed && !recent(state.failAtMs) && !recent(state.planErrAtMs))
        co_await fetchPlan(code);

    // The outcome is read from the state, not from the fetch's bool: after a failed fetch an older
    // plan still answers if it holds the minute.
    if (state.plan) {
        if (std::optional<QString> body = state.plan->bodyAt(minute)) {
            HttpResponse answer;
            answer.status = 200;
            answer.body = body->toUtf8();
            answer.headers.append({QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")});
            co_return answer;
        }
    }
    // An error status has cleared this mark, so the single minute may still be asked while plan
    // requests pause.
    if (!state.failAtMs)
        co_return co_await m_http.httpGet(m_endpoints.status(code, time, m_http.tzParam()), kRequestTimeout);
    // The status server did not answer the last plan request: nothing is asked until it does.
    HttpResponse unavailable;
    unavailable.status = 503;
    co_return unavailable;
}

QCoro::Task<bool> ScheduleWindows::fetchPlan(QString code)
{
    // Concurrent queries for one code share the running request.
    return m_codes[code].inFlight.run([this, code] { return requestPlan(code); });
}

QCoro::Task<bool> ScheduleWindows::requestPlan(QString code)
{
    CodeState& state = m_codes[code];
    // One time serves both the request and the plan's age, so a slow reply does not make the plan
    // look fresher.
    const QDateTime startedAt = m_serverClock.appNow();
    HttpResponse response;
    try {
        response = co_await m_http.httpGet(m_endpoints.status(code, startedAt, m_http.tzParam(), true), kRequestTimeout);
    } catch (...) {
        // The old plan is kept; this mark stops plan requests for 120 seconds and turns minutes
        // without a plan answer into 503.
        state.failAtMs = m_clock.monotonicMs();
        appPrint(QStringLiteral("📅 Schedule plan nahi mila (purana plan / status.php): ") + currentErrorText());
        co_return false;
    }
    if (response.status != 200) {
        state.failAtMs.reset();
        state.planErrAtMs = m_clock.monotonicMs();
        co_return false;
    }
    state.failAtMs.reset();
    state.planErrAtMs.reset();
    std::optional<SchedulePlan> plan = SchedulePlan::parse(response.body, startedAt);
    const QString fault = plan ? plan->faults() : QStringLiteral("not a plan (%1 bytes)").arg(response.body.size());
    if (!fault.isEmpty() && fault != state.lastFault)
        appPrint(QStringLiteral("⚠️ Schedule plan of %1: %2").arg(code, fault));
    // An empty fault is stored too, so a fault that goes away and returns is logged again.
    state.lastFault = fault;
    // An unusable body leaves both marks clear and the old plan in place, so the next query that
    // needs a plan asks again without a pause.
    if (!plan)
        co_return false;
    appPrint(QStringLiteral("📅 Schedule plan: %1 hisse (%2 → %3)")
                 .arg(plan->segments.size())
                 .arg(plan->from, plan->to));
    state.plan = std::move(plan);
    co_return true;
}

} // namespace qb
