#include "limited_tcp_server.h"

#include <QTcpSocket>
#include <QTimer>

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
    if (m_open >= m_limits.maxConnections) {
        // Answered before its request arrives: a client learns to come back later, and what it
        // sends is never read.
        socket->write("HTTP/1.1 503 Service Unavailable\r\nDate: " + m_date() +
                      "\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        QTimer::singleShot(ConnectionGuard::kDrainTimeoutMs, socket, [socket] { socket->abort(); });
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    ConnectionGuard::install(socket, m_limits, m_parser, m_date, m_inFlight);
    addPendingConnection(socket);
}

} // namespace qb::service
