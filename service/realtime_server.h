#pragma once

#include "json_body.h"
#include "realtime_hub.h"
#include "realtime_options.h"

#include <QHash>
#include <QHostAddress>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocketServer>

#include <functional>
#include <memory>

namespace qb::service {

class RealtimeSession;
class RealtimeTokens;

// The real-time endpoint: a WebSocket listener of its own, at most maxConnections connections
// and maxConnectionsPerClient from one client (more are answered 503 before the handshake), each a
// RealtimeSession; the channels with their history; publishing to a screen, and removing its
// subscriptions or connections on demand.
class RealtimeServer : public QObject {
public:
    // Whether a screen may connect (it is known to the service).
    using ScreenCheck = std::function<bool(const QString& code)>;

    RealtimeServer(RealtimeOptions options, const RealtimeTokens& tokens, ScreenCheck screenKnown,
                   QObject* parent = nullptr);
    ~RealtimeServer() override;

    // Listens on address and port (0 = a free port). The port, or 0 with a reason in *error.
    quint16 listen(const QHostAddress& address, quint16 port, QString* error);

    static QString channelFor(const QString& code);
    static constexpr const char* kPath = "/connection/websocket";
    static constexpr const char* kVersion = "quillbeam-service";

    struct Published {
        quint64 offset = 0;
        int delivered = 0;
    };
    Published publish(const QString& code, const Json& data);
    struct Broadcast {
        int screens = 0;
        int delivered = 0;
    };
    // Publishes data on the channel of every screen with a connection.
    Broadcast publishToConnected(const Json& data);
    // Removes the screen's subscriptions (push "unsubscribe" with code and reason); how many.
    int unsubscribe(const QString& code, int unsubscribeCode, const QString& reason);
    // Closes the screen's connections with a close code and reason; how many.
    int disconnect(const QString& code, int closeCode, const QString& reason);

    struct Stats {
        int connections = 0; // open sockets, handshake or not
        int sessions = 0;    // connected (past the connect command)
        int subscribed = 0;
        int channels = 0;
    };
    Stats stats() const;
    Json screenJson(const QString& code);

    // For the sessions.
    const RealtimeOptions& options() const { return m_options; }
    const RealtimeTokens& tokens() const { return m_tokens; }
    RealtimeHub& hub() { return m_hub; }
    bool mayConnect(const QString& code) const { return m_screenKnown(code); }
    void connected(RealtimeSession* session);
    void forget(RealtimeSession* session);

private:
    class Listener;
    void accept(QTcpSocket* socket);
    void upgraded();
    void forEachConnected(void (RealtimeSession::*action)());

    RealtimeOptions m_options;
    const RealtimeTokens& m_tokens;
    ScreenCheck m_screenKnown;
    RealtimeHub m_hub;
    QWebSocketServer m_webSockets;
    Listener* m_listener = nullptr;
    int m_open = 0;
    QHash<QString, int> m_openByClient;
    QMultiHash<QString, RealtimeSession*> m_byCode;
    // Sockets in their handshake, by peer address and port: the session of an upgraded one owns it.
    QHash<QString, QPointer<QTcpSocket>> m_handshaking;
    QTimer m_sweepTimer;
    // One ping for every connected session at once, and one check of their pongs after the
    // time-out: two timers for all, and the event loop wakes for them twice per interval.
    QTimer m_pingTimer;
    QTimer m_pongTimer;
    // Cleared when the server goes: sockets deleted after that no longer report.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qb::service
