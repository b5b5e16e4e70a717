#pragma once

#include "connection_guard.h"

#include <QPointer>
#include <QTcpServer>

namespace qb::service {

// A TCP server whose connections carry a ConnectionGuard from their first byte on.
class LimitedTcpServer : public QTcpServer {
public:
    LimitedTcpServer(const ConnectionGuard::Limits& limits, ConnectionGuard::DateSource date,
                     QObject* parent = nullptr);

    // The HTTP server that reads the connections (its readyRead handlers are cut on refusal).
    void setParser(QObject* parser) { m_parser = parser; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGuard::Limits m_limits;
    ConnectionGuard::DateSource m_date;
    QPointer<QObject> m_parser;
};

} // namespace qb::service
