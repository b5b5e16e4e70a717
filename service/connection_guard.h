#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace qb::service {

// Watches what arrives on one connection before the HTTP parser reads it, and cuts off a request
// whose head or body is too large: the client gets 431 or 413, the rest of what it sends is read
// and thrown away, and the connection is closed. It also ends connections that take too long: a
// head not complete within headTimeoutMs of its first byte or a request not complete within
// requestTimeoutMs get 408 and are closed; a connection on which nothing moves either way for
// idleTimeoutMs is closed (with 408 when a request was under way).
class ConnectionGuard : public QObject {
public:
    struct Limits {
        qint64 maxHeaderBytes = 64 * 1024;
        qint64 maxBodyBytes = 2 * 1024 * 1024;
        int headTimeoutMs = 15000;
        int requestTimeoutMs = 120000;
        int idleTimeoutMs = 60000;
        // Open connections at once, and from one client (an IPv4 address or an IPv6 /64, as
        // RateLimiter::clientKey counts them); LimitedTcpServer answers more with 503 and closes
        // them. One client cannot take every place: the others keep being served while it floods.
        int maxConnections = 128;
        int maxConnectionsPerClient = 32;
        // Request bodies being received on all connections together; a body that would go beyond
        // is answered 503 and dropped.
        qint64 maxBodyBytesInFlight = 64 * 1024 * 1024;
    };
    // Bytes of request bodies under way, shared by the guards of one server.
    using InFlight = std::shared_ptr<qint64>;
    using DateSource = std::function<QByteArray()>;

    // Installs a guard on socket; it must be connected to readyRead before the HTTP server is, so
    // call this before the socket is handed over. parser is the object whose readyRead handler is
    // cut off when a request is refused.
    static void install(QTcpSocket* socket, const Limits& limits, QObject* parser, DateSource date,
                        InFlight inFlight = {});
    ~ConnectionGuard() override;
    static ConnectionGuard* of(QTcpSocket* socket);

    // One request has been read completely: the next one is counted from zero.
    void requestDone();

    static constexpr qint64 kMaxDrainBytes = 16 * 1024 * 1024;
    static constexpr int kDrainTimeoutMs = 5000;

private:
    ConnectionGuard(QTcpSocket* socket, const Limits& limits, QObject* parser, DateSource date,
                    InFlight inFlight);
    // Counts this request's body so far against the shared budget; false when that is spent.
    bool account();
    void release();

    void onReadyRead();
    void takeHead(const QByteArray& chunk);
    void refuse(int status, const QString& message);
    void drain();
    void drainBytes(const QByteArray& bytes);
    void activity();
    void timeOut(const QString& message);

    QPointer<QTcpSocket> m_socket;
    Limits m_limits;
    QPointer<QObject> m_parser;
    DateSource m_date;

    QByteArray m_head;
    bool m_headDone = false;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    qint64 m_bodySeen = 0;

    bool m_refused = false;
    bool m_drainChunked = false; // drain until the last chunk, else m_drainLeft bytes
    qint64 m_drainLeft = 0;
    QByteArray m_drainTail;

    bool m_requestStarted = false;
    InFlight m_inFlight;
    qint64 m_accounted = 0;
    QTimer* m_idleTimer = nullptr;
    QTimer* m_headTimer = nullptr;
    QTimer* m_requestTimer = nullptr;
};

} // namespace qb::service
