#pragma once

#include "realtime_socket.h"

#include <QWebSocket>

namespace qb {

// A RealtimeSocket over QWebSocket (Qt WebSockets). Messages over kTransportMessageLimit close the
// socket with 1009; binary messages are not part of the JSON protocol and are dropped with a line.
class QtRealtimeSocket final : public RealtimeSocket {
    Q_OBJECT

public:
    explicit QtRealtimeSocket(QObject* parent = nullptr);
    ~QtRealtimeSocket() override;

    void open(const QUrl& url) override;
    void send(const QByteArray& text) override;
    void close(int code, const QString& reason) override;

private:
    void onDisconnected();

    QWebSocket m_socket;
    QString m_lastError;
    bool m_closedByUs = false;
    bool m_reported = false;
};

} // namespace qb
