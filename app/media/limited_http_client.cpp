/*
 * Wraps a transport client so that slow connections are given up and unused ones closed. A Pool,
 * held in common by the client object and its streams, counts what is running: begin() creates the
 * inner client on demand, and end() starts the idle timer when the count falls to zero. A plain
 * send() holds its count for one await, a LimitedStream until finish(). A connect time-out aborts
 * the inner stream and reaches the waiter as a Timeout error. close() is final.
 */
#include "limited_http_client.h"

namespace qb {

namespace {

// A count of 15000 reads "15 s"; 1500 is no whole number of seconds and reads "1500 ms".
QString durationText(Duration d)
{
    return d.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(d.count() / 1000) : QStringLiteral("%1 ms").arg(d.count());
}

} // namespace

// The client underneath and the requests running on it.
struct LimitedHttpClient::Pool {
    Pool(HttpTransport& t, Clock& c, Duration connect, Duration idle)
        : transport(t)
        , clock(c)
        , connectTimeout(connect)
        , idleTimeout(idle)
        , idleTimer(c)
    {
    }

    HttpTransport& transport;
    Clock& clock;
    Duration connectTimeout;
    Duration idleTimeout;
    std::shared_ptr<HttpTransportClient> inner;
    int running = 0;
    bool closed = false;
    ClockTimer idleTimer;

    HttpTransportClient& begin()
    {
        // A request that comes before the idle time is up reuses the open client, so the pending
        // close is called off first.
        idleTimer.stop();
        ++running;
        if (!inner)
            inner = transport.createClient();
        return *inner;
    }

    void end()
    {
        // With two requests running, the first to end leaves the count at 1 and starts no timer.
        if (--running > 0 || closed)
            return;
        // The timer goes with the pool, so the callback never outlives it.
        idleTimer.start(idleTimeout, [this] { closeIdle(); });
    }

    void closeIdle()
    {
        if (running > 0 || !inner)
            return;
        // Taken out of the pool before it is closed, so a later begin() finds none and creates a
        // fresh client.
        const std::shared_ptr<HttpTransportClient> idle = std::exchange(inner, nullptr);
        idle->close();
    }
};

namespace {

using Pool = LimitedHttpClient::Pool;

// A stream that must have its connection within the limit and counts as running until its body
// has ended, it failed, or it was aborted or dropped.
class LimitedStream final : public HttpBodyStream {
public:
    struct State {
        State(std::shared_ptr<Pool> p, std::shared_ptr<HttpBodyStream> in)
            : pool(std::move(p))
            , inner(std::move(in))
            , connectTimer(pool->clock)
        {
        }

        std::shared_ptr<Pool> pool;
        std::shared_ptr<HttpBodyStream> inner;
        ClockTimer connectTimer;
        bool timedOut = false;
        // Set by the first finish(): end of body, failure, abort and destruction can all reach it
        // for one stream, and a second end() would upset the pool's count.
        bool over = false;

        void finish()
        {
            connectTimer.stop();
            if (std::exchange(over, true))
                return;
            pool->end();
        }

        HttpError timeoutError() const
        {
            return HttpError(HttpError::Kind::Timeout,
                             QStringLiteral("no connection within %1").arg(durationText(pool->connectTimeout)));
        }
    };

    LimitedStream(std::shared_ptr<Pool> pool, std::shared_ptr<HttpBodyStream> inner)
        : m_state(std::make_shared<State>(std::move(pool), std::move(inner)))
    {
        // The state owns the inner stream, so a callback holding the state strongly would make a
        // cycle that keeps both alive.
        const std::weak_ptr<State> weak = m_state;
        m_state->inner->watchConnection([weak](bool connecting) { onConnection(weak, connecting); });
    }

    ~LimitedStream() override
    {
        const std::shared_ptr<State> state = m_state;
        if (!state->over)
            state->inner->abort();
        state->finish();
    }

    LimitedStream(const LimitedStream&) = delete;
    LimitedStream& operator=(const LimitedStream&) = delete;

    QCoro::Task<HttpResponse> head() override { return waitHead(m_state); }
    QCoro::Task<QByteArray> read() override { return readPiece(m_state); }

    void abort() override
    {
        const std::shared_ptr<State> state = m_state;
        state->inner->abort();
        state->finish();
    }

    void watchConnection(std::function<void(bool)> changed) override
    {
        m_state->inner->watchConnection(std::move(changed));
    }

private:
    static void onConnection(const std::weak_ptr<State>& weak, bool connecting)
    {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->over)
            return;
        // Only the making of the connection is timed; this timer sets no limit on the body that
        // follows.
        if (!connecting) {
            state->connectTimer.stop();
            return;
        }
        State* s = state.get(); // the timer lives in the state: the callback never outlives it
        state->connectTimer.start(state->pool->connectTimeout, [s] {
            // Set before abort(), so that a waiter it resumes already sees why it failed.
            s->timedOut = true;
            const std::shared_ptr<HttpBodyStream> inner = s->inner;
            inner->abort(); // fails whoever waits; they may release this state meanwhile
        });
    }

    // Holds the state by value, so it outlives the stream object during the wait. A head that
    // arrives leaves the stream running, as the body still follows.
    static QCoro::Task<HttpResponse> waitHead(std::shared_ptr<State> state)
    {
        const std::shared_ptr<HttpBodyStream> inner = state->inner;
        try {
            co_return co_await inner->head();
        } catch (...) {
            state->finish();
            if (state->timedOut)
                throw state->timeoutError();
            throw;
        }
    }

    static QCoro::Task<QByteArray> readPiece(std::shared_ptr<State> state)
    {
        const std::shared_ptr<HttpBodyStream> inner = state->inner;
        try {
            QByteArray piece = co_await inner->read();
            // An empty piece is the end of the body, so the count is given back even if the stream
            // object is kept.
            if (piece.isEmpty())
                state->finish();
            co_return piece;
        } catch (...) {
            state->finish();
            if (state->timedOut)
                throw state->timeoutError();
            throw;
        }
    }

    std::shared_ptr<State> m_state;
};

// Being a coroutine, it delivers the error through the task instead of throwing from send(); the
// co_return is what makes it one.
QCoro::Task<HttpResponse> closedClient()
{
    throw HttpError(HttpError::Kind::Transport, QStringLiteral("the HTTP client is closed"));
    co_return HttpResponse{};
}

QCoro::Task<HttpResponse> sendCounted(std::shared_ptr<Pool> pool, HttpRequest request)
{
    HttpTransportClient& client = pool->begin();
    try {
        HttpResponse response = co_await client.send(std::move(request));
        pool->end();
        co_return response;
    } catch (...) {
        pool->end();
        throw;
    }
}

} // namespace

LimitedHttpClient::LimitedHttpClient(HttpTransport& transport, Clock& clock, Duration connectTimeout,
                                     Duration idleTimeout)
    : m_pool(std::make_shared<Pool>(transport, clock, connectTimeout, idleTimeout))
{
}

LimitedHttpClient::~LimitedHttpClient()
{
    close();
}

QCoro::Task<HttpResponse> LimitedHttpClient::send(HttpRequest request)
{
    if (m_pool->closed)
        return closedClient();
    return sendCounted(m_pool, std::move(request));
}

// Throws at the call when closed, as there is no task to carry the error. The stream's finish()
// lowers the count raised here.
std::shared_ptr<HttpBodyStream> LimitedHttpClient::openStream(HttpRequest request)
{
    if (m_pool->closed)
        throw HttpError(HttpError::Kind::Transport, QStringLiteral("the HTTP client is closed"));
    HttpTransportClient& client = m_pool->begin();
    return std::make_shared<LimitedStream>(m_pool, client.openStream(std::move(request)));
}

void LimitedHttpClient::close()
{
    if (m_pool->closed)
        return;
    // Set first, so that requests still ending afterwards start no idle timer.
    m_pool->closed = true;
    m_pool->idleTimer.stop();
    if (const std::shared_ptr<HttpTransportClient> inner = std::exchange(m_pool->inner, nullptr))
        inner->close();
}

} // namespace qb
