/*
 * Turns the system's reachability and link medium into a short list of kind names. The kinds are
 * not cached, so changed() carries no data and a listener asks again.
 */
#include "connectivity.h"

#include <QNetworkInformation>

namespace qb {

QtConnectivity::QtConnectivity(QObject* parent)
    : Connectivity(parent)
{
    // Another user may have loaded a backend already, so instance() is tried first.
    m_hasBackend = QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend();
    if (auto* info = QNetworkInformation::instance()) {
        connect(info, &QNetworkInformation::reachabilityChanged, this, &Connectivity::changed);
        connect(info, &QNetworkInformation::transportMediumChanged, this, &Connectivity::changed);
    } else {
        m_hasBackend = false;
    }
}

std::optional<QStringList> QtConnectivity::currentTypes() const
{
    const auto* info = m_hasBackend ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return std::nullopt;
    using R = QNetworkInformation::Reachability;
    switch (info->reachability()) {
    case R::Unknown:
        return std::nullopt;
    case R::Disconnected:
        return QStringList{QStringLiteral("none")};
    // A link that reaches only the local network still counts as connected and is named by its
    // medium.
    case R::Local:
    case R::Site:
    case R::Online:
        break;
    }
    using M = QNetworkInformation::TransportMedium;
    switch (info->transportMedium()) {
    case M::Ethernet:
        return QStringList{QStringLiteral("ethernet")};
    case M::WiFi:
        return QStringList{QStringLiteral("wifi")};
    case M::Cellular:
        return QStringList{QStringLiteral("mobile")};
    case M::Bluetooth:
        return QStringList{QStringLiteral("bluetooth")};
    case M::Unknown:
        break;
    }
    // A link of unknown kind must not read as "none", which would make isDeviceOffline() probe the
    // server.
    return QStringList{QStringLiteral("other")};
}

QCoro::Task<std::optional<QStringList>> QtConnectivity::connectionTypes()
{
    co_return currentTypes();
}

} // namespace qb
