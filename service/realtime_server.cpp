/*
 * Accepts TCP connections, upgrades them to WebSockets and keeps track of the resulting sessions.
 * A socket goes from Listener to accept, which applies the limits and counts it, then through the
 * WebSocket handshake to upgraded, which wraps it in a RealtimeSession. The session calls
 * connected once its token is accepted, and from then on m_byCode finds it by code for pings,
 * publishing and removal. m_open counts sockets from accept until their deletion, so it also
 * covers those without a connected session. Publications themselves run through the hub, which
 * knows the subscribers by channel.
 */
#include "realtime_server.h"

#include "limited_tcp_server.h"
#include "rate_limiter.h"
#include "realtime_session.h"
#include "realtime_tokens.h"
#include "response_writer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QWebSocket>

namespace qb::service {

// Takes the raw descriptor instead of letting QTcpServer queue a pending connection, so the limits
// are applied before any WebSocket code sees the socket. The new socket has no parent; accept
// settles who owns it.
class RealtimeServer::Listener : public QTcpServer {
public:
    explicit Listener(RealtimeServer& server)
        : QTcpServer(&server)
        , m_server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket();
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_server.accept(socket);
    }

private:
    RealtimeServer& m_server;
};

namespace {

// Counts from the first call and does not follow changes of the system time, so setting the clock
// neither expires history early nor keeps it longer.
qint64 monotonicMs() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

QString peerKey(const QHostAddress& address, quint16 port) {
    return address.toString() + u'|' + QString::number(port);
}

} // namespace

// The hub is built from m_options, not from the parameter, which has been moved from by then;
// m_options must therefore stay declared before m_hub. The ping timer drives the pong check: each
// round of pings starts the single-shot pong timer again. pongTimeoutMs has to be shorter than
// pingIntervalMs, or the next round restarts the timer before it fires.
RealtimeServer::RealtimeServer(RealtimeOptions options, const RealtimeTokens& tokens, ScreenCheck screenKnown,
                               QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_tokens(tokens)
    , m_screenKnown(std::move(screenKnown))
    , m_hub(RealtimeHub::Options{m_options.historySize, m_options.historyTtlSecs * 1000}, monotonicMs)
    , m_webSockets(QStringLiteral("quillbeam-service"), QWebSocketServer::NonSecureMode) {
    m_webSockets.setMaxPendingConnections(std::max(30, m_options.maxConnections));
    QObject::connect(&m_webSockets, &QWebSocketServer::newConnection, this, &RealtimeServer::upgraded);
    QObject::connect(&m_sweepTimer, &QTimer::timeout, this, [this] { m_hub.sweep(); });
    m_sweepTimer.start(60000);
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        forEachConnected(&RealtimeSession::ping);
        m_pongTimer.start(m_options.pongTimeoutMs);
    });
    m_pingTimer.start(m_options.pingIntervalMs);
    m_pongTimer.setSingleShot(true);
    QObject::connect(&m_pongTimer, &QTimer::timeout, this, [this] { forEachConnected(&RealtimeSession::pongDue); });
}

void RealtimeServer::forEachConnected(void (RealtimeSession::*action)()) {
    // A session may close while it is called: call a copy.
    const QList<RealtimeSession*> sessions = m_byCode.values();
    for (RealtimeSession* session : sessions)
        (session->*action)();
}

// Deleting a session calls back into the hub and m_byCode, which is why it happens here, before
// the members are destroyed. The child list is used because m_byCode lacks sessions that have not
// connected yet.
RealtimeServer::~RealtimeServer() {
    // The sessions go first, while the server they report to still exists.
    const QList<RealtimeSession*> sessions = findChildren<RealtimeSession*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(sessions);
    // Sockets still in their handshake go with the WebSocket server, after the counts they would
    // report to.
    *m_alive = false;
}

// Returns the port really bound, which the caller needs when it asked for 0. On failure error is
// written without a null check, so it must point to a string.
quint16 RealtimeServer::listen(const QHostAddress& address, quint16 port, QString* error) {
    m_listener = new Listener(*this);
    if (!m_listener->listen(address, port)) {
        *error = m_listener->errorString();
        delete m_listener;
        m_listener = nullptr;
        return 0;
    }
    return m_listener->serverPort();
}

QString RealtimeServer::channelFor(const QString& code) {
    // A user-limited channel: only the connection whose token names CODE may subscribe.
    return QStringLiteral("screen:tv#") + code;
}

void RealtimeServer::accept(QTcpSocket* socket) {
    const QString client = RateLimiter::clientKey(socket->peerAddress());
    // value() reads a missing client as 0 without adding an entry. With a limit of 64, the 64th
    // socket is accepted and the 65th refused. Refused sockets return before the counters are
    // touched.
    if (m_open >= m_options.maxConnections || m_openByClient.value(client) >= m_options.maxConnectionsPerClient) {
        socket->setParent(this);
        LimitedTcpServer::refuseBusy(socket, httpDate(QDateTime::currentDateTimeUtc()));
        return;
    }
    ++m_open;
    ++m_openByClient[client];
    // Taken now and captured below, because the peer's address and port may no longer be available
    // once the socket has closed.
    const QString key = peerKey(socket->peerAddress(), socket->peerPort());
    m_handshaking.insert(key, socket);
    // Counted until the socket is deleted. The WebSocket classes cut the socket's own signal
    // connections when they take it over, so a child of it reports instead.
    auto* place = new QObject(socket);
    // The shared flag is captured by value, so it can still be read while the server's members are
    // being destroyed. Removing the handshake entry does no harm if upgraded has already taken it.
    // The client's entry goes when its count reaches zero, so the table holds only clients with
    // open sockets.
    QObject::connect(place, &QObject::destroyed, this, [this, client, key, alive = m_alive] {
        if (!*alive)
            return;
        m_handshaking.remove(key);
        --m_open;
        if (--m_openByClient[client] <= 0)
            m_openByClient.remove(client);
    });
    m_webSockets.handleConnection(socket);
}

void RealtimeServer::upgraded() {
    // Drains the queue, since more than one upgraded socket may be waiting.
    while (QWebSocket* socket = m_webSockets.nextPendingConnection()) {
        // The WebSocket does not delete the TCP socket it was made from: its session does.
        QTcpSocket* tcp = m_handshaking.take(peerKey(socket->peerAddress(), socket->peerPort()));
        auto* session = new RealtimeSession(socket, tcp, *this);
        session->setParent(this);
        // The path is checked only after the upgrade, so the client gets a WebSocket close code
        // and reason. The session is created first because it does the closing and cleans up
        // afterwards.
        if (socket->requestUrl().path() != QLatin1String(kPath))
            session->disconnectWith(RealtimeSession::kBadRequest, QStringLiteral("unknown path"));
    }
}

// The session's code must be set before this call, as it is the key that forget later uses.
void RealtimeServer::connected(RealtimeSession* session) {
    m_byCode.insert(session->code(), session);
}

void RealtimeServer::forget(RealtimeSession* session) {
    // A session that never connected has no code and was never entered. Removing by code and
    // pointer leaves other connections of the same screen in place.
    if (!session->code().isEmpty())
        m_byCode.remove(session->code(), session);
}

RealtimeServer::Published RealtimeServer::publish(const QString& code, const Json& data) {
    Published published;
    published.offset = m_hub.publish(channelFor(code), data, &published.delivered);
    return published;
}

RealtimeServer::Broadcast RealtimeServer::publishToConnected(const Json& data) {
    Broadcast sent;
    // Each code is taken once, so a screen with two connections gets one publication, which the
    // hub sends to both. The list is a copy, so sessions may close during the loop. A connected
    // screen without a subscription adds 1 to screens and nothing to delivered, but its channel's
    // history still gets the data.
    const QList<QString> codes = m_byCode.uniqueKeys();
    for (const QString& code : codes) {
        sent.delivered += publish(code, data).delivered;
        ++sent.screens;
    }
    return sent;
}

// Only the subscriptions end; the connections stay open and may subscribe again. Sessions without
// a subscription are skipped and not counted.
int RealtimeServer::unsubscribe(const QString& code, int unsubscribeCode, const QString& reason) {
    int count = 0;
    for (RealtimeSession* session : m_byCode.values(code)) {
        if (session->isSubscribed()) {
            session->unsubscribeByServer(unsubscribeCode, reason);
            ++count;
        }
    }
    return count;
}

int RealtimeServer::disconnect(const QString& code, int closeCode, const QString& reason) {
    const QList<RealtimeSession*> sessions = m_byCode.values(code);
    // values() returned a copy, so closing sessions cannot disturb the loop.
    for (RealtimeSession* session : sessions)
        session->disconnectWith(closeCode, reason);
    return int(sessions.size());
}

RealtimeServer::Stats RealtimeServer::stats() const {
    Stats stats;
    stats.connections = m_open;
    stats.sessions = int(m_byCode.size());
    for (const RealtimeSession* session : m_byCode)
        stats.subscribed += session->isSubscribed() ? 1 : 0;
    stats.channels = m_hub.channelCount();
    return stats;
}

// Not const because asking for the position creates the channel if it does not exist yet, with a
// fresh epoch and offset 0. The hub's sweep drops it again if it stays unused.
Json RealtimeServer::screenJson(const QString& code) {
    const QString channel = channelFor(code);
    const RealtimeHub::Position position = m_hub.position(channel);
    int subscribed = 0;
    const QList<RealtimeSession*> sessions = m_byCode.values(code);
    for (const RealtimeSession* session : sessions)
        subscribed += session->isSubscribed() ? 1 : 0;
    Json view = Json::object();
    view["channel"] = channel.toStdString();
    view["connections"] = sessions.size();
    view["subscribed"] = subscribed;
    view["epoch"] = position.epoch.toStdString();
    view["offset"] = position.offset;
    return view;
}

} // namespace qb::service
