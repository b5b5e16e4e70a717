#pragma once

#include "device_auth.h"
#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <optional>

namespace qb::service {

class Router;
class Store;

// The endpoints a player reports to; each keeps what it receives for the screen that sent it:
// log uploads, health pings, screen power changes, locations, update states and play counts.
class ReportEndpoints {
public:
    ReportEndpoints(Store& store, DeviceAccess& access)
        : m_store(store)
        , m_access(access) {}

    void registerRoutes(Router& router);

    // Play counts arrive at the header's counter address, kCounterPath, and at the counter addresses
    // of advertisement slides, kCounterPrefix + a name ("/counter/ads"); each path is a destination
    // of its own (its plays, its faults).
    static constexpr const char* kCounterPath = "/counter.php";
    static constexpr const char* kCounterPrefix = "/counter/";
    static constexpr int kMaxCounterRecordsPerRequest = 1000;
    static bool isCounterPath(const QString& path);

private:
    HttpResponse tvLog(const HttpRequest& request);
    HttpResponse tvHealth(const HttpRequest& request);
    HttpResponse screenPower(const HttpRequest& request);
    HttpResponse getGeo(const HttpRequest& request);
    HttpResponse updateStatus(const HttpRequest& request);
    HttpResponse counter(const HttpRequest& request);
    HttpResponse namedCounter(const HttpRequest& request);

    // nullopt when the request may report for the screen of code; otherwise the answer that
    // refuses it: 400 for a malformed code, else DeviceAccess::refusal (the same for an unknown
    // code and a known one).
    std::optional<HttpResponse> refuseCode(const QString& code, const HttpRequest& request);

    Store& m_store;
    DeviceAccess& m_access;
};

} // namespace qb::service
