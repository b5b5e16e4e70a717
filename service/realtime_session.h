#pragma once

#include "json_body.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace qb::service {

class RealtimeServer;

// One client of the real-time endpoint, speaking the Centrifugo client protocol (JSON): connect
// with a token, refresh it, subscribe to its screen's channel (with recovery), unsubscribe; the
// server's pings with the pong check, the connect time-out and the expiry of its token. Every
// frame is read through the bounded JSON reader; a frame it cannot use closes the connection with
// 3501, a flood of commands with 3013. The session deletes itself when its socket is gone.
class RealtimeSession : public QObject {
public:
    // Owns socket, and tcp, the connection it was upgraded from.
    RealtimeSession(QWebSocket* socket, QTcpSocket* tcp, RealtimeServer& server);
    ~RealtimeSession() override;

    QString code() const { return m_code; }
    bool isSubscribed() const { return !m_channel.isEmpty(); }

    // A frame of its own: sent as it is (a slow client whose queue is full is closed).
    void sendFrame(const QByteArray& frame);
    // The server removes the subscription: an unsubscribe push with code and reason.
    void unsubscribeByServer(int code, const QString& reason);
    // Closes the socket with a close code and reason.
    void disconnectWith(int code, const QString& reason);
    // The server's ping ({}); pongDue() closes with 3012 when it was not answered since.
    void ping();
    void pongDue();

    // Close codes and error codes of the protocol that this side uses.
    enum Close {
        kShutdown = 3001,
        kExpired = 3005,
        kSlow = 3008,
        kNoPong = 3012,
        kTooManyRequests = 3013,
        kInvalidToken = 3500,
        kBadRequest = 3501,
        kStale = 3502,
    };
    enum Error {
        kPermissionDenied = 103,
        kMethodNotFound = 104,
        kAlreadySubscribed = 105,
        kNotAvailable = 108,
        kTokenExpired = 109,
    };

private:
    void onText(const QString& message);
    // One command; its reply is appended to replies. False when the connection was closed.
    bool handle(const Json& command, QList<QByteArray>& replies);
    Json connect(const Json& params, int* error);
    Json subscribe(const Json& params, int* error);
    Json refresh(const Json& params, int* error);
    Json unsubscribe(const Json& params);
    bool takeToken();
    void armExpiry(qint64 expiresAt);
    void leaveChannel();

    static QByteArray reply(quint64 id, const char* method, const Json& result);
    static QByteArray errorReply(quint64 id, int code);

    QPointer<QWebSocket> m_socket;
    QPointer<QTcpSocket> m_tcp;
    RealtimeServer& m_server;
    QString m_code; // set once connected
    QString m_channel;
    bool m_closing = false;
    bool m_awaitingPong = false;
    QString m_clientId;
    QTimer m_connectTimer;
    QTimer m_expiryTimer;
    QElapsedTimer m_bucketClock;
    double m_bucket = 0;
};

} // namespace qb::service
