/*
 * Runs one client connection: it answers JSON commands and passes the hub's frames on. onText
 * splits a message into commands, handle checks each and calls connect, refresh, subscribe or
 * unsubscribe, and the collected replies leave through sendFrame. connect must succeed first: it
 * sets m_code, which fixes the one channel the session may join. Protocol errors, time-outs and an
 * overfull send queue end in disconnectWith, which sets m_closing so that later input and output
 * are ignored. The object deletes itself after either of its sockets reports a disconnect.
 */
#include "realtime_session.h"

#include "realtime_server.h"
#include "realtime_tokens.h"

#include <QUuid>

namespace qb::service {

namespace {

const QString kBadRequestReason = QStringLiteral("bad request");

// A missing key yields a shared null value, so callers can test the type without checking for
// presence first. params must be an object, which handle has made sure of. The reference is valid
// only as long as params.
const Json& field(const Json& params, const char* key) {
    static const Json none;
    const auto it = params.find(key);
    return it == params.end() ? none : *it;
}

bool flag(const Json& params, const char* key) {
    // Only a JSON true counts; 1 or the string "true" reads as false.
    return field(params, key) == Json(true);
}

QByteArray tokenOf(const Json& params) {
    return fromJsonString(field(params, "token")).toUtf8();
}

// The methods a client may send that this server does not serve; each gets an error reply.
int unservedMethodError(const std::string& method) {
    if (method == "publish")
        return RealtimeSession::kPermissionDenied;
    if (method == "presence" || method == "presence_stats" || method == "history" || method == "rpc" ||
        method == "sub_refresh")
        return RealtimeSession::kNotAvailable;
    // Zero marks a method unknown to this server; handle then closes the connection instead of
    // sending an error reply.
    return 0;
}

const char* errorMessage(int code) {
    switch (code) {
    case RealtimeSession::kPermissionDenied:
        return "permission denied";
    case RealtimeSession::kMethodNotFound:
        return "method not found";
    case RealtimeSession::kAlreadySubscribed:
        return "already subscribed";
    case RealtimeSession::kNotAvailable:
        return "not available";
    case RealtimeSession::kTokenExpired:
        return "token expired";
    default:
        return "error";
    }
}

} // namespace

// Takes over both sockets and starts the connect time-out. The WebSocket becomes a child, while
// the TCP socket, which may be null, is deleted in the destructor. The command bucket starts full,
// so a new client can send its whole burst at once.
RealtimeSession::RealtimeSession(QWebSocket* socket, QTcpSocket* tcp, RealtimeServer& server)
    : m_socket(socket)
    , m_tcp(tcp)
    , m_server(server) {
    const RealtimeOptions& options = server.options();
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(quint64(options.maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(options.maxMessageBytes));
    m_bucket = options.commandBurst;
    m_bucketClock.start();
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeSession::onText);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this] { disconnectWith(kBadRequest, QStringLiteral("binary frames are not read")); });
    // May run twice, once per socket. That is harmless: leaveChannel does nothing the second time,
    // and repeated deleteLater calls delete once. Deletion is deferred because the signal comes
    // from a socket that the session itself deletes.
    const auto gone = [this] {
        leaveChannel();
        deleteLater();
    };
    QObject::connect(socket, &QWebSocket::disconnected, this, gone);
    // A peer that just goes away (no close frame) is seen on the TCP socket.
    if (tcp)
        QObject::connect(tcp, &QAbstractSocket::disconnected, this, gone);

    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this,
                     [this] { disconnectWith(kStale, QStringLiteral("stale")); });
    m_connectTimer.start(options.connectTimeoutMs);
    m_expiryTimer.setSingleShot(true);
    QObject::connect(&m_expiryTimer, &QTimer::timeout, this,
                     [this] { disconnectWith(kExpired, QStringLiteral("connection expired")); });
}

// The hub and the server hold plain pointers to this session, so both are told before anything is
// freed. The WebSocket runs over the TCP socket and therefore goes first. Deleting the TCP socket
// is also what makes the server lower its connection counts.
RealtimeSession::~RealtimeSession() {
    leaveChannel();
    m_server.forget(this);
    delete m_socket.data();
    delete m_tcp.data();
}

// m_channel is empty exactly when there is no subscription, so this can be called at any time and
// more than once.
void RealtimeSession::leaveChannel() {
    if (!m_channel.isEmpty())
        m_server.hub().unsubscribe(m_channel, this);
    m_channel.clear();
}

void RealtimeSession::sendFrame(const QByteArray& frame) {
    if (m_closing || !m_socket)
        return;
    // Measures what is already waiting, not the new frame, so the queue can pass the limit by one
    // frame before the next send closes the connection.
    if (m_socket->bytesToWrite() > m_server.options().maxQueuedBytes) {
        disconnectWith(kSlow, QStringLiteral("slow"));
        return;
    }
    m_socket->sendTextMessage(QString::fromUtf8(frame));
}

void RealtimeSession::disconnectWith(int code, const QString& reason) {
    if (m_closing || !m_socket)
        return;
    // Set first, so that calls made from here on return at the top and the first code and reason
    // are the ones the client gets. It is never cleared; a closing session cannot be used again.
    m_closing = true;
    // Leaves the hub at once instead of waiting for the socket to close, so no further
    // publications are addressed to this session.
    leaveChannel();
    m_connectTimer.stop();
    m_expiryTimer.stop();
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
    // A peer that never answers the close handshake is cut off.
    QTimer::singleShot(5000, m_socket, [socket = m_socket] {
        if (socket)
            socket->abort();
    });
}

void RealtimeSession::unsubscribeByServer(int code, const QString& reason) {
    if (m_channel.isEmpty() || m_closing)
        return;
    // Copied because leaveChannel clears m_channel, and the push still has to name the channel.
    const QString channel = m_channel;
    leaveChannel();
    Json push = Json::object();
    push["channel"] = channel.toStdString();
    push["unsubscribe"] = Json{{"code", code}, {"reason", reason.toStdString()}};
    sendFrame(dumpJson(Json{{"push", push}}));
}

// A token bucket like the rate limiter's, but per connection and on elapsed time. With a burst of
// 50 and 10 per second, a client that has used up its burst has 2.5 tokens after 250 ms: two
// commands pass and the third is refused. restart() returns the time since the last call and
// begins the next span, so no time is counted twice.
bool RealtimeSession::takeToken() {
    const RealtimeOptions& options = m_server.options();
    m_bucket = std::min<double>(options.commandBurst,
                                m_bucket + m_bucketClock.restart() * options.commandsPerSecond / 1000.0);
    if (m_bucket < 1)
        return false;
    m_bucket -= 1;
    return true;
}

void RealtimeSession::onText(const QString& message) {
    if (m_closing)
        return;
    // Several commands in one message, one per line; they are answered in one message, in order.
    const QList<QByteArray> lines = message.toUtf8().split('\n');
    QList<QByteArray> replies;
    for (const QByteArray& line : lines) {
        // An empty line is treated like malformed JSON, so a message that ends in a newline closes
        // the connection as well.
        const std::optional<Json> command = line.isEmpty() ? std::nullopt : parseJson(line, "realtime frame");
        if (!command || !command->is_object()) {
            disconnectWith(kBadRequest, kBadRequestReason);
            return;
        }
        bool open = false;
        try {
            // If handle throws, open keeps its false value, and the loop ends below just as it
            // does after a refused command.
            open = handle(*command, replies);
        } catch (const std::exception&) {
            disconnectWith(kBadRequest, kBadRequestReason);
        }
        // The connection is closing, so the remaining lines are not run and the replies gathered
        // so far are dropped.
        if (!open)
            return;
    }
    if (!replies.isEmpty())
        sendFrame(replies.join('\n'));
}

// Returns whether the connection is still usable; after false the caller must stop. A command is
// an object with an optional id and one method key whose value holds the parameters, such as
// {"id":1,"connect":{}}. An error reply still returns true, because the client may carry on after
// it.
bool RealtimeSession::handle(const Json& command, QList<QByteArray>& replies) {
    if (command.empty()) {
        // A pong: allowed once per ping, never unprompted.
        if (!m_awaitingPong) {
            disconnectWith(kBadRequest, kBadRequestReason);
            return false;
        }
        m_awaitingPong = false;
        return true;
    }
    // Comes after the pong branch, so pongs cost no token.
    if (!takeToken()) {
        disconnectWith(kTooManyRequests, QStringLiteral("too many requests"));
        return false;
    }
    std::string method;
    for (auto it = command.begin(); it != command.end(); ++it) {
        if (it.key() == "id")
            continue;
        // A second key besides id, or parameters that are not an object, make the command invalid.
        // The handlers rely on this when they look up fields in params.
        if (!method.empty() || !it.value().is_object()) {
            disconnectWith(kBadRequest, kBadRequestReason);
            return false;
        }
        method = it.key();
    }
    const Json& id = command.contains("id") ? command["id"] : Json();
    if (method == "send" && id.is_null())
        return true; // asynchronous messages have no use here and need no reply
    // The id must be a positive integer, since the reply carries it back: 0, -1, 1.5 and "1" are
    // all refused. A command with nothing but an id ends here too, as method is still empty.
    if (method.empty() || !id.is_number_unsigned() || id.get<quint64>() == 0) {
        disconnectWith(kBadRequest, kBadRequestReason);
        return false;
    }
    const quint64 n = id.get<quint64>();
    const Json& params = command[method];
    if (m_code.isEmpty() != (method == "connect")) {
        // Nothing before connect, and connect only once.
        disconnectWith(kBadRequest, kBadRequestReason);
        return false;
    }
    int error = 0;
    Json result;
    if (method == "connect")
        result = connect(params, &error);
    else if (method == "subscribe")
        result = subscribe(params, &error);
    else if (method == "refresh")
        result = refresh(params, &error);
    else if (method == "unsubscribe")
        result = unsubscribe(params);
    else if (!(error = unservedMethodError(method))) {
        disconnectWith(kBadRequest, kBadRequestReason);
        return false;
    }
    // A handler may have closed the connection, for example over an invalid token; its empty
    // result must not be sent as a success.
    if (m_closing)
        return false;
    replies.append(error ? errorReply(n, error) : reply(n, method.c_str(), result));
    return true;
}

Json RealtimeSession::connect(const Json& params, int* error) {
    const RealtimeTokens::Check check =
        m_server.tokens().check(tokenOf(params));
    // An expired token gets an error reply and leaves m_code empty, so the client may try connect
    // again with a new one. The connect timer keeps running and limits how long that can go on.
    if (check.result == RealtimeTokens::Check::Result::Expired) {
        *error = kTokenExpired;
        return {};
    }
    if (check.result != RealtimeTokens::Check::Result::Valid || !m_server.mayConnect(check.code)) {
        disconnectWith(kInvalidToken, QStringLiteral("invalid token"));
        return {};
    }
    // Must be set before connected(), which files the session under its code. From here on handle
    // accepts the other methods and refuses a second connect.
    m_code = check.code;
    m_clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connectTimer.stop();
    m_server.connected(this);
    armExpiry(check.expiresAt);
    Json result = Json::object();
    result["client"] = m_clientId.toStdString();
    result["version"] = RealtimeServer::kVersion;
    result["expires"] = true;
    result["ttl"] = std::max<qint64>(0, check.expiresAt - m_server.tokens().now());
    // Sent in whole seconds, at least 1: 25000 ms becomes 25, and 400 ms would become 1 rather
    // than 0.
    result["ping"] = std::max(1, m_server.options().pingIntervalMs / 1000);
    result["pong"] = true;
    return result;
}

// Extends a connection without reconnecting. The new token must name the same code, so a session
// cannot change to another screen. An expired token only gets an error, and the running expiry
// timer stays as it was.
Json RealtimeSession::refresh(const Json& params, int* error) {
    const RealtimeTokens::Check check =
        m_server.tokens().check(tokenOf(params));
    if (check.result == RealtimeTokens::Check::Result::Expired) {
        *error = kTokenExpired;
        return {};
    }
    if (check.result != RealtimeTokens::Check::Result::Valid || check.code != m_code) {
        disconnectWith(kInvalidToken, QStringLiteral("invalid token"));
        return {};
    }
    armExpiry(check.expiresAt);
    Json result = Json::object();
    result["expires"] = true;
    result["ttl"] = std::max<qint64>(0, check.expiresAt - m_server.tokens().now());
    return result;
}

// expiresAt is in seconds and the timer in milliseconds. A token with 60 s left and a delay of
// 25000 gives 85000 ms. The clamp keeps the value within the timer's int and turns a negative
// result into 0. Starting the timer again replaces the earlier deadline, which is how refresh
// extends the connection.
void RealtimeSession::armExpiry(qint64 expiresAt) {
    const qint64 ms = (expiresAt - m_server.tokens().now()) * 1000 + m_server.options().expiredCloseDelayMs;
    m_expiryTimer.start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

Json RealtimeSession::subscribe(const Json& params, int* error) {
    const QString channel = fromJsonString(field(params, "channel"));
    // The only channel allowed is the one built from the session's own code, so one m_channel is
    // enough. A second subscribe passes this test and is stopped by the next.
    if (channel != RealtimeServer::channelFor(m_code)) {
        *error = kPermissionDenied;
        return {};
    }
    if (!m_channel.isEmpty()) {
        *error = kAlreadySubscribed;
        return {};
    }
    RealtimeHub& hub = m_server.hub();
    Json result = Json::object();
    if (flag(params, "recoverable") || flag(params, "positioned")) {
        if (flag(params, "recover")) {
            const Json& offset = field(params, "offset");
            // A missing or unsuitable offset counts as 0, meaning that nothing has been seen. If
            // the channel is new, this call creates it with a fresh epoch, so an older position
            // does not match.
            const RealtimeHub::Recovery recovery =
                hub.recover(channel, fromJsonString(field(params, "epoch")),
                            offset.is_number_unsigned() ? offset.get<quint64>() : 0);
            // Sent even when recovery fails, so the client can tell from recovered being false
            // that it may have missed something.
            result["was_recovering"] = true;
            result["recovered"] = recovery.recovered;
            Json publications = Json::array();
            for (const RealtimeHub::Publication& publication : recovery.publications)
                publications.push_back(RealtimeHub::publicationJson(publication));
            if (!publications.empty())
                result["publications"] = std::move(publications);
        }
        const RealtimeHub::Position position = hub.position(channel);
        result["recoverable"] = flag(params, "recoverable");
        result["positioned"] = true;
        result["epoch"] = position.epoch.toStdString();
        result["offset"] = position.offset;
    }
    // Recovery, position and subscription follow each other without a return to the event loop.
    // Nothing published can fall between the offset reported here and the first live push.
    hub.subscribe(channel, this);
    m_channel = channel;
    return result;
}

// Answers with an empty result even if the named channel is not the subscribed one; in that case
// nothing changes.
Json RealtimeSession::unsubscribe(const Json& params) {
    if (fromJsonString(field(params, "channel")) == m_channel)
        leaveChannel();
    return Json::object();
}

void RealtimeSession::ping() {
    // A session that still owes a pong gets no second ping, so one flag is enough to match each
    // pong to its ping.
    if (m_awaitingPong || m_closing)
        return;
    m_awaitingPong = true;
    sendFrame("{}");
}

void RealtimeSession::pongDue() {
    // A session that connected after the last round of pings has no pong outstanding and is left
    // alone.
    if (m_awaitingPong)
        disconnectWith(kNoPong, QStringLiteral("no pong"));
}

QByteArray RealtimeSession::reply(quint64 id, const char* method, const Json& result) {
    Json frame = Json::object();
    frame["id"] = id;
    // The result sits under the method's own name, and a result that is not an object is sent as
    // an empty one.
    frame[method] = result.is_object() ? result : Json::object();
    return dumpJson(frame);
}

QByteArray RealtimeSession::errorReply(quint64 id, int code) {
    Json frame = Json::object();
    frame["id"] = id;
    frame["error"] = Json{{"code", code}, {"message", errorMessage(code)}};
    return dumpJson(frame);
}

} // namespace qb::service
