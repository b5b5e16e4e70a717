#include "limited_tcp_server.h"

#include <QTcpSocket>

namespace qb::service {

LimitedTcpServer::LimitedTcpServer(const ConnectionGuard::Limits& limits, ConnectionGuard::DateSource date,
                                   QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_date(std::move(date)) {}

void LimitedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    ConnectionGuard::install(socket, m_limits, m_parser, m_date);
    addPendingConnection(socket);
}

} // namespace qb::service
