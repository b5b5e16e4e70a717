#pragma once

#include <QString>

namespace qb::service {

// Settings of the real-time endpoint.
struct RealtimeOptions {
    quint16 port = 0;  // 0 = a free port (on the service's address)
    QString publicUrl; // the WebSocket URL "/rt_token.php" names; empty = ws://HOST:PORT/connection/websocket
    qint64 tokenTtlSecs = 3600;
    int pingIntervalMs = 25000;
    int pongTimeoutMs = 8000;    // a ping not answered within this closes with 3012
    int connectTimeoutMs = 15000; // no connect command within this closes with 3502
    int expiredCloseDelayMs = 25000; // an expired connection not refreshed within this closes with 3005
    int historySize = 20;
    qint64 historyTtlSecs = 300;
    int maxConnections = 20000;
    int maxConnectionsPerClient = 64; // per IPv4 address or IPv6 /64
    qint64 maxMessageBytes = 64 * 1024;
    qint64 maxQueuedBytes = 1024 * 1024; // unsent bytes beyond this close a slow client with 3008
    int commandBurst = 50;               // commands a connection may send at once ...
    int commandsPerSecond = 10;          // ... and then on average
};

} // namespace qb::service
