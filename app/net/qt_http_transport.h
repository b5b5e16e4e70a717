#pragma once

#include "http_transport.h"

namespace qb {

// Clients over QNetworkAccessManager, one manager per client. Certificates are verified as Qt
// does by default; redirects are not followed (a 3xx comes back as the response), so device headers
// never travel to another host.
class QtHttpTransport final : public HttpTransport {
public:
    std::shared_ptr<HttpTransportClient> createClient() override;
};

} // namespace qb
