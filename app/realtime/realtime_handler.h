#pragma once

#include "core/clock.h"
#include "core/stale_guard.h"
#include "realtime_client.h"
#include "realtime_socket.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace qb {

class Connectivity;
class Endpoints;
class HttpAccess;
class RandomSource;
class ServerClock;
class TvAuth;

// Keeps the real-time connection of the current pairing code up: fetches the connection
// parameters from "rt_token.php", connects and subscribes through the protocol client, retries
// with back-off after failures, retries at once when the network comes back, drops stale commands,
// spreads commands that ask for it over a random delay and hands each command to its delivery
// target (the SocketHandler). One per process; it lives across slideshow screens.
//
// Every callback of a client or timer carries the connection generation it was made for and does
// nothing once stop() or a final disconnect has advanced it.
class RealtimeHandler : public QObject {
    Q_OBJECT

public:
    struct Parts {
        Clock& clock;
        ServerClock& serverClock;
        HttpAccess& http;
        const Endpoints& endpoints;
        TvAuth& tvAuth;
        Connectivity& connectivity;
        RandomSource& random;
        RealtimeSocketFactory sockets;
    };
    using Delivery = std::function<void(const QString& cmd)>;

    static constexpr Duration kParamsTimeout = std::chrono::seconds(15);
    static constexpr Duration kServerOffRetry = std::chrono::minutes(30);
    static constexpr Duration kFinalDisconnectRetry = std::chrono::minutes(30);
    static constexpr qint64 kMaxCommandAgeSeconds = 120;
    static constexpr Duration kNetworkRetryMinimum = std::chrono::seconds(45);
    static constexpr Duration kUnsubscribeMemory = std::chrono::hours(1);
    static constexpr int kMaxRetryJitterSeconds = 29;

    explicit RealtimeHandler(Parts parts, QObject* parent = nullptr);
    ~RealtimeHandler() override;

    void setDelivery(Delivery delivery) { m_delivery = std::move(delivery); }

    // Empty code: nothing. A new code, or no client and no retry pending: starts over.
    void start(const QString& code);
    void stop();
    // The server pushes commands and the subscription is subscribed.
    bool live() const;
    // The last event's text and its local time ("connected (10:15:02)").
    QString realtimeStatus() const { return m_status; }

    QString connectionCode() const { return m_connectionCode; }
    std::optional<QDateTime> retryAt() const { return m_retryAt; }
    int tokenFailures() const { return m_tokenFailures; }
    RealtimeClient* client() const { return m_client.get(); }
    Clock& clock() const { return m_parts.clock; }

    // The back-off after the n-th token failure in a row: 2, 4, 8, 16, then 30 minutes.
    static int tokenBackoffMinutes(int failures);

Q_SIGNALS:
    void statusChanged(const QString& status);

private:
    struct Params;
    struct ClientDeleter {
        void operator()(RealtimeClient* client) const;
    };

    QCoro::Task<> open(quint64 generation);
    QCoro::Task<Params> fetchParams(QString code);
    QCoro::Task<TokenAnswer> refreshToken(quint64 generation);
    QString refusedAddress(const QUrl& url) const;
    void connectWith(const Params& params, quint64 generation);
    void attachHandlers(RealtimeClient* client, RealtimeSubscription* subscription, quint64 generation);

    void onDisconnected(quint64 generation, int code, const QString& reason);
    void onSubscribed(quint64 generation, bool recovered, bool wasRecovering);
    void onUnsubscribed(quint64 generation, int code, const QString& reason);
    void onPublication(quint64 generation, const QByteArray& data);
    QCoro::Task<> onNetworkChanged();

    int countTokenFailure();
    void resetTokenFailures();
    void scheduleRetry(Duration delay);
    void dropClient();
    void deliverLater(qint64 ms, const QString& cmd, const QString& why);
    void deliver(const QString& cmd, const QString& why);
    void setStatus(const QString& text);

    Parts m_parts;
    Delivery m_delivery;

    QString m_connectionCode;
    std::unique_ptr<RealtimeClient, ClientDeleter> m_client;
    RealtimeSubscription* m_subscription = nullptr;
    QString m_channel;
    ClockTimer m_retryTimer;
    std::optional<QDateTime> m_retryAt;
    Generation m_generation;
    bool m_pushEnabled = false;
    bool m_everSubscribed = false;
    bool m_resubscribePending = false;
    int m_unsubscribeCount = 0;
    std::optional<qint64> m_lastUnsubscribeAtMs;
    bool m_netWatch = false;

    int m_tokenFailures = 0;
    std::optional<qint64> m_tokenBackoffUntilMs;
    QString m_status;
    std::set<Clock::TimerId> m_delayed; // commands waiting out their "delay"
};

} // namespace qb
