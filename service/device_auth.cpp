#include "device_auth.h"

#include "store.h"

namespace qb::service {

QString peerText(const HttpRequest& request) {
    bool isV4 = false;
    const quint32 v4 = request.peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : request.peer.toString();
}

std::optional<HttpResponse> refuseWithoutDeviceToken(const Store& store, const QString& code,
                                                     const HttpRequest& request) {
    const std::optional<Screen> screen = store.screen(code);
    if (!screen || !screen->hasToken)
        return std::nullopt;
    switch (store.checkDeviceToken(code, request.header("x-tv-token"))) {
    case TokenState::Valid:
        return std::nullopt;
    case TokenState::Absent:
        return HttpResponse::error(401, QStringLiteral("device token missing"));
    case TokenState::Invalid:
        break;
    }
    return HttpResponse::error(401, QStringLiteral("device token not valid"));
}

} // namespace qb::service
