/*
 * Keeps one push channel to the server open and turns its publications into calls of m_delivery.
 * start() leads to open(), which fetches connection parameters over HTTP and passes them to
 * connectWith(), where a RealtimeClient with its single subscription is built and wired to the
 * event methods. Short losses are left to the client; a failed open, a final disconnect or a
 * removed subscription goes to scheduleRetry(), whose one timer leads back to open(). Coroutines,
 * event handlers and the retry timer carry the value of m_generation they began with and compare
 * it before acting on the connection, so whatever ends a connection has to advance it first.
 */
#include "realtime_handler.h"

#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/json_reader.h"
#include "core/print.h"
#include "net/connectivity.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/server_clock.h"
#include "net/tv_auth.h"
#include "protocol_json.h"
#include "random_source.h"

#include <QLocale>

#include <cmath>

namespace qb {

using namespace protocol;

// What one "rt_token.php" request came to.
struct RealtimeHandler::Params {
    // `answered` and `usable` are separate because they lead to different waits: no answer counts
    // as a failure with growing back-off, while an answer that is not usable means the server
    // declines and gets a fixed delay.
    bool answered = false; // the server answered with 200 and JSON
    QString error;         // why it was not answered
    bool usable = false;
    QString token;
    QString url;
    QString channel;
    // Copied to m_pushEnabled, without which live() stays false even while subscribed.
    bool push = false;
    // The values "none" and "bad" make open() renew the device token.
    QString tv;
};

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Gives nullopt for a missing key, a value that is not a number, and also for JSON that is no
// object, since find() then returns end().
std::optional<double> numberField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

} // namespace

// Closing comes first so that no event of the client arrives between now and its deferred
// deletion, which waits for the event loop.
void RealtimeHandler::ClientDeleter::operator()(RealtimeClient* client) const
{
    // The client may be the sender of the event being handled.
    client->close();
    client->deleteLater();
}

// The timer takes its clock from m_parts, not from the moved-from argument, so m_parts has to be
// declared before m_retryTimer.
RealtimeHandler::RealtimeHandler(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_retryTimer(m_parts.clock)
    , m_status(QStringLiteral("not started"))
{
}

RealtimeHandler::~RealtimeHandler()
{
    // These are bare clock ids whose callbacks capture `this`; left scheduled, they would run on a
    // destroyed handler. The clock therefore has to outlive the handler.
    for (const Clock::TimerId id : m_delayed)
        m_parts.clock.cancel(id);
}

bool RealtimeHandler::live() const
{
    return m_pushEnabled && m_subscription && m_subscription->state() == RealtimeSubscription::State::Subscribed;
}

void RealtimeHandler::start(const QString& code)
{
    if (code.isEmpty())
        return;
    // The same code is a no-op only while a client exists or a retry waits. During the first
    // parameter request neither holds, so a repeated call starts over and the older open() ends at
    // its generation check.
    if (code == m_connectionCode && (m_client || m_retryTimer.isActive()))
        return;
    stop();
    m_connectionCode = code;
    // Connected once for the handler's life, since stop() does not disconnect it; a second
    // connection would run onNetworkChanged() twice for each change.
    if (!m_netWatch) {
        m_netWatch = true;
        QObject::connect(&m_parts.connectivity, &Connectivity::changed, this,
                         [this] { detachTask(onNetworkChanged(), QStringLiteral("Realtime network watch")); });
    }
    // The generation is read after stop() has advanced it, so this attempt is the current one.
    detachTask(open(m_generation.value()), QStringLiteral("Realtime open"));
}

void RealtimeHandler::stop()
{
    // Makes running coroutines and attached handlers stale before anything is torn down. The
    // connection code, the token back-off, m_resubscribePending and delayed commands are left as
    // they are; onUnsubscribed() relies on this when it rebuilds the connection.
    m_generation.advance();
    m_retryTimer.stop();
    m_retryAt.reset();
    m_everSubscribed = false;
    dropClient();
}

void RealtimeHandler::dropClient()
{
    // The subscription refers to the client, so the pointer is cleared before the client goes.
    m_subscription = nullptr;
    m_client.reset(); // closes it; errors of a closing socket are not ours to handle
}

// ---- Connection parameters ----

QCoro::Task<RealtimeHandler::Params> RealtimeHandler::fetchParams(QString code)
{
    // The handler may be destroyed while a request is awaited. `code` is taken by value for the
    // same reason: a reference could dangle once the coroutine is suspended.
    const QPointer<RealtimeHandler> self(this);
    // The device token goes with the request; without one the attempt asks for it again.
    co_await m_parts.tvAuth.ensure(code);
    // If the handler is gone, the empty result is returned without touching a member. After the
    // HTTP request below only locals are used; callers make their own check before using their
    // members.
    Params params;
    if (!self)
        co_return params;
    const QUrl url = m_parts.endpoints.rtToken(code);
    HttpResponse reply;
    try {
        reply = co_await m_parts.http.httpGet(url, kParamsTimeout);
    } catch (...) {
        params.error = currentErrorText();
        co_return params;
    }
    if (reply.status != 200) {
        params.error = QStringLiteral("rt_token HTTP ") + QString::number(reply.status);
        co_return params;
    }
    const Json body = JsonReader::parse(reply.body, "rt_token reply");
    if (body.is_discarded()) {
        params.error = QStringLiteral("invalid JSON");
        co_return params;
    }
    // Any valid JSON counts as an answer, even an array; such a body just ends up not usable.
    params.answered = true;
    params.token = textField(body, "token");
    params.url = textField(body, "url");
    params.channel = textField(body, "channel");
    params.push = boolField(body, "push");
    params.tv = textField(body, "tv");
    // The order of the tests matters: operator[] on a const value needs an object that has the
    // key. Only the JSON value true passes, not 1 or "true". An empty channel does not make the
    // answer unusable.
    params.usable = body.is_object() && body.contains("ok") && body["ok"] == Json(true) && !params.token.isEmpty()
        && !params.url.isEmpty();
    co_return params;
}

int RealtimeHandler::tokenBackoffMinutes(int failures)
{
    if (failures <= 0)
        return 0;
    // The cap also bounds the shift, which would otherwise overflow after enough failures.
    if (failures >= 5)
        return 30;
    return 1 << failures; // 2, 4, 8, 16
}

// Shared by open() and refreshToken(), so their failures add up: after two failed refreshes, a
// failed open is the third and gives 8 minutes, a deadline 480000 ms from now. open() waits by the
// retry timer, refreshToken() by this deadline.
int RealtimeHandler::countTokenFailure()
{
    ++m_tokenFailures;
    const int minutes = tokenBackoffMinutes(m_tokenFailures);
    m_tokenBackoffUntilMs = m_parts.clock.epochMs() + qint64(minutes) * 60 * 1000;
    return minutes;
}

void RealtimeHandler::resetTokenFailures()
{
    m_tokenFailures = 0;
    m_tokenBackoffUntilMs.reset();
}

// ---- Open ----

QCoro::Task<> RealtimeHandler::open(quint64 generation)
{
    const QPointer<RealtimeHandler> self(this);
    const QString code = m_connectionCode;
    const Params params = co_await fetchParams(code);
    if (!self)
        co_return;
    if (!params.answered) {
        const int minutes = countTokenFailure();
        appPrint(QStringLiteral("⚡ Realtime: token nahi mila (") + params.error + QStringLiteral(") — ")
                 + QString::number(minutes) + QStringLiteral(" min baad"));
        setStatus(QStringLiteral("token error: ") + params.error);
        // Only the current attempt may use the retry timer. scheduleRetry() stops whatever is
        // waiting and records the newest generation, so a superseded attempt would replace the
        // retry of its successor.
        if (generation == m_generation.value())
            scheduleRetry(std::chrono::minutes(minutes));
        co_return;
    }
    // An answer ends the back-off even when it is not usable.
    resetTokenFailures();
    if (generation != m_generation.value())
        co_return;
    if (!params.usable) {
        appPrint(QStringLiteral("⚡ Realtime: server par band — polling chalti rahegi (30 min baad dobara dekhenge)"));
        setStatus(QStringLiteral("server off"));
        scheduleRetry(kServerOffRetry);
        co_return;
    }
    const std::optional<QString> heldToken = m_parts.http.tvToken();
    // Renewal runs detached and does not hold up this connection. It is done only for a token that
    // is held but not accepted; when none is held, ensure() in fetchParams() asks for one on the
    // next attempt.
    if ((params.tv == QLatin1String("none") || params.tv == QLatin1String("bad")) && heldToken && !heldToken->isEmpty())
        detachTask(m_parts.tvAuth.renew(code), QStringLiteral("Device token renewal"));
    m_pushEnabled = params.push;
    connectWith(params, generation);
}

// Why the connection may not go to `url`, or "" when it may. The connection token goes in clear
// only where the whole deployment is in clear: "ws://" to the application server's own host when
// that is reached over plain http (a development or loopback setup); elsewhere "wss://" only.
QString RealtimeHandler::refusedAddress(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        return QStringLiteral("not a WebSocket address");
    const QUrl app = m_parts.endpoints.appRoot();
    // Host names are compared without regard to case and ports are not compared, so the socket may
    // be on another port of the same host. With an https application root every "ws" address is
    // refused.
    if (scheme == QLatin1String("ws")
        && !(app.scheme().toLower() == QLatin1String("http") && app.host().compare(url.host(), Qt::CaseInsensitive) == 0))
        return QStringLiteral("ws:// would carry the token in clear");
    return {};
}

void RealtimeHandler::connectWith(const Params& params, quint64 generation)
{
    const QUrl url(params.url);
    if (const QString error = refusedAddress(url); !error.isEmpty()) {
        appPrint(QStringLiteral("⚡ Realtime: connect nahi hua (") + error + QStringLiteral(")"));
        setStatus(QStringLiteral("connect failed: ") + error);
        // Without a client nothing would try again.
        scheduleRetry(kServerOffRetry);
        return;
    }
    RealtimeClientConfig config;
    config.token = params.token;
    // The client calls this whenever it needs a new token; the bound generation lets
    // refreshToken() recognise a client that has since been replaced.
    config.getToken = [this, generation] { return refreshToken(generation); };
    m_client.reset(new RealtimeClient(m_parts.clock, m_parts.random, m_parts.sockets, url, std::move(config)));
    m_channel = params.channel;
    m_subscription = m_client->newSubscription(params.channel);
    // Handlers are attached before subscribe() and connectToServer() so that no early event is
    // missed. subscribe() comes before the connection exists and takes effect with the connect.
    attachHandlers(m_client.get(), m_subscription, generation);
    m_subscription->subscribe();
    m_client->connectToServer();
}

void RealtimeHandler::attachHandlers(RealtimeClient* client, RealtimeSubscription* subscription, quint64 generation)
{
    // The connected and error handlers only report: after an error the client retries by itself,
    // and if it gives up, the disconnected event brings the case to onDisconnected().
    const auto current = [this, generation] { return generation == m_generation.value(); };
    QObject::connect(client, &RealtimeClient::connected, this, [this, current] {
        if (!current())
            return;
        appPrint(QStringLiteral("⚡ Realtime: connected"));
        setStatus(QStringLiteral("connected"));
    });
    QObject::connect(client, &RealtimeClient::error, this, [this, current](const QString& error) {
        if (!current())
            return;
        appPrint(QStringLiteral("⚡ Realtime error: ") + error);
        setStatus(QStringLiteral("error: ") + error);
    });
    QObject::connect(client, &RealtimeClient::disconnected, this,
                     [this, generation](int code, const QString& reason) { onDisconnected(generation, code, reason); });
    QObject::connect(subscription, &RealtimeSubscription::subscribed, this,
                     [this, generation](bool recovered, bool wasRecovering) { onSubscribed(generation, recovered, wasRecovering); });
    QObject::connect(subscription, &RealtimeSubscription::unsubscribed, this,
                     [this, generation](int code, const QString& reason) { onUnsubscribed(generation, code, reason); });
    QObject::connect(subscription, &RealtimeSubscription::publication, this,
                     [this, generation](const QByteArray& data) { onPublication(generation, data); });
}

QCoro::Task<TokenAnswer> RealtimeHandler::refreshToken(quint64 generation)
{
    // The client retries within seconds to a minute, far more often than the back-off allows.
    // Until the deadline it gets a failure without any request, which keeps it trying but spares
    // the server.
    if (m_tokenBackoffUntilMs && *m_tokenBackoffUntilMs > m_parts.clock.epochMs())
        co_return TokenAnswer::failed(QStringLiteral("rt_token backoff"));
    const QPointer<RealtimeHandler> self(this);
    const Params params = co_await fetchParams(m_connectionCode);
    // The client that asked is gone: its answer must not change the state of the next one.
    if (!self || generation != m_generation.value())
        co_return TokenAnswer::failed(QStringLiteral("stopped"));
    if (params.answered) {
        resetTokenFailures();
        // Denial makes the client give up; its final disconnected event then leads to dropClient()
        // and a later retry with fresh parameters.
        if (!params.usable)
            co_return TokenAnswer::denied();
        // A refresh can switch push on or off without reconnecting. The address and channel in the
        // answer are not used here; the client keeps those it was built with.
        m_pushEnabled = params.push;
        co_return TokenAnswer::of(params.token);
    }
    const int minutes = countTokenFailure();
    appPrint(QStringLiteral("⚡ Realtime: token refresh nahi hua (") + params.error + QStringLiteral(") — ")
             + QString::number(minutes) + QStringLiteral(" min baad"));
    setStatus(QStringLiteral("token refresh error: ") + params.error);
    co_return TokenAnswer::failed(params.error);
}

// ---- Events ----

void RealtimeHandler::onDisconnected(quint64 generation, int code, const QString& reason)
{
    if (generation != m_generation.value())
        return;
    const QString what = QString::number(code) + QLatin1Char(' ') + reason;
    appPrint(QStringLiteral("⚡ Realtime: disconnected (") + what + QStringLiteral(")"));
    setStatus(QStringLiteral("disconnected ") + what);
    // In the Connecting state the client is already reconnecting by itself, and a retry from here
    // would compete with it.
    if (!m_client || m_client->state() != RealtimeClient::State::Disconnected)
        return;
    // The client has given up reconnecting.
    m_generation.advance();
    dropClient();
    // Has to follow the advance above: the timer records the generation at this moment and does
    // nothing if it has changed by the time it fires.
    scheduleRetry(kFinalDisconnectRetry);
}

void RealtimeHandler::onSubscribed(quint64 generation, bool recovered, bool wasRecovering)
{
    if (generation != m_generation.value())
        return;
    appPrint(QStringLiteral("⚡ Realtime: ") + m_channel + QStringLiteral(" (recovered=") + boolText(recovered)
             + QStringLiteral(", push=") + boolText(m_pushEnabled) + QStringLiteral(")"));
    setStatus(QStringLiteral("subscribed ") + m_channel);
    // The first subscription after start() loses nothing, and neither does a recovered one. Only a
    // resubscription that asked to recover and could not, recovered=false with wasRecovering=true,
    // calls for a refresh.
    const bool lostSome = m_everSubscribed && wasRecovering && !recovered;
    // Set by onUnsubscribed(), whose stop() clears m_everSubscribed, so the test above cannot see
    // that gap. It is cleared whichever branch runs, so one gap yields one refresh.
    const bool resubscribed = m_resubscribePending;
    m_resubscribePending = false;
    m_everSubscribed = true;
    // Missed commands may be lost: the screen catches up.
    if (lostSome)
        deliver(QStringLiteral("refresh"), QStringLiteral("reconnect"));
    else if (resubscribed)
        deliver(QStringLiteral("refresh"), QStringLiteral("resubscribe"));
}

void RealtimeHandler::onUnsubscribed(quint64 generation, int code, const QString& reason)
{
    if (generation != m_generation.value())
        return;
    const QString what = QString::number(code) + QLatin1Char(' ') + reason;
    appPrint(QStringLiteral("⚡ Realtime: unsubscribed (") + what + QStringLiteral(")"));
    setStatus(QStringLiteral("unsubscribed ") + what);
    // Without a live connection the event is only reported; getting the connection back is then
    // the work of the client or of a retry.
    if (!m_client || m_client->state() != RealtimeClient::State::Connected)
        return;
    // The server removed the subscription: build the connection again, later each time within an hour.
    const qint64 nowMs = m_parts.clock.epochMs();
    // The span is measured from the previous removal, not from the first, so removals that keep
    // coming within it go on raising the delay.
    if (!m_lastUnsubscribeAtMs || nowMs - *m_lastUnsubscribeAtMs > std::chrono::milliseconds(kUnsubscribeMemory).count())
        m_unsubscribeCount = 0;
    m_lastUnsubscribeAtMs = nowMs;
    // Gives 1, 2, 4, 8 and 16 minutes, then 30: from a count of 5 the shift yields 32, which the
    // outer limit lowers. The inner limit keeps the shift in range however large the count grows.
    const int minutes = std::min(1 << std::min(m_unsubscribeCount, 5), 30);
    ++m_unsubscribeCount;
    // stop() has to come before scheduleRetry(), because it stops the retry timer and advances the
    // generation that the new retry must record.
    stop();
    m_resubscribePending = true;
    scheduleRetry(std::chrono::minutes(minutes));
}

void RealtimeHandler::onPublication(quint64 generation, const QByteArray& data)
{
    if (generation != m_generation.value())
        return;
    const Json command = JsonReader::parse(data, "realtime command");
    const QString cmd = textField(command, "cmd");
    if (cmd.isEmpty()) {
        appPrint(QStringLiteral("⚡ Realtime: publication without a \"cmd\" text ignored"));
        return;
    }
    const std::optional<double> ts = numberField(command, "ts");
    // A refresh is delivered whatever its age, and a command without a numeric "ts" is not checked
    // at all.
    if (cmd.trimmed().toLower() != QLatin1String("refresh") && ts) {
        // "ts" is in seconds since the epoch, hence the division. A stamp in the future gives a
        // negative age, and the absolute value drops it just like an old one.
        const double age = double(m_parts.serverClock.appNow().toMSecsSinceEpoch()) / 1000.0 - *ts;
        if (std::abs(age) > double(kMaxCommandAgeSeconds)) {
            appPrint(QStringLiteral("⚡ Realtime: purana command \"") + cmd + QStringLiteral("\" (")
                     + QString::number(std::llround(age)) + QStringLiteral(" s) — chhor diya"));
            setStatus(QStringLiteral("old cmd \"") + cmd + QStringLiteral("\" dropped (") + QString::number(age)
                      + QStringLiteral(" s — ghari?)"));
            return;
        }
    }
    const QString why = textField(command, "why");
    const std::optional<double> delay = numberField(command, "delay");
    if (delay && *delay > 0) {
        // Whole seconds, at most a day: a larger spread is a mistake, not a plan.
        const qint64 seconds = std::min<qint64>(static_cast<qint64>(std::trunc(std::min(*delay, 86400.0))), 86400);
        // The delay is an upper bound, not the wait itself: 90.7 becomes 90 seconds and the
        // command runs at a random moment from 0 to 90000 ms, so screens that get the same
        // publication do not all act at once.
        deliverLater(m_parts.random.between(0, seconds * 1000), cmd, why);
        return;
    }
    deliver(cmd, why);
}

void RealtimeHandler::deliverLater(qint64 ms, const QString& cmd, const QString& why)
{
    const QString code = m_connectionCode;
    // The callback must know its own id, which exists only once schedule() has returned, so both
    // sides share this slot. Erasing the id there leaves only pending timers in m_delayed for the
    // destructor to cancel.
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = m_parts.clock.schedule(Duration(ms), [this, id, code, cmd, why] {
        m_delayed.erase(*id);
        if (code == m_connectionCode) // a command of another screen's code is not this one's
            deliver(cmd, why);
    });
    m_delayed.insert(*id);
}

// Serves received commands as well as the refreshes made by onSubscribed(). The text is passed on
// as received, neither trimmed nor lowercased.
void RealtimeHandler::deliver(const QString& cmd, const QString& why)
{
    QString line = QStringLiteral("⚡ Realtime: \"") + cmd + QStringLiteral("\"");
    if (!why.isEmpty())
        line += QStringLiteral(" (") + why + QStringLiteral(")");
    appPrint(line);
    setStatus(QStringLiteral("last cmd \"") + cmd + QStringLiteral("\""));
    if (!m_delivery)
        return;
    // An exception from the receiver stops here; otherwise it would pass into the signal or timer
    // callback that led to this call.
    try {
        m_delivery(cmd);
    } catch (...) {
        appPrint(QStringLiteral("⚡ Realtime handler error: ") + currentErrorText());
    }
}

// ---- Retry and network ----

void RealtimeHandler::scheduleRetry(Duration delay)
{
    m_retryTimer.stop();
    // Jitter is added even to a zero delay, so devices that regain the network together do not all
    // ask at the same moment.
    const Duration jitter = std::chrono::seconds(m_parts.random.between(0, kMaxRetryJitterSeconds));
    const Duration total = delay + jitter;
    // Kept beside the timer so that onNetworkChanged() can tell how long the wait still is.
    m_retryAt = m_parts.clock.now().addMSecs(total.count());
    const quint64 generation = m_generation.value();
    m_retryTimer.start(total, [this, generation] {
        m_retryAt.reset();
        if (generation == m_generation.value())
            detachTask(open(generation), QStringLiteral("Realtime open"));
    });
}

QCoro::Task<> RealtimeHandler::onNetworkChanged()
{
    const QPointer<RealtimeHandler> self(this);
    std::optional<QStringList> types;
    try {
        types = co_await m_parts.connectivity.connectionTypes();
    } catch (...) {
        co_return; // nothing known, nothing to act on
    }
    if (!self || !types || !HttpAccess::hasAnyConnection(*types))
        co_return;
    // Only a waiting retry can be brought forward. An existing client reconnects by itself, and
    // after stop() no timer is active, so a network change does not revive a stopped handler.
    if (m_connectionCode.isEmpty() || m_client || !m_retryTimer.isActive() || !m_retryAt)
        co_return;
    // A retry that is due soon anyway keeps its time, and the failure count stays.
    if (m_parts.clock.now().msecsTo(*m_retryAt) < std::chrono::milliseconds(kNetworkRetryMinimum).count())
        co_return;
    appPrint(QStringLiteral("⚡ Realtime: internet wapas — foran dobara"));
    // The failures so far may come from the missing network, so the next one starts again at 2
    // minutes.
    resetTokenFailures();
    scheduleRetry(Duration::zero());
}

void RealtimeHandler::setStatus(const QString& text)
{
    // The C locale keeps the digits and format of the time the same whatever the system language.
    m_status = text + QStringLiteral(" (") + QLocale::c().toString(m_parts.clock.now().time(), QStringLiteral("HH:mm:ss"))
        + QStringLiteral(")");
    Q_EMIT statusChanged(m_status);
}

} // namespace qb
