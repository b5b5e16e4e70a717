/*
 * Keeps one real-time connection, with at most one channel subscription, alive over replaceable
 * sockets. An attempt runs from startAttempt(), with a token fetch when needed, through
 * openSocket() and onOpened() to onConnectReply(). Incoming text goes from onMessage() to
 * handle(), which matches replies to m_pending by id and passes pushes on. Socket closes,
 * time-outs and disconnect pushes end in reconnectAfterLoss() or endForGood(), which both clear
 * the connection's state through dropTransport(). The subscription keeps its stream position
 * across connections, so the next request can ask for what was missed.
 */
#include "realtime_client.h"

#include "backoff.h"
#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/json_reader.h"
#include "core/print.h"
#include "protocol_json.h"

namespace qb {

using namespace protocol;

namespace {

// What the token source answers; a source that throws answers a failure in its error's words.
QCoro::Task<TokenAnswer> askTokenSource(TokenSource source)
{
    try {
        co_return co_await source();
    } catch (...) {
        co_return TokenAnswer::failed(currentErrorText());
    }
}

// Held between 0 and one year, so a negative or huge value from the server cannot give a negative
// or overflowing timer delay: -5 gives 0 s, 90 gives 90 s.
std::chrono::seconds secondsField(const Json& object, const char* key)
{
    return std::chrono::seconds(std::clamp<qint64>(intField(object, key), 0, 365LL * 24 * 3600));
}

// Server pushes this client has no use for: read and passed over without a line.
bool isQuietPush(const Json& push)
{
    for (const char* kind : {"join", "leave", "message", "connect", "refresh"}) {
        if (push.contains(kind))
            return true;
    }
    return false;
}

} // namespace

// ---- Subscription ----

RealtimeSubscription::RealtimeSubscription(RealtimeClient& client, QString channel)
    : QObject(&client)
    , m_client(client)
    , m_channel(std::move(channel))
    , m_resubscribeTimer(client.m_clock)
{
}

// Only the state changes here when the client is not connected; the request then goes out with the
// connect message in onOpened() or after the connect reply.
void RealtimeSubscription::subscribe()
{
    if (m_state != State::Unsubscribed)
        return;
    m_state = State::Subscribing;
    // A handler of the signal may delete this object, so members are touched afterwards only while
    // the pointer still holds.
    const QPointer<RealtimeSubscription> self(this);
    Q_EMIT subscribing(RealtimeClient::kConnectCalled, QStringLiteral("subscribe called"));
    if (self && m_client.state() == RealtimeClient::State::Connected)
        m_client.sendSubscribe();
}

RealtimeSubscription::Json RealtimeSubscription::subscribeRequest() const
{
    Json request = Json::object();
    request["channel"] = m_channel.toStdString();
    request["recoverable"] = true;
    // Set once a reply has called the channel recoverable. With a last offset of 42 the request
    // carries "offset": 42 and the stored epoch, and the reply can bring the later publications.
    if (m_recover) {
        request["recover"] = true;
        request["epoch"] = m_epoch.toStdString();
        request["offset"] = m_offset;
    }
    return request;
}

// Takes the new stream position before emitting subscribed(), so the handlers and the replay below
// already work with it. A reply that comes when the subscription is no longer waiting for one is
// dropped.
void RealtimeSubscription::onReply(const Json& result)
{
    if (m_state != State::Subscribing)
        return;
    m_state = State::Subscribed;
    m_resubscribeAttempts = 0;
    m_resubscribeTimer.stop();
    if (boolField(result, "recoverable")) {
        m_recover = true;
        m_epoch = textField(result, "epoch");
        m_offset = unsignedField(result, "offset");
    }
    const QPointer<RealtimeSubscription> self(this);
    Q_EMIT subscribed(boolField(result, "recovered"), boolField(result, "was_recovering"));
    // The publications missed while away, in order, right after the subscribed event.
    const auto missed = result.find("publications");
    if (missed == result.end() || !missed->is_array())
        return;
    for (const Json& pub : *missed) {
        // Each publication runs handlers that may delete the subscription or lose the connection;
        // the rest of the list is then left undelivered.
        if (!self || m_state != State::Subscribed)
            return;
        onPublication(pub);
    }
}

// Codes below 100, code 109 and errors marked temporary keep the state at Subscribing and try
// again after a delay. Any other code ends the subscription until subscribe() is called again.
void RealtimeSubscription::onError(int code, const QString& message, bool temporary)
{
    if (m_state != State::Subscribing)
        return;
    const QPointer<RealtimeSubscription> self(this);
    if (code < 100 || code == 109 || temporary) {
        Q_EMIT error(message);
        if (self)
            resubscribeLater();
        return;
    }
    m_state = State::Unsubscribed;
    Q_EMIT unsubscribed(code, message);
}

void RealtimeSubscription::resubscribeLater()
{
    // The counter is passed before it is raised, so the first retry uses step 0. With a minimum of
    // 500 ms and a maximum of 20 s, step 3 waits between 500 and 4500 ms. A successful reply sets
    // the counter back to 0.
    const Duration delay = backoffDelay(m_resubscribeAttempts++, m_client.m_config.minResubscribeDelay,
                                        m_client.m_config.maxResubscribeDelay, m_client.m_random);
    m_resubscribeTimer.start(delay, [this] {
        // The connection may have gone by the time the delay ends; the next connect then carries
        // the subscription instead.
        if (m_state == State::Subscribing && m_client.state() == RealtimeClient::State::Connected)
            m_client.sendSubscribe();
    });
}

void RealtimeSubscription::onUnsubscribePush(int code, const QString& reason)
{
    if (m_state == State::Unsubscribed)
        return;
    m_resubscribeTimer.stop();
    const QPointer<RealtimeSubscription> self(this);
    // From 2500 up the server wants the client to subscribe again, which happens at once and with
    // the stored position. Lower codes, including a missing one read as 0, end the subscription.
    if (code >= 2500) {
        m_state = State::Subscribing;
        Q_EMIT subscribing(code, reason);
        if (self && m_state == State::Subscribing && m_client.state() == RealtimeClient::State::Connected)
            m_client.sendSubscribe();
        return;
    }
    m_state = State::Unsubscribed;
    Q_EMIT unsubscribed(code, reason);
}

void RealtimeSubscription::onPublication(const Json& pub)
{
    if (!pub.is_object()) {
        appPrint(QStringLiteral("⚡ Realtime: publication that is not an object ignored"));
        return;
    }
    // A publication without an offset, or with offset 0, leaves the recovery position where it
    // was.
    if (const quint64 offset = unsignedField(pub, "offset"))
        m_offset = offset;
    const auto data = pub.find("data");
    if (data == pub.end()) {
        appPrint(QStringLiteral("⚡ Realtime: publication without data ignored"));
        return;
    }
    // The data is passed on as compact JSON text, whatever its JSON type, so receivers parse it
    // themselves.
    Q_EMIT publication(QByteArray::fromStdString(data->dump()));
}

// Puts an active subscription back to waiting without emitting a signal. Epoch and offset are kept
// for recovery, and the retry timer is not needed because the next connection sends the request
// anyway.
void RealtimeSubscription::onTransportLost()
{
    m_resubscribeTimer.stop();
    if (m_state != State::Unsubscribed)
        m_state = State::Subscribing;
}

// ---- Client ----

void RealtimeClient::SocketDeleter::operator()(RealtimeSocket* socket) const
{
    // The socket may be the sender of the signal being handled.
    socket->deleteLater();
}

// A token given in the configuration is used for the first attempt; startAttempt() asks the token
// source only when there is none or the server has called it expired.
RealtimeClient::RealtimeClient(Clock& clock, RandomSource& random, RealtimeSocketFactory sockets, QUrl url,
                               RealtimeClientConfig config, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_random(random)
    , m_sockets(std::move(sockets))
    , m_url(std::move(url))
    , m_config(std::move(config))
    , m_token(m_config.token)
    , m_reconnectTimer(clock)
    , m_connectTimer(clock)
    , m_pingTimer(clock)
    , m_refreshTimer(clock)
{
}

// Closes the socket without emitting disconnected().
RealtimeClient::~RealtimeClient()
{
    dropTransport(QStringLiteral("disconnect called"));
}

// The client holds a single subscription: the first call creates it as a child object of the
// client, and later calls return that same one whatever channel they name.
RealtimeSubscription* RealtimeClient::newSubscription(const QString& channel)
{
    if (!m_subscription)
        m_subscription = new RealtimeSubscription(*this, channel);
    return m_subscription;
}

void RealtimeClient::connectToServer()
{
    if (m_state != State::Disconnected)
        return;
    m_state = State::Connecting;
    m_reconnectAttempts = 0;
    const QPointer<RealtimeClient> self(this);
    Q_EMIT connecting(kConnectCalled, QStringLiteral("connect called"));
    // A handler of connecting() may have called close() or deleted the client.
    if (self && m_state == State::Connecting)
        startAttempt(); // the first attempt waits for nothing
}

// Emits no signal: the caller knows that it closed. An active subscription goes back to waiting,
// so a later connectToServer() subscribes again.
void RealtimeClient::close()
{
    if (m_state == State::Disconnected)
        return;
    dropTransport(QStringLiteral("disconnect called"));
    m_reconnectTimer.stop();
    m_state = State::Disconnected;
    if (m_subscription)
        m_subscription->onTransportLost();
}

void RealtimeClient::startAttempt()
{
    // The new number makes token answers still awaited by earlier attempts stale;
    // fetchTokenThenOpen() compares it after its wait.
    const quint64 attempt = m_attempt.advance();
    if (m_config.getToken && (m_refreshRequired || m_token.isEmpty())) {
        detachTask(fetchTokenThenOpen(attempt), QStringLiteral("Realtime token"));
        return;
    }
    openSocket();
}

QCoro::Task<> RealtimeClient::fetchTokenThenOpen(quint64 attempt)
{
    const QPointer<RealtimeClient> self(this);
    // The copy lives in the coroutine, so it outlasts a client that is deleted during the wait.
    const TokenSource source = m_config.getToken;
    const TokenAnswer answer = co_await askTokenSource(source);
    // While the token was on its way the client may have been deleted, closed or moved on to
    // another attempt; the answer then belongs to nobody.
    if (!self || m_attempt.value() != attempt || m_state != State::Connecting)
        co_return;
    if (answer.unauthorized) {
        endForGood(kUnauthorized, QStringLiteral("unauthorized"));
        co_return;
    }
    // A missing or empty token counts as a failed attempt: the error is reported and the next try
    // waits for the same growing delay as after a lost connection.
    if (!answer.token || answer.token->isEmpty()) {
        Q_EMIT error(answer.error);
        if (!self || m_state != State::Connecting)
            co_return;
        const Duration delay = backoffDelay(m_reconnectAttempts++, m_config.minReconnectDelay,
                                            m_config.maxReconnectDelay, m_random);
        m_reconnectTimer.start(delay, [this] { startAttempt(); });
        co_return;
    }
    m_token = *answer.token;
    m_refreshRequired = false;
    openSocket();
}

void RealtimeClient::openSocket()
{
    // Ids count from 1 again on each connection. This cannot mix up replies, since dropTransport()
    // has emptied m_pending and cut off the old socket's signals.
    m_nextId = 1;
    m_socket.reset(m_sockets().release());
    RealtimeSocket* socket = m_socket.get();
    // The signals are connected before open(), so nothing the socket reports early is missed.
    QObject::connect(socket, &RealtimeSocket::opened, this, &RealtimeClient::onOpened);
    QObject::connect(socket, &RealtimeSocket::message, this, &RealtimeClient::onMessage);
    QObject::connect(socket, &RealtimeSocket::closed, this, &RealtimeClient::onClosed);
    // Covers the whole way from opening the socket to the connect reply; onConnectReply() stops
    // it.
    m_connectTimer.start(m_config.timeout, [this] { lose(kConnectTimeout, QStringLiteral("connect timeout")); });
    socket->open(m_url);
}

// Records the command under a fresh id before sending it. The entry leaves m_pending through its
// reply, its time-out or dropTransport(), and the time-out closure finds it again by id.
quint64 RealtimeClient::send(Call call, const char* method, const Json& body)
{
    const quint64 id = m_nextId++;
    Pending pending{call, 0};
    if (call != Call::Connect) // the connect reply has the connect time-out
        pending.timer = m_clock.schedule(m_config.timeout, [this, id] { onCallTimeout(id); });
    m_pending[id] = pending;
    if (m_socket)
        m_socket->send(command(id, method, body));
    return id;
}

// One command as one JSON line: id 2 with method "subscribe" gives {"id":2,"subscribe":{…}}.
QByteArray RealtimeClient::command(quint64 id, const char* method, const Json& body) const
{
    Json frame = Json::object();
    frame["id"] = id;
    frame[method] = body;
    return QByteArray::fromStdString(frame.dump());
}

void RealtimeClient::onOpened()
{
    Json connect = Json::object();
    connect["token"] = m_token.toStdString();
    connect["name"] = m_config.name.toStdString();
    connect["version"] = m_config.version.toStdString();
    const quint64 connectId = m_nextId++;
    // Timer 0 means that the entry has no time-out of its own; m_connectTimer is already running
    // for it.
    m_pending[connectId] = Pending{Call::Connect, 0};
    QByteArray message = command(connectId, "connect", connect);
    // The pending subscription goes in the same message, after the connect.
    if (m_subscription && m_subscription->state() == RealtimeSubscription::State::Subscribing) {
        // Entered in m_pending like any other command, which keeps sendSubscribe() from sending a
        // second request once the connect reply arrives.
        const quint64 id = m_nextId++;
        m_pending[id] = Pending{Call::Subscribe, m_clock.schedule(m_config.timeout, [this, id] { onCallTimeout(id); })};
        message += '\n' + command(id, "subscribe", m_subscription->subscribeRequest());
    }
    m_socket->send(message);
}

// Several events can ask for this at nearly the same time, such as a retry timer and a connect
// reply. The search through m_pending keeps it to one subscribe request in flight.
void RealtimeClient::sendSubscribe()
{
    if (!m_subscription || m_subscription->state() != RealtimeSubscription::State::Subscribing)
        return;
    for (const auto& [id, pending] : m_pending) {
        if (pending.call == Call::Subscribe)
            return; // one is on its way
    }
    send(Call::Subscribe, "subscribe", m_subscription->subscribeRequest());
}

// A message may hold several JSON objects, one per line, handled in order. Lines that do not parse
// or are not objects are skipped without giving up the others.
void RealtimeClient::onMessage(const QByteArray& text)
{
    armPingWatchdog(); // every message shows the connection is alive
    if (text.size() > kMaxMessageBytes) {
        appPrint(QStringLiteral("⚠️ Realtime: message of %1 bytes refused (at most %2)").arg(text.size()).arg(kMaxMessageBytes));
        return;
    }
    const QPointer<RealtimeClient> self(this);
    // Remembered only for comparison: a different or null m_socket shows that a line just handled
    // has ended this connection.
    RealtimeSocket* socket = m_socket.get();
    int blank = 0;
    for (const QByteArray& part : text.split('\n')) {
        // Anything handled may end this connection: the rest of the message then belongs to nobody.
        if (!self || m_socket.get() != socket)
            return;
        if (part.trimmed().isEmpty()) {
            ++blank;
            continue;
        }
        JsonLimits limits;
        limits.maxBytes = kMaxMessageBytes;
        const Json frame = JsonReader::parse(part, "realtime message", limits);
        if (frame.is_discarded())
            continue; // the reader said why
        if (!frame.is_object()) {
            appPrint(QStringLiteral("⚡ Realtime: message part that is not an object ignored"));
            continue;
        }
        handle(frame);
    }
    if (blank > 0 && self)
        appPrint(QStringLiteral("⚡ Realtime: %1 blank line(s) in a message skipped").arg(blank));
}

// The order decides the kind: an empty object is a ping, a non-zero id marks a reply, and an
// object under "push" is a server message. A missing id reads as 0 and so is not taken for a
// reply.
void RealtimeClient::handle(const Json& frame)
{
    if (frame.empty()) { // the server's ping
        if (m_state == State::Connected && m_sendPong && m_socket)
            m_socket->send(QByteArrayLiteral("{}"));
        return;
    }
    if (const quint64 id = unsignedField(frame, "id")) {
        handleReply(id, frame);
        return;
    }
    if (const Json* push = objectField(frame, "push")) {
        handlePush(*push);
        return;
    }
    appPrint(QStringLiteral("⚡ Realtime: message that is neither reply nor push ignored"));
}

void RealtimeClient::handleReply(quint64 id, const Json& frame)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        appDebug(QStringLiteral("⚡ Realtime: reply to unknown command %1 ignored").arg(id));
        return;
    }
    // Copied and erased before anything is called, because the handlers below can reach
    // dropTransport(), which clears m_pending.
    const Pending pending = it->second;
    m_pending.erase(it);
    if (pending.timer)
        m_clock.cancel(pending.timer);

    if (const Json* error = objectField(frame, "error")) {
        const int code = static_cast<int>(std::clamp<qint64>(intField(*error, "code"), 0, INT_MAX));
        const QString message = textField(*error, "message");
        const bool temporary = boolField(*error, "temporary");
        switch (pending.call) {
        case Call::Connect:
            onConnectError(code, message, temporary);
            return;
        case Call::Subscribe:
            if (m_subscription)
                m_subscription->onError(code, message, temporary);
            return;
        case Call::Refresh:
            onRefreshError(code, message, temporary);
            return;
        }
        return;
    }
    const char* method = pending.call == Call::Connect ? "connect"
        : pending.call == Call::Subscribe              ? "subscribe"
                                                       : "refresh";
    const Json* found = objectField(frame, method);
    // A reply with neither an error nor its method's object counts as a success with all fields at
    // their defaults.
    const Json result = found ? *found : Json::object();
    switch (pending.call) {
    case Call::Connect:
        onConnectReply(result);
        return;
    case Call::Subscribe:
        if (m_subscription)
            m_subscription->onReply(result);
        return;
    case Call::Refresh:
        onRefreshReply(result);
        return;
    }
}

void RealtimeClient::handlePush(const Json& push)
{
    // Treated like a socket close with the same code. A missing code reads as 0, which lose()
    // answers with a reconnect.
    if (const Json* disconnect = objectField(push, "disconnect")) {
        lose(static_cast<int>(std::clamp<qint64>(intField(*disconnect, "code"), 0, INT_MAX)),
             textField(*disconnect, "reason"));
        return;
    }
    const bool forUs = m_subscription && textField(push, "channel") == m_subscription->channel();
    // Tested by presence rather than type, so that a "pub" that is not an object reaches
    // onPublication() and is logged there.
    if (push.contains("pub")) {
        if (forUs)
            m_subscription->onPublication(push["pub"]);
        else
            appPrint(QStringLiteral("⚡ Realtime: publication for another channel ignored"));
        return;
    }
    if (const Json* unsubscribe = objectField(push, "unsubscribe")) {
        if (forUs)
            m_subscription->onUnsubscribePush(static_cast<int>(std::clamp<qint64>(intField(*unsubscribe, "code"), 0, INT_MAX)),
                                              textField(*unsubscribe, "reason"));
        return;
    }
    if (isQuietPush(push)) {
        appDebug(QStringLiteral("⚡ Realtime: push passed over"));
        return;
    }
    appPrint(QStringLiteral("⚡ Realtime: unknown push ignored"));
}

void RealtimeClient::onConnectReply(const Json& result)
{
    if (m_state != State::Connecting)
        return;
    // From here on the ping watchdog, not the connect time-out, detects a dead connection.
    m_connectTimer.stop();
    m_state = State::Connected;
    m_reconnectAttempts = 0;
    m_sendPong = boolField(result, "pong");
    m_pingEvery = secondsField(result, "ping");
    // Needs the state and the ping interval set above; before them it would only stop the timer.
    armPingWatchdog();
    // A token that expires is renewed after its time to live; without a positive "ttl" no refresh
    // is planned.
    if (boolField(result, "expires") && intField(result, "ttl") > 0)
        refreshIn(secondsField(result, "ttl"));
    const QPointer<RealtimeClient> self(this);
    Q_EMIT connected();
    if (self && m_state == State::Connected)
        sendSubscribe(); // when it was not sent with the connect
}

void RealtimeClient::onConnectError(int code, const QString& message, bool temporary)
{
    const QPointer<RealtimeClient> self(this);
    Q_EMIT error(message);
    if (!self)
        return;
    // The flag makes startAttempt() fetch a token although m_token is not empty. It stays set
    // until a fetch succeeds.
    if (code == 109) // token expired: a new one before the next attempt
        m_refreshRequired = true;
    if (code < 100 || temporary || code == 109)
        reconnectAfterLoss(code, message);
    else
        endForGood(code, message);
}

void RealtimeClient::armPingWatchdog()
{
    // An interval of 0 means that the server announced no pings, so silence proves nothing and the
    // watchdog is off. With pings every 25 s and an allowed delay of 10 s, the connection counts
    // as lost after 35 s without a message.
    if (m_state != State::Connected || m_pingEvery <= Duration::zero()) {
        m_pingTimer.stop();
        return;
    }
    m_pingTimer.start(m_pingEvery + m_config.maxServerPingDelay, [this] { lose(kNoPing, QStringLiteral("no ping")); });
}

void RealtimeClient::refreshIn(Duration delay)
{
    // The attempt number is read when the timer fires, and refreshToken() uses it to notice that
    // the connection changed during its wait.
    m_refreshTimer.start(delay, [this] { detachTask(refreshToken(m_attempt.value()), QStringLiteral("Realtime token refresh")); });
}

QCoro::Task<> RealtimeClient::refreshToken(quint64 attempt)
{
    if (!m_config.getToken)
        co_return; // the server ends the connection when it expires; the reconnect follows
    const QPointer<RealtimeClient> self(this);
    const TokenSource source = m_config.getToken;
    const TokenAnswer answer = co_await askTokenSource(source);
    if (!self || m_attempt.value() != attempt || m_state != State::Connected)
        co_return;
    if (answer.unauthorized) {
        endForGood(kUnauthorized, QStringLiteral("unauthorized"));
        co_return;
    }
    if (!answer.token || answer.token->isEmpty()) {
        Q_EMIT error(answer.error);
        // The step is 0 each time, so the delay does not grow: a minimum of 5 s and a maximum of
        // 20 s give 5 to 10 s. The connection stays up meanwhile.
        if (self && m_state == State::Connected)
            refreshIn(backoffDelay(0, m_config.minRefreshRetry, m_config.maxRefreshRetry, m_random));
        co_return;
    }
    // Stored before the server has answered, so a reconnect in the meantime already uses the new
    // token.
    m_token = *answer.token;
    Json body = Json::object();
    body["token"] = m_token.toStdString();
    send(Call::Refresh, "refresh", body);
}

void RealtimeClient::onRefreshReply(const Json& result)
{
    if (boolField(result, "expires") && intField(result, "ttl") > 0)
        refreshIn(secondsField(result, "ttl"));
}

// Also called by onCallTimeout() with temporary set, so a refresh without an answer is tried again
// rather than ending the connection.
void RealtimeClient::onRefreshError(int code, const QString& message, bool temporary)
{
    const QPointer<RealtimeClient> self(this);
    Q_EMIT error(message);
    if (!self || m_state != State::Connected)
        return;
    if (code < 100 || temporary)
        refreshIn(backoffDelay(0, m_config.minRefreshRetry, m_config.maxRefreshRetry, m_random));
    else
        endForGood(code, message);
}

// A subscribe without an answer gives up the whole connection, while a refresh is only retried.
// The entry is removed first, so a reply that comes late is ignored as unknown.
void RealtimeClient::onCallTimeout(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const Call call = it->second.call;
    m_pending.erase(it);
    if (call == Call::Subscribe)
        reconnectAfterLoss(kSubscribeTimeout, QStringLiteral("subscribe timeout"));
    else if (call == Call::Refresh)
        onRefreshError(kConnectTimeout, QStringLiteral("refresh timeout"), true);
}

void RealtimeClient::onClosed(int code, const QString& reason)
{
    lose(code, reason);
}

// Decides by ranges: 3000 to 3499, 4000 to 4499 and 5000 up reconnect, while 3500 to 3999 and 4500
// to 4999 end the connection for good. So 3005 reconnects and 3501 does not; below 3000 everything
// but 1009 reconnects.
bool RealtimeClient::codeReconnects(int code)
{
    if (code < 3000)
        return code != 1009; // 1009: a message too large for the transport
    if (code < 3500)
        return true;
    if (code < 4000)
        return false;
    if (code < 4500)
        return true;
    return code >= 5000;
}

void RealtimeClient::lose(int code, const QString& reason)
{
    if (m_state == State::Disconnected)
        return;
    // The client's own codes (below 1000) always reconnect.
    if (code < 1000 || codeReconnects(code))
        reconnectAfterLoss(code, reason);
    else
        endForGood(code, reason);
}

// The transport, the state and the subscription are settled before the first signal, so handlers
// see a client that is already Connecting. After each signal the state is checked again, as a
// handler may have called close().
void RealtimeClient::reconnectAfterLoss(int code, const QString& reason)
{
    dropTransport();
    m_state = State::Connecting;
    if (m_subscription)
        m_subscription->onTransportLost();
    const QPointer<RealtimeClient> self(this);
    Q_EMIT disconnected(code, reason);
    if (!self || m_state != State::Connecting)
        return;
    Q_EMIT connecting(code, reason);
    if (!self || m_state != State::Connecting)
        return;
    // The counter goes back to 0 only in onConnectReply() and connectToServer(), so servers that
    // accept the socket but refuse the connect still see growing delays.
    const Duration delay = backoffDelay(m_reconnectAttempts++, m_config.minReconnectDelay, m_config.maxReconnectDelay, m_random);
    m_reconnectTimer.start(delay, [this] { startAttempt(); });
}

// No further attempt follows until connectToServer() is called. An active subscription stays in
// Subscribing and is sent again then.
void RealtimeClient::endForGood(int code, const QString& reason)
{
    dropTransport();
    m_reconnectTimer.stop();
    m_state = State::Disconnected;
    if (m_subscription)
        m_subscription->onTransportLost();
    Q_EMIT disconnected(code, reason);
}

// Clears whatever belongs to one connection and can be called when there is no socket. The
// reconnect timer is left alone: close() and endForGood() stop it themselves, and
// reconnectAfterLoss() starts it afterwards.
void RealtimeClient::dropTransport(const QString& reason)
{
    // Makes token fetches and refreshes that are still waiting drop their answers.
    m_attempt.advance();
    m_connectTimer.stop();
    m_pingTimer.stop();
    m_refreshTimer.stop();
    for (const auto& [id, pending] : m_pending) {
        if (pending.timer)
            m_clock.cancel(pending.timer);
    }
    m_pending.clear();
    m_sendPong = false;
    m_pingEvery = Duration::zero();
    if (!m_socket)
        return;
    // Must come before close(): a closed signal from this socket would otherwise reach onClosed()
    // and be handled as a lost connection.
    QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
    m_socket->close(1000, reason);
    m_socket.reset();
}

} // namespace qb
