#pragma once

#include "core/clock.h"
#include "net/http_transport.h"

#include <memory>

namespace qb {

// The HTTP client of the media downloads, with two limits on the clock:
// - a new connection must be made within connectTimeout, else the request fails with a time-out
//   ("no connection within 15 s"), so an unreachable host costs that much and no more;
// - connections left idle for idleTimeout are closed: once no request has run for that long the
//   client underneath is closed, and the next request opens a fresh one.
class LimitedHttpClient final : public HttpTransportClient {
public:
    LimitedHttpClient(HttpTransport& transport, Clock& clock, Duration connectTimeout, Duration idleTimeout);
    ~LimitedHttpClient() override;

    LimitedHttpClient(const LimitedHttpClient&) = delete;
    LimitedHttpClient& operator=(const LimitedHttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    std::shared_ptr<HttpBodyStream> openStream(HttpRequest request) override;
    void close() override;

    struct Pool;

private:
    std::shared_ptr<Pool> m_pool;
};

} // namespace qb
