/*
 * Decides per client whether a request may go on, with token buckets held in a hash table. take
 * turns the peer into a key, finds or makes that key's bucket, refills it for the time passed and
 * then tries to spend one token. No timer is involved: buckets are brought up to date only inside
 * take.
 */
#include "rate_limiter.h"

#include "service_clock.h"

#include <algorithm>
#include <cmath>

namespace qb::service {

namespace {
// clientKey returns no such text, so this key cannot collide with a client's own bucket.
const QString kOverflowKey = QStringLiteral("*");
}

RateLimiter::RateLimiter(const ServiceClock& clock, int burst, qint64 refillMs)
    : m_clock(clock)
    , m_burst(burst)
    , m_refillMs(refillMs) {}

QString RateLimiter::clientKey(const QHostAddress& peer) {
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

void RateLimiter::refill(Bucket& bucket, qint64 nowMs) const {
    // A clock set back does not take tokens away; it merely adds none.
    const qint64 passed = std::max<qint64>(0, nowMs - bucket.atMs);
    // With refillMs 500, a gap of 1250 ms adds 2.5 tokens; fractions are kept, and the burst is
    // the ceiling.
    bucket.tokens = std::min<double>(m_burst, bucket.tokens + double(passed) / double(m_refillMs));
    bucket.atMs = nowMs;
}

void RateLimiter::forgetFull(qint64 nowMs) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(*it, nowMs);
        // A full bucket behaves just like a new one, so erasing it loses nothing.
        if (it->tokens >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

qint64 RateLimiter::take(const QHostAddress& peer) {
    const qint64 nowMs = m_clock.now().toMSecsSinceEpoch();
    QString key = clientKey(peer);
    if (!m_buckets.contains(key) && m_buckets.size() >= kMaxClients) {
        forgetFull(nowMs);
        if (m_buckets.size() >= kMaxClients)
            key = kOverflowKey;
    }
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.insert(key, Bucket{double(m_burst), nowMs});
    refill(*it, nowMs);
    if (it->tokens >= 1.0) {
        it->tokens -= 1.0;
        return 0;
    }
    // With 0.25 tokens left and refillMs 2000, the missing 0.75 takes 1.5 s, rounded up to 2. The
    // minimum of 1 keeps a refusal distinct from the 0 that lets a request pass.
    return std::max<qint64>(1, qint64(std::ceil((1.0 - it->tokens) * double(m_refillMs) / 1000.0)));
}

} // namespace qb::service
