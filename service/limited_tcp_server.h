#pragma once

#include "connection_guard.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

namespace qb::service {

// A TCP server whose connections carry a ConnectionGuard from their first byte on, and that keeps
// at most Limits::maxConnections open, at most Limits::maxConnectionsPerClient of them from one
// client: one more gets "503 Service Unavailable" and is closed.
class LimitedTcpServer : public QTcpServer {
public:
    LimitedTcpServer(const ConnectionGuard::Limits& limits, ConnectionGuard::DateSource date,
                     QObject* parent = nullptr);

    // The HTTP server that reads the connections (its readyRead handlers are cut on refusal).
    void setParser(QObject* parser) { m_parser = parser; }
    int openConnections() const { return m_open; }
    int openConnections(const QHostAddress& client) const;

    // Answers a connection over the limit "503 Service Unavailable" before its request arrives
    // and closes it; the socket deletes itself.
    static void refuseBusy(QTcpSocket* socket, const QByteArray& date);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGuard::Limits m_limits;
    ConnectionGuard::DateSource m_date;
    QPointer<QObject> m_parser;
    int m_open = 0;
    QHash<QString, int> m_openByClient; // by RateLimiter::clientKey; clients with none are removed
    ConnectionGuard::InFlight m_inFlight = std::make_shared<qint64>(0);
};

} // namespace qb::service
