#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

namespace qb::service {

class ServiceClock;

// Requests per client: a bucket of `burst` requests per client that refills by one every
// `refillMs` of the service clock. A client is an IPv4 address or an IPv6 /64 network (one
// subscriber usually holds a whole /64). The table forgets clients whose bucket is full again, and
// at most kMaxClients are tracked: beyond that, new clients share one bucket.
class RateLimiter {
public:
    RateLimiter(const ServiceClock& clock, int burst, qint64 refillMs);

    // 0 when the request may go on (it is counted); otherwise how many seconds until it would.
    qint64 take(const QHostAddress& peer);

    static QString clientKey(const QHostAddress& peer);

    static constexpr int kMaxClients = 20000;

private:
    struct Bucket {
        double tokens = 0;
        qint64 atMs = 0;
    };
    void refill(Bucket& bucket, qint64 nowMs) const;
    void forgetFull(qint64 nowMs);

    const ServiceClock& m_clock;
    int m_burst;
    qint64 m_refillMs;
    QHash<QString, Bucket> m_buckets;
};

} // namespace qb::service
