#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"
#include "realtime_socket.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>

namespace qb {

class RandomSource;
class RealtimeClient;

// What a token source answers: a new token, or a failure. An unauthorized failure ends the
// client's reconnecting; any other counts as an error and the client tries again later.
struct TokenAnswer {
    std::optional<QString> token;
    bool unauthorized = false;
    QString error;

    static TokenAnswer of(QString token) { return TokenAnswer{std::move(token), false, {}}; }
    static TokenAnswer failed(QString error) { return TokenAnswer{std::nullopt, false, std::move(error)}; }
    static TokenAnswer denied() { return TokenAnswer{std::nullopt, true, QStringLiteral("unauthorized")}; }
};
using TokenSource = std::function<QCoro::Task<TokenAnswer>()>;

struct RealtimeClientConfig {
    QString token;
    // Asked for a new token when the connection's token is about to expire or has expired.
    TokenSource getToken;
    QString name = QStringLiteral("quillbeam-tv");
    QString version;
    // For the connect reply (from opening the socket), a subscribe reply and a refresh reply.
    Duration timeout = std::chrono::seconds(10);
    Duration minReconnectDelay = std::chrono::seconds(1);
    Duration maxReconnectDelay = std::chrono::seconds(60);
    // Added to the server's ping interval: a connection silent for longer counts as lost.
    Duration maxServerPingDelay = std::chrono::seconds(10);
    Duration minResubscribeDelay = std::chrono::milliseconds(500);
    Duration maxResubscribeDelay = std::chrono::seconds(20);
    // Refresh errors that may pass are retried after a delay in this range.
    Duration minRefreshRetry = std::chrono::seconds(5);
    Duration maxRefreshRetry = std::chrono::seconds(10);
};

// The one subscription of a client: a recoverable channel. It keeps the stream position (epoch
// and offset) of the last publication and asks to recover from it after every reconnect.
class RealtimeSubscription : public QObject {
    Q_OBJECT

public:
    enum class State { Unsubscribed, Subscribing, Subscribed };

    QString channel() const { return m_channel; }
    State state() const { return m_state; }
    // Subscribes now when the client is connected, else with its next connect.
    void subscribe();

    QString epoch() const { return m_epoch; }
    quint64 offset() const { return m_offset; }

Q_SIGNALS:
    void subscribing(int code, const QString& reason);
    void subscribed(bool recovered, bool wasRecovering);
    void unsubscribed(int code, const QString& reason);
    // The publication's data, as compact JSON text.
    void publication(const QByteArray& data);
    void error(const QString& message);

private:
    friend class RealtimeClient;
    using Json = nlohmann::ordered_json;

    RealtimeSubscription(RealtimeClient& client, QString channel);

    Json subscribeRequest() const;
    void onReply(const Json& result);
    void onError(int code, const QString& message, bool temporary);
    void onUnsubscribePush(int code, const QString& reason);
    void onPublication(const Json& pub);
    void onTransportLost();
    void resubscribeLater();

    RealtimeClient& m_client;
    QString m_channel;
    State m_state = State::Unsubscribed;
    bool m_recover = false;
    QString m_epoch;
    quint64 m_offset = 0;
    int m_resubscribeAttempts = 0;
    ClockTimer m_resubscribeTimer;
};

// A client of the Centrifugo client protocol (JSON over a WebSocket): connects with a token,
// keeps one recoverable subscription, answers the server's pings and watches that they come,
// refreshes its token before it expires and reconnects with back-off after a loss that allows it.
// All time comes from the Clock, all randomness from the RandomSource.
//
// Events: connecting (a loss the client recovers from, or the start), connected, disconnected
// (every loss; state() then says Connecting while the client reconnects by itself and
// Disconnected when it has given up), error.
class RealtimeClient : public QObject {
    Q_OBJECT

public:
    enum class State { Disconnected, Connecting, Connected };

    // The client's own codes (the server's codes are 100 and above, close codes 1000 and above).
    static constexpr int kConnectCalled = 0;
    static constexpr int kTransportClosed = 1;
    static constexpr int kNoPing = 2;
    static constexpr int kSubscribeTimeout = 3;
    static constexpr int kConnectTimeout = 4;
    static constexpr int kDisconnectCalled = 0;
    static constexpr int kUnauthorized = 1;
    static constexpr int kBadProtocol = 2;
    // The most one message may bring; a longer one is refused with one line and the connection
    // goes on (the commands of this channel are a few hundred bytes).
    static constexpr qsizetype kMaxMessageBytes = 1024 * 1024;

    RealtimeClient(Clock& clock, RandomSource& random, RealtimeSocketFactory sockets, QUrl url,
                   RealtimeClientConfig config, QObject* parent = nullptr);
    ~RealtimeClient() override;

    // The client's one subscription (made on the first call).
    RealtimeSubscription* newSubscription(const QString& channel);
    RealtimeSubscription* subscription() const { return m_subscription; }

    void connectToServer();
    // Closes the connection for good; no event of it follows.
    void close();
    State state() const { return m_state; }

Q_SIGNALS:
    void connecting(int code, const QString& reason);
    void connected();
    void disconnected(int code, const QString& reason);
    void error(const QString& message);

private:
    friend class RealtimeSubscription;
    using Json = nlohmann::ordered_json;
    enum class Call { Connect, Subscribe, Refresh };
    struct Pending {
        Call call;
        Clock::TimerId timer = 0;
    };
    struct SocketDeleter {
        void operator()(RealtimeSocket* socket) const;
    };

    void startAttempt();
    QCoro::Task<> fetchTokenThenOpen(quint64 attempt);
    void openSocket();
    void onOpened();
    void onMessage(const QByteArray& text);
    void onClosed(int code, const QString& reason);
    void handle(const Json& frame);
    void handleReply(quint64 id, const Json& frame);
    void handlePush(const Json& push);
    void onConnectReply(const Json& result);
    void onConnectError(int code, const QString& message, bool temporary);
    void onRefreshReply(const Json& result);
    void onRefreshError(int code, const QString& message, bool temporary);
    void onCallTimeout(quint64 id);

    quint64 send(Call call, const char* method, const Json& body);
    QByteArray command(quint64 id, const char* method, const Json& body) const;
    void sendSubscribe();
    void armPingWatchdog();
    void refreshIn(Duration delay);
    QCoro::Task<> refreshToken(quint64 attempt);

    // A loss: reconnects when the code allows it, else ends for good.
    void lose(int code, const QString& reason);
    void reconnectAfterLoss(int code, const QString& reason);
    void endForGood(int code, const QString& reason);
    // Stops every timer and pending call of the connection and closes its socket (code 1000).
    void dropTransport(const QString& reason = {});
    static bool codeReconnects(int closeCode);

    Clock& m_clock;
    RandomSource& m_random;
    RealtimeSocketFactory m_sockets;
    QUrl m_url;
    RealtimeClientConfig m_config;

    State m_state = State::Disconnected;
    std::unique_ptr<RealtimeSocket, SocketDeleter> m_socket;
    RealtimeSubscription* m_subscription = nullptr;
    QString m_token;
    bool m_refreshRequired = false;
    bool m_sendPong = false;
    Duration m_pingEvery = Duration::zero();
    quint64 m_nextId = 1;
    std::map<quint64, Pending> m_pending;
    int m_reconnectAttempts = 0;
    Generation m_attempt; // advanced by every new attempt and every loss: late token answers retire
    ClockTimer m_reconnectTimer;
    ClockTimer m_connectTimer;
    ClockTimer m_pingTimer;
    ClockTimer m_refreshTimer;
};

} // namespace qb
