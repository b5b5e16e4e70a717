#pragma once

#include "http_request.h"
#include "http_response.h"
#include "rate_limiter.h"
#include "store.h"

#include <QString>

#include <optional>

namespace qb::service {

class ServiceClock;

// The address of a request in the form the store keeps it (an IPv4 address reached over an IPv6
// socket reads as plain IPv4).
QString peerText(const HttpRequest& request);

// Who may act as a screen: a request that presents the screen's device token ("X-TV-Token"), or
// one without it from where the screen's device is while that device may fetch its token
// (Store::mayIssueWithoutToken: a fresh device before its first token, a device paired again).
// Every other request is refused with an answer that does not depend on the code: an unknown code
// and a known one look the same. Refused requests are counted per client (RateLimiter::clientKey)
// on every endpoint together: beyond kGuessBurst, one per kGuessRefillMs, the answer is 429 with
// Retry-After. A screen's own requests are never counted, so a player never meets that limit,
// whatever it polls and however many screens share its address.
class DeviceAccess {
public:
    DeviceAccess(Store& store, const ServiceClock& clock);

    struct Verdict {
        std::optional<Screen> screen; // set when the request may act as the screen
        TokenState token = TokenState::Absent;
        qint64 retryAfterSecs = 0; // > 0: refused and over the limit
        bool allowed() const { return screen.has_value(); }
    };

    // Decides for a request about code (a well-formed one). A valid token counts as used
    // (Store::useDeviceToken).
    Verdict check(const QString& code, const HttpRequest& request);

    // The refusal of the per-screen endpoints: 429 with Retry-After over the limit, else 401
    // ("device token missing" or "device token not valid", by what the request carried).
    static HttpResponse refusal(const Verdict& verdict);
    // Retry-After on a 429 answer.
    static HttpResponse& withRetryAfter(HttpResponse& response, qint64 seconds);

    static constexpr int kGuessBurst = 30;
    static constexpr qint64 kGuessRefillMs = 10000;

private:
    Store& m_store;
    RateLimiter m_refused;
};

} // namespace qb::service
