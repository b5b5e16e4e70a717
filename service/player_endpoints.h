#pragma once

#include "device_auth.h"
#include "http_request.h"
#include "http_response.h"
#include "rate_limiter.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace qb::service {

class RealtimeTokens;
class Router;
class ScheduleBook;
class ServiceClock;
class Store;

// The endpoints a player reads from: the root (clock and reachability), pairing codes, the
// playlist with its schedules, device and real-time tokens, the status answers and plan, and the
// menu, version and location documents.
class PlayerEndpoints {
public:
    PlayerEndpoints(Store& store, DeviceAccess& access, const ServiceClock& clock, QString publicBaseUrl);

    // Called with every code handed out by "/pair_id.php".
    void setCodeIssuedHook(std::function<void(const QString&)> hook) { m_codeIssued = std::move(hook); }
    // Whether "/rt_token.php" announces that commands are pushed (a real-time server is running).
    void setRealtimePush(bool push) { m_realtimePush = push; }
    // Who signs the connection tokens, and the WebSocket URL the replies name.
    void setRealtime(const RealtimeTokens* tokens, QString url) {
        m_realtimeTokens = tokens;
        m_realtimeUrl = std::move(url);
    }

    void registerRoutes(Router& router);

    // How many screens the service keeps before it stops handing out codes.
    static constexpr int kMaxScreens = 100000;
    // Requests per client for codes ("/pair_id.php") and device tokens ("/tv_token.php"): a burst
    // (a shop setting up a row of screens behind one address), then one every so often.
    static constexpr int kClientBurst = 20;
    static constexpr qint64 kClientRefillMs = 10000;
    // How far ahead the "windows=1" plan reaches.
    static constexpr qint64 kPlanSpanSecs = 24 * 3600;
    // The connection token of a "/rt_token.php" reply to a request without the screen's device
    // token: no real-time connection accepts it.
    static constexpr const char* kRefusedRealtimeToken = "refused-no-device-token";

    // The minute given by "date" (yyyyMMdd), "hour" and "min"; nullopt when none of them is given.
    // Throws std::invalid_argument when they are incomplete or invalid.
    static std::optional<QDateTime> wallMinute(const FormFields& query);
    // A "tz" value such as "+05:30" or "-03:00" in minutes; nullopt when it is not of that form.
    static std::optional<int> parseTzOffset(const QString& text);

private:
    HttpResponse root(const HttpRequest& request) const;
    HttpResponse pairId(const HttpRequest& request);
    HttpResponse functionSlider(const HttpRequest& request);
    HttpResponse tvToken(const HttpRequest& request);
    HttpResponse rtToken(const HttpRequest& request);
    HttpResponse status(const HttpRequest& request);
    HttpResponse menu(const HttpRequest& request);
    HttpResponse document(const QString& name) const;

    QByteArray statusBody(const ScheduleBook& book, std::optional<int> window) const;
    Json documentOrDefault(const QString& name) const;

    Store& m_store;
    DeviceAccess& m_access;
    const ServiceClock& m_clock;
    QString m_publicBaseUrl;
    std::function<void(const QString&)> m_codeIssued;
    bool m_realtimePush = false;
    const RealtimeTokens* m_realtimeTokens = nullptr;
    QString m_realtimeUrl;
    RateLimiter m_codeRequests;
    RateLimiter m_tokenRequests;
};

} // namespace qb::service
