/*
 * Turns admin HTTP requests about real-time channels into calls on RealtimeServer and wraps the
 * results as JSON; a screenshot goes out as a file. screenAction() settles the action, the method
 * and the screen code before it hands over to a handler. The handlers that take a body check it
 * with the shared helpers before they call the server, so a rejected request publishes and closes
 * nothing. The helpers report bad input by throwing std::invalid_argument, which is not caught
 * here: the caller has to turn it into an answer.
 */
#include "admin_realtime.h"

#include "realtime_server.h"
#include "screenshots.h"
#include "service_clock.h"
#include "store.h"

#include <stdexcept>

namespace qb::service {

namespace {

// Leaves the handler from any depth of helper. [[noreturn]] states that the code after a failed
// check is not reached, such as *body in objectBody() when parsing failed.
[[noreturn]] void badRequest(const QString& message) {
    throw std::invalid_argument(message.toStdString());
}

// The body as a JSON object; an empty body reads as {}.
Json objectBody(const HttpRequest& request) {
    if (request.body.trimmed().isEmpty())
        return Json::object();
    QString error;
    const std::optional<Json> body = parseJson(request.body, "admin request", &error);
    if (!body)
        badRequest(QStringLiteral("body: ") + error);
    if (!body->is_object())
        badRequest(QStringLiteral("body must be a JSON object"));
    return *body;
}

QString optionalText(const Json& body, const char* key) {
    // A missing member and "" both come back empty, so callers treat them alike: an empty "reason"
    // gets the fallback, an empty "why" is left out. A null is present but no string, so it is
    // rejected.
    if (!body.contains(key))
        return {};
    if (!body[key].is_string())
        badRequest(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    const QString text = fromJsonString(body[key]);
    // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji, uses
    // up two of the 1000.
    if (text.size() > AdminRealtime::kMaxTextChars)
        badRequest(QStringLiteral("\"%1\" is at most %2 characters").arg(QLatin1String(key)).arg(AdminRealtime::kMaxTextChars));
    return text;
}

// A close or unsubscribe code and reason from the body, within [low, high].
QPair<int, QString> codeAndReason(const Json& body, int low, int high, int fallback, const QString& fallbackReason) {
    int code = fallback;
    if (body.contains("code")) {
        // Compared as 64-bit before it is narrowed to int: 4294969296 (2^32 + 2000) could
        // otherwise turn into 2000 and pass. A number written as 2000.0 is not an integer here and
        // is rejected too.
        if (!body["code"].is_number_integer() || body["code"].get<qint64>() < low || body["code"].get<qint64>() > high)
            badRequest(QStringLiteral("\"code\" must be a whole number from %1 to %2").arg(low).arg(high));
        code = body["code"].get<int>();
    }
    const QString reason = optionalText(body, "reason");
    return {code, reason.isEmpty() ? fallbackReason : reason};
}

HttpResponse methodNotAllowed(const QByteArray& allowed) {
    return HttpResponse::error(405, QStringLiteral("method not allowed")).withHeader("Allow", allowed);
}

} // namespace

AdminRealtime::AdminRealtime(Store& store, const ServiceClock& clock, RealtimeServer& server,
                             const Screenshots& screenshots)
    : m_store(store)
    , m_clock(clock)
    , m_server(server)
    , m_screenshots(screenshots) {}

std::optional<HttpResponse> AdminRealtime::screenAction(const QByteArray& method, const QString& code,
                                                        const QString& action, const HttpRequest& request) {
    const bool isPost = action == QLatin1String("commands") || action == QLatin1String("unsubscribe") ||
                        action == QLatin1String("disconnect");
    const bool isGet = action == QLatin1String("realtime") || action == QLatin1String("screenshot");
    // This comes before the method and code checks, so an unknown action is left to the caller
    // whatever else is wrong. For a known one the method counts first: GET on "commands" gives 405
    // even if the code does not exist.
    if (!isPost && !isGet)
        return std::nullopt;
    if (isPost && method != "POST")
        return methodNotAllowed("POST");
    if (isGet && method != "GET")
        return methodNotAllowed("GET, HEAD");
    if (!m_store.exists(code))
        return HttpResponse::error(404, QStringLiteral("unknown code %1").arg(code));
    if (action == QLatin1String("commands"))
        return command(code, request);
    if (action == QLatin1String("unsubscribe"))
        return unsubscribe(code, request);
    if (action == QLatin1String("disconnect"))
        return disconnect(code, request);
    if (action == QLatin1String("realtime"))
        return HttpResponse::json(200, m_server.screenJson(code));
    // Just "screenshot" is left at this point; the other known actions have returned above.
    const std::optional<QString> newest = m_screenshots.newest(code);
    if (!newest)
        return HttpResponse::error(404, QStringLiteral("no screenshot from %1").arg(code));
    return HttpResponse::file(*newest, "image/jpeg");
}

Json AdminRealtime::commandData(const HttpRequest& request) const {
    const Json body = objectBody(request);
    const QString cmd = optionalText(body, "cmd");
    if (cmd.trimmed().isEmpty())
        badRequest(QStringLiteral("\"cmd\" must be a text that is not empty"));
    // Built afresh from the checked members instead of passing the body on, so members not handled
    // here never reach a screen. "cmd" was trimmed for the empty test alone and keeps its outer
    // blanks.
    Json data = Json::object();
    data["cmd"] = cmd.toStdString();
    if (body.contains("ts")) {
        if (!body["ts"].is_number())
            badRequest(QStringLiteral("\"ts\" must be seconds since 1970"));
        data["ts"] = body["ts"];
    } else {
        // Dividing as double keeps the milliseconds: 1700000000250 ms becomes 1700000000.25 s.
        data["ts"] = double(m_clock.now().toMSecsSinceEpoch()) / 1000.0;
    }
    if (body.contains("delay")) {
        const Json& delay = body["delay"];
        // Both ends are allowed, 0 as well as 86400. The number is then copied as given, so 5
        // stays whole and 2.5 keeps its fraction.
        if (!delay.is_number() || delay.get<double>() < 0 || delay.get<double>() > kMaxDelaySecs)
            badRequest(QStringLiteral("\"delay\" must be seconds from 0 to %1").arg(kMaxDelaySecs));
        data["delay"] = delay;
    }
    const QString why = optionalText(body, "why");
    if (!why.isEmpty())
        data["why"] = why.toStdString();
    return data;
}

HttpResponse AdminRealtime::command(const QString& code, const HttpRequest& request) {
    const Json data = commandData(request);
    const QString cmd = fromJsonString(data["cmd"]);
    const RealtimeServer::Published published = m_server.publish(code, data);
    qInfo().noquote() << QStringLiteral("📣 Command \"%1\" to %2 (%3 connection(s))")
                             .arg(cmd, code)
                             .arg(published.delivered);
    Json reply = Json::object();
    // "ok" says that the command was published, not that a screen received it; "delivered" may be
    // 0.
    reply["ok"] = true;
    reply["channel"] = RealtimeServer::channelFor(code).toStdString();
    reply["offset"] = published.offset;
    reply["delivered"] = published.delivered;
    // Returned so that the caller sees what was really published, including a "ts" filled in by
    // the service.
    reply["data"] = data;
    return HttpResponse::json(200, reply);
}

HttpResponse AdminRealtime::unsubscribe(const QString& code, const HttpRequest& request) {
    // An empty body is enough and gives 2000 with "server unsubscribe". The range ends at 2999,
    // just below the codes disconnect() takes, so neither call accepts a code meant for the other.
    const auto [unsubscribeCode, reason] =
        codeAndReason(objectBody(request), 2000, 2999, 2000, QStringLiteral("server unsubscribe"));
    const int count = m_server.unsubscribe(code, unsubscribeCode, reason);
    return HttpResponse::json(200, Json{{"ok", true}, {"unsubscribed", count}});
}

HttpResponse AdminRealtime::disconnect(const QString& code, const HttpRequest& request) {
    // With {"code": 4000} the connections close with 4000 and "shutdown"; an empty body gives 3001
    // and the same reason.
    const auto [closeCode, reason] =
        codeAndReason(objectBody(request), 3000, 4999, 3001, QStringLiteral("shutdown"));
    const int count = m_server.disconnect(code, closeCode, reason);
    return HttpResponse::json(200, Json{{"ok", true}, {"disconnected", count}});
}

HttpResponse AdminRealtime::broadcast(const QByteArray& method, const HttpRequest& request) {
    if (method != "POST")
        return methodNotAllowed("POST");
    // Built once before publishing, so a missing "ts" is filled in a single time for the whole
    // broadcast and not per screen.
    const Json data = commandData(request);
    const RealtimeServer::Broadcast sent = m_server.publishToConnected(data);
    qInfo().noquote() << QStringLiteral("📣 Command \"%1\" to %2 screen(s) (%3 connection(s))")
                             .arg(fromJsonString(data["cmd"]))
                             .arg(sent.screens)
                             .arg(sent.delivered);
    Json reply = Json::object();
    reply["ok"] = true;
    reply["screens"] = sent.screens;
    reply["delivered"] = sent.delivered;
    reply["data"] = data;
    return HttpResponse::json(200, reply);
}

HttpResponse AdminRealtime::stats(const QByteArray& method) const {
    if (method != "GET")
        return methodNotAllowed("GET, HEAD");
    const RealtimeServer::Stats stats = m_server.stats();
    Json view = Json::object();
    view["connections"] = stats.connections;
    view["sessions"] = stats.sessions;
    view["subscribed"] = stats.subscribed;
    view["channels"] = stats.channels;
    return HttpResponse::json(200, view);
}

} // namespace qb::service
