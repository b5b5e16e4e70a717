/*
 * Decides whether a request may act for the screen its code names. check() accepts a valid device
 * token or the store's leave to go without one, and charges refused requests to a limiter.
 * refusal() then turns a verdict without a screen into a 429 or 401 answer.
 */
#include "device_auth.h"

namespace qb::service {

// An IPv4 client seen through an IPv6 socket is written in dotted form, so its text is the same
// either way.
QString peerText(const HttpRequest& request) {
    bool isV4 = false;
    const quint32 v4 = request.peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : request.peer.toString();
}

DeviceAccess::DeviceAccess(Store& store, const ServiceClock& clock)
    : m_store(store)
    , m_refused(clock, kGuessBurst, kGuessRefillMs) {}

DeviceAccess::Verdict DeviceAccess::check(const QString& code, const HttpRequest& request) {
    Verdict verdict;
    const QString peer = peerText(request);
    verdict.token = m_store.useDeviceToken(code, request.header("x-tv-token"), peer);
    std::optional<Screen> screen = m_store.screen(code);
    if (screen && (verdict.token == TokenState::Valid || m_store.mayIssueWithoutToken(*screen, peer))) {
        verdict.screen = std::move(screen);
        return verdict;
    }
    // Unknown codes end up here as well as bad tokens; accepted requests have returned above and
    // take nothing from the limiter.
    verdict.retryAfterSecs = m_refused.take(request.peer);
    return verdict;
}

HttpResponse& DeviceAccess::withRetryAfter(HttpResponse& response, qint64 seconds) {
    return response.withHeader("Retry-After", QByteArray::number(seconds));
}

HttpResponse DeviceAccess::refusal(const Verdict& verdict) {
    if (verdict.retryAfterSecs > 0) {
        HttpResponse response = HttpResponse::error(429, QStringLiteral("too many refused requests; try again later"));
        return withRetryAfter(response, verdict.retryAfterSecs);
    }
    return HttpResponse::error(401, verdict.token == TokenState::Absent ? QStringLiteral("device token missing")
                                                                        : QStringLiteral("device token not valid"));
}

} // namespace qb::service
