#pragma once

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
    explicit ReportEndpoints(Store& store)
        : m_store(store) {}

    void registerRoutes(Router& router);

    static constexpr const char* kCounterPath = "/counter.php";
    static constexpr int kMaxCounterRecordsPerRequest = 1000;

private:
    HttpResponse tvLog(const HttpRequest& request);
    HttpResponse tvHealth(const HttpRequest& request);
    HttpResponse screenPower(const HttpRequest& request);
    HttpResponse getGeo(const HttpRequest& request);
    HttpResponse updateStatus(const HttpRequest& request);
    HttpResponse counter(const HttpRequest& request);

    // The known code in the request's "code" parameter, or the 4xx answer that refuses it.
    // 400 for a malformed code, 404 for an unknown one, 401 without the screen's device token.
    std::optional<HttpResponse> refuseCode(const QString& code, const HttpRequest& request) const;

    Store& m_store;
};

} // namespace qb::service
