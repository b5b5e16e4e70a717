#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <optional>

namespace qb::service {

class RealtimeServer;
class Screenshots;
class ServiceClock;
class Store;

// The admin calls about a screen's real-time channel, under "/admin/screens/CODE/":
//   POST commands     {"cmd": TEXT, "ts"?: SECONDS, "delay"?: SECONDS, "why"?: TEXT}: published on
//                     the screen's channel ("ts" defaults to the service's now)
//   POST unsubscribe  {"code"?: 2000-2999, "reason"?: TEXT}: the server removes its subscriptions
//   POST disconnect   {"code"?: 3000-4999, "reason"?: TEXT}: closes its connections
//   GET  realtime     its channel, connections and position
//   GET  screenshot   the newest screenshot it sent (JPEG)
// and "GET /admin/realtime": the endpoint's counts; "POST /admin/commands": a command to every
// connected screen. Bad input throws std::invalid_argument.
class AdminRealtime {
public:
    AdminRealtime(Store& store, const ServiceClock& clock, RealtimeServer& server, const Screenshots& screenshots);

    // The answer for one of the actions above; nullopt for an action it does not know.
    std::optional<HttpResponse> screenAction(const QByteArray& method, const QString& code, const QString& action,
                                             const HttpRequest& request);
    HttpResponse stats(const QByteArray& method) const;
    // "POST /admin/commands": the command body of "commands", published to every screen that has
    // a real-time connection now.
    HttpResponse broadcast(const QByteArray& method, const HttpRequest& request);

    static constexpr int kMaxTextChars = 1000;
    static constexpr double kMaxDelaySecs = 86400;

private:
    Json commandData(const HttpRequest& request) const;
    HttpResponse command(const QString& code, const HttpRequest& request);
    HttpResponse unsubscribe(const QString& code, const HttpRequest& request);
    HttpResponse disconnect(const QString& code, const HttpRequest& request);

    Store& m_store;
    const ServiceClock& m_clock;
    RealtimeServer& m_server;
    const Screenshots& m_screenshots;
};

} // namespace qb::service
