#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace qb {

// The one WebSocket of a real-time connection, as the protocol client sees it: open it, send text
// messages, close it; it tells when it is open, each text message that arrives, and once that it
// has closed (with the peer's close code and reason, or the transport's). After close() it says
// nothing more. Production: QtRealtimeSocket; tests: a scripted fake.
class RealtimeSocket : public QObject {
    Q_OBJECT

public:
    // The most one message may bring before the transport itself closes the socket (close code
    // 1009). The protocol client refuses far smaller messages on its own, so one oversized message
    // costs a log line and not the connection.
    static constexpr qint64 kTransportMessageLimit = 16 * 1024 * 1024;

    using QObject::QObject;

    virtual void open(const QUrl& url) = 0;
    virtual void send(const QByteArray& text) = 0;
    virtual void close(int code, const QString& reason) = 0;

Q_SIGNALS:
    void opened();
    void message(const QByteArray& text);
    void closed(int code, const QString& reason);
};

// Makes a fresh socket for each connection attempt.
using RealtimeSocketFactory = std::function<std::unique_ptr<RealtimeSocket>()>;

} // namespace qb
