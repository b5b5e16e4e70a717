/*
 * Turns one playlist request into a Result, whether it ends well or not. fetch() takes the body in
 * hand or asks the server, then readReply() judges the status and has the body parsed. The asker
 * is checked again after the waits, as it may have gone meanwhile. Errors thrown on the way become
 * Reason::Failed, so the asker has one Result to examine.
 */
#include "playlist_fetch.h"

#include "core/async_wait.h"
#include "core/error_text.h"
#include "net/endpoints.h"
#include "net/http_access.h"

#include <QPointer>

namespace qb {

namespace {

using Reason = PlaylistFetch::Reason;
using Result = PlaylistFetch::Result;

Result because(Reason reason, QString fault = QString())
{
    Result result;
    result.reason = reason;
    result.fault = std::move(fault);
    return result;
}

// The steps after the reply came: the status, the asker's wish, the reading.
QCoro::Task<Result> readReply(HttpResponse response, PlaylistFetch::Request request, bool owned,
                              QPointer<const QObject> asker)
{
    // `owned` tells a request made without an asker from one whose asker has gone, as the pointer
    // is null in both cases. The asker is tested before `wanted` is called, because that function
    // may use it.
    const auto wanted = [&] { return (!owned || asker) && (!request.wanted || request.wanted()); };
    Result result;
    result.status = response.status;
    result.body = std::move(response.body);
    // Judged before `wanted`: an asker that still exists but no longer wants the list gets the
    // status all the same.
    if (result.status != 200) {
        result.reason = Reason::Status;
        co_return result;
    }
    if (!wanted())
        co_return because(Reason::Stale);
    result.reply = co_await PlaylistReading::readReply(result.body, request.reader, request.withSignature);
    // Asked a second time because the reading is a wait too.
    if (!wanted())
        co_return because(Reason::Stale);
    if (result.reply.isList) {
        result.reason = Reason::Fetched;
    } else {
        result.reason = Reason::NotAList;
        result.fault = QStringLiteral("the reply is not a JSON list");
    }
    co_return result;
}

} // namespace

PlaylistFetch::PlaylistFetch(Clock& clock, HttpAccess& http, const Endpoints& endpoints, QString pairingCode)
    : m_clock(clock)
    , m_http(http)
    , m_endpoints(endpoints)
    , m_pairingCode(std::move(pairingCode))
{
}

QCoro::Task<PlaylistFetch::Result> PlaylistFetch::fetch(Request request) const
{
    const bool owned = request.asker != nullptr;
    const QPointer<const QObject> asker(request.asker);
    const auto gone = [&] { return owned && !asker; };
    try {
        std::optional<HttpResponse> response;
        if (request.inHand) {
            response = HttpResponse{200, std::move(*request.inHand), {}};
        } else {
            const QUrl url = request.at ? m_endpoints.functionSlider(m_pairingCode, *request.at)
                                        : m_endpoints.functionSlider(m_pairingCode);
            response = co_await withTimeout(m_clock, m_http.httpGet(url), kLimit);
            if (gone())
                co_return because(Reason::Stale);
        }
        // Empty only after a timeout; a body in hand has filled it above.
        if (!response)
            co_return because(Reason::NoAnswer, QStringLiteral("no answer within 30 s"));
        // Awaited here rather than passed on as a task, so that an error during the reading is
        // still caught below.
        co_return co_await readReply(std::move(*response), std::move(request), owned, asker);
    } catch (...) {
        // Answered even to an asker that is gone: it may still log its failure.
        co_return because(Reason::Failed, currentErrorText());
    }
}

} // namespace qb
