#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <optional>

namespace qb::service {

class Store;

// The address of a request in the form the store keeps it (an IPv4 address reached over an IPv6
// socket reads as plain IPv4).
QString peerText(const HttpRequest& request);

// The answer for a request about one screen that does not carry that screen's device token
// ("X-TV-Token") although the screen holds one: 401. nullopt when the request may go on, also for
// a screen that has no token yet (a fresh device asks for its playlist while its token is on the way).
std::optional<HttpResponse> refuseWithoutDeviceToken(const Store& store, const QString& code,
                                                     const HttpRequest& request);

} // namespace qb::service
