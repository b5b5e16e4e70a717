/*
 * Accepts connections, counts them in total and per client, and refuses those over a limit.
 * Accepted sockets get a guard and then go to the HTTP server; refused ones get a fixed answer and
 * are never counted. The counts fall again when a socket object is destroyed.
 */
#include "limited_tcp_server.h"

#include "rate_limiter.h"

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
    // The peer address is known only once the descriptor is set. value() reads a missing client as
    // 0 without adding an entry.
    const QString client = RateLimiter::clientKey(socket->peerAddress());
    if (m_open >= m_limits.maxConnections || m_openByClient.value(client) >= m_limits.maxConnectionsPerClient) {
        refuseBusy(socket, m_date());
        return;
    }
    ++m_open;
    ++m_openByClient[client];
    // Tied to destroyed, so each counted socket is taken off exactly once, however its connection
    // ends.
    connect(socket, &QObject::destroyed, this, [this, client] {
        --m_open;
        if (--m_openByClient[client] <= 0)
            m_openByClient.remove(client);
    });
    // The guard goes on before the socket is handed over, so it is in place before the HTTP server
    // sees the connection.
    ConnectionGuard::install(socket, m_limits, m_parser, m_date, m_inFlight);
    addPendingConnection(socket);
}

void LimitedTcpServer::refuseBusy(QTcpSocket* socket, const QByteArray& date) {
    // Answered before its request arrives: a client learns to come back later, and what it sends
    // is never read.
    socket->write("HTTP/1.1 503 Service Unavailable\r\nDate: " + date +
                  "\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Connected before disconnectFromHost, which may emit disconnected right away.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // Ends a connection whose client does not close in time. The socket is the timer's context, so
    // nothing fires if it is already gone.
    QTimer::singleShot(ConnectionGuard::kDrainTimeoutMs, socket, [socket] { socket->abort(); });
}

int LimitedTcpServer::openConnections(const QHostAddress& client) const {
    return m_openByClient.value(RateLimiter::clientKey(client));
}

} // namespace qb::service
