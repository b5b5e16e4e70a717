/*
 * Plays scripted HTTP exchanges on the test's clock instead of a network. A request is recorded,
 * its URL path picks a step, and the step's delay, chunks and ending become clock timers that
 * resolve a plain response or feed a body stream. The transport, its clients and their streams
 * share one state object, which holds the scripts, the request log and the counters that tests
 * read. Outcomes with a delay arrive only as the test advances the clock, while a plain request
 * with no delay is settled at once.
 */
#include "fake_http_transport.h"

#include <algorithm>
#include <functional>
#include <deque>
#include <vector>

namespace qbtest {

using qb::Completion;
using qb::HttpError;
using qb::HttpResponse;

// Held through shared pointers by the transport, its clients and its streams, so the counters stay
// valid whichever of them goes first. The clock is not owned and has to outlive them all.
struct FakeHttpTransport::State {
    qb::Clock* clock = nullptr;
    QHash<QString, Step> standing;
    QHash<QString, std::deque<Step>> queued;
    QList<Recorded> requests;
    int clientCount = 0;
    QHash<int, qint64> closedAt;
    // Copies of the completions handed to callers. A copy shares its outcome with the original, so
    // waitingCount() can ask each one whether it is done; finished entries stay in the list.
    std::vector<Completion<HttpResponse>> waiting;
    int abortedStreams = 0;
    int abortedRequests = 0;
    int openStreams = 0;

    // A step queued with once() is used up first, in the order queued. After that the standing
    // step answers every further request, and a path with neither gets a 404, so a forgotten
    // script shows up as a reply and not as a hang.
    Step next(const QString& path)
    {
        auto q = queued.find(path);
        if (q != queued.end() && !q->empty()) {
            Step s = q->front();
            q->pop_front();
            return s;
        }
        const auto it = standing.constFind(path);
        if (it != standing.constEnd())
            return *it;
        return reply(404, QByteArrayLiteral("not found"));
    }
};

namespace {

QString routeOf(const QUrl& url)
{
    const QString path = url.path();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

std::exception_ptr transportError(const QString& message)
{
    return std::make_exception_ptr(HttpError(HttpError::Kind::Transport, message));
}

QCoro::Task<HttpResponse> answered(HttpResponse response)
{
    co_return response;
}

// The co_return after the throw is what makes this a coroutine, so the error reaches whoever
// awaits the task instead of leaving send() directly.
QCoro::Task<HttpResponse> failed(QString message)
{
    throw HttpError(HttpError::Kind::Transport, message);
    co_return HttpResponse{};
}

QByteArray wholeBody(const FakeHttpTransport::Step& step)
{
    QByteArray body = step.response.body;
    for (const auto& chunk : step.chunks)
        body += chunk.data;
    return body;
}

// A streamed response played out on the clock.
class FakeBodyStream final : public qb::HttpBodyStream {
public:
    // Kept apart from the stream object because the timers capture it: a callback can still run
    // its course when the stream itself has been released.
    struct Shared {
        std::shared_ptr<FakeHttpTransport::State> transport;
        Completion<HttpResponse> head;
        std::deque<QByteArray> pieces;
        // Set only while a read is waiting, which happens only when no piece is queued. A piece
        // therefore goes either straight to the reader or into the queue.
        std::optional<Completion<QByteArray>> reader;
        std::optional<QString> error;
        bool ended = false;
        bool aborted = false;
        std::vector<qb::Clock::TimerId> timers;
        std::optional<qb::Duration> connectFor;
        bool sent = false;
        std::function<void(bool)> watcher;

        void requestSent()
        {
            // Remembered even without a watcher, so that one registered later is told the request
            // has already gone out.
            sent = true;
            if (watcher && !ended)
                watcher(false);
        }

        void deliver(QByteArray piece)
        {
            if (ended)
                return;
            if (reader) {
                // The reader is taken out before it is completed, because the code it wakes may
                // call read() again at once and store a new one.
                auto waiting = std::exchange(reader, std::nullopt);
                waiting->complete(std::move(piece));
            } else {
                pieces.push_back(std::move(piece));
            }
        }

        // The first ending wins and later calls do nothing. The flag, the counter and the error
        // are set before any waiter is woken, so resumed code already sees the final state.
        void finish(std::optional<QString> failure)
        {
            if (ended)
                return;
            ended = true;
            --transport->openStreams;
            error = std::move(failure);
            for (auto id : timers)
                transport->clock->cancel(id);
            timers.clear();
            // A head that has not arrived by now never will, so its waiter gets an error even when
            // the stream ends without a failure of its own.
            if (!head.isDone())
                head.fail(transportError(error.value_or(QStringLiteral("no answer"))));
            // Pieces still queued are left alone: read() hands them out first and reports the end
            // or the error only afterwards.
            if (reader && pieces.empty()) {
                auto waiting = std::exchange(reader, std::nullopt);
                if (error)
                    waiting->fail(transportError(*error));
                else
                    waiting->complete(QByteArray());
            }
        }
    };

    // The whole script is put on the clock here. With a head delay of 100 ms and chunks after 50
    // and 200 ms, the head is due at 100, the pieces at 150 and 350, and the ending at 350 as
    // well.
    FakeBodyStream(std::shared_ptr<FakeHttpTransport::State> transport, const FakeHttpTransport::Step& step)
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->transport = std::move(transport);
        ++m_shared->transport->openStreams;
        m_shared->transport->waiting.push_back(m_shared->head);
        const std::shared_ptr<Shared> shared = m_shared;
        qb::Clock& clock = *shared->transport->clock;
        using Kind = FakeHttpTransport::Step::Kind;
        shared->connectFor = step.connectFor;
        if (step.connectFor)
            shared->timers.push_back(clock.schedule(*step.connectFor, [shared] { shared->requestSent(); }));
        // Returns after the connection timer is set, so a hanging step can still report that its
        // request was sent. Only an abort ends it.
        if (step.kind == Kind::Hang)
            return;
        if (step.kind == Kind::Fail) {
            const QString message = step.error;
            shared->timers.push_back(clock.schedule(step.delay, [shared, message] { shared->finish(message); }));
            return;
        }
        HttpResponse head = step.response;
        // The head goes out without its body, which the reader gets through read() alone.
        head.body.clear();
        shared->timers.push_back(clock.schedule(step.delay, [shared, head] { shared->head.complete(head); }));
        qb::Duration at = step.delay;
        if (step.chunks.isEmpty() && !step.response.body.isEmpty()) {
            const QByteArray body = step.response.body;
            shared->timers.push_back(clock.schedule(at, [shared, body] { shared->deliver(body); }));
        }
        for (const auto& chunk : step.chunks) {
            at += chunk.after;
            const QByteArray data = chunk.data;
            shared->timers.push_back(clock.schedule(at, [shared, data] { shared->deliver(data); }));
        }
        // Falls due at the same moment as the last piece and is scheduled after it. That order
        // matters, since finish() cancels the remaining timers and deliver() drops whatever comes
        // later. A stalled body matches neither branch and leaves the stream open.
        if (step.bodyEnd == FakeHttpTransport::BodyEnd::Finish)
            shared->timers.push_back(clock.schedule(at, [shared] { shared->finish(std::nullopt); }));
        else if (step.bodyEnd == FakeHttpTransport::BodyEnd::Break)
            shared->timers.push_back(clock.schedule(at, [shared] {
                shared->finish(QStringLiteral("connection reset by peer"));
            }));
    }

    ~FakeBodyStream() override
    {
        // Letting go of an unfinished stream counts as aborting it, and also takes its timers off
        // the clock.
        if (!m_shared->ended)
            abort();
    }

    QCoro::Task<HttpResponse> head() override { return qb::detail::awaitCompletion(m_shared->head); }

    // Queued pieces come first, then the ending: an empty array for a normal one, an exception for
    // a failure. A connection that breaks after two pieces therefore still yields both before the
    // error.
    QCoro::Task<QByteArray> read() override
    {
        Shared& s = *m_shared;
        if (!s.aborted && !s.pieces.empty()) {
            QByteArray piece = std::move(s.pieces.front());
            s.pieces.pop_front();
            return ready(std::move(piece));
        }
        if (s.ended)
            return s.error ? failedRead(*s.error) : ready(QByteArray());
        Completion<QByteArray> piece;
        // There is room for one waiting read. A second one started before the first is answered
        // would take its place, and the first would never be resumed.
        s.reader = piece;
        return qb::detail::awaitCompletion(piece);
    }

    void abort() override { abortWith(QStringLiteral("transfer aborted")); }

    void watchConnection(std::function<void(bool)> changed) override
    {
        Shared& s = *m_shared;
        // Only steps with a scripted connection time report anything. The watcher is called at
        // once with the present state, true while still connecting, and again with false when the
        // request is sent.
        if (!s.connectFor || s.ended)
            return;
        s.watcher = std::move(changed);
        s.watcher(!s.sent);
    }

    void abortWith(const QString& message)
    {
        // The waiters resumed by finish() may release this stream before it returns.
        const std::shared_ptr<Shared> shared = m_shared;
        if (shared->aborted)
            return;
        shared->aborted = true;
        shared->pieces.clear();
        // A stream that had already ended is not counted as aborted, though its unread pieces are
        // dropped all the same.
        if (!shared->ended)
            ++shared->transport->abortedStreams;
        shared->finish(message);
    }

    bool isOver() const { return m_shared->ended; }

private:
    static QCoro::Task<QByteArray> ready(QByteArray piece) { co_return piece; }
    static QCoro::Task<QByteArray> failedRead(QString message)
    {
        throw HttpError(HttpError::Kind::Transport, message);
        co_return QByteArray();
    }

    std::shared_ptr<Shared> m_shared;
};

// Serves both plain requests and streams from the shared scripts. It keeps track of what it has
// handed out so that close() can fail whatever is still under way.
class FakeClient final : public qb::HttpTransportClient {
public:
    FakeClient(std::shared_ptr<FakeHttpTransport::State> state, int id)
        : m_state(std::move(state))
        , m_id(id)
    {
    }
    ~FakeClient() override { close(); }

    QCoro::Task<HttpResponse> send(qb::HttpRequest request) override
    {
        const QString path = routeOf(request.url);
        // Recorded before the check for a closed client, so refused requests show up in the log as
        // well.
        m_state->requests.append({m_id, request, m_state->clock->monotonicMs()});
        if (m_closed)
            return failed(QStringLiteral("client closed"));

        FakeHttpTransport::Step step = m_state->next(path);
        // Decided before the chunks are folded together below, since the moment of failure depends
        // on when each chunk would have arrived.
        if (request.maxBodyBytes > 0 && overLimit(step, request.maxBodyBytes))
            return later(std::move(step), request);
        // A plain request sees only the finished response, so the chunks are joined into one body
        // that arrives after the step's delay. A body that stalls becomes a request without an
        // answer, and one that breaks off becomes a failed request.
        if (!step.chunks.isEmpty() || step.bodyEnd != FakeHttpTransport::BodyEnd::Finish) {
            step.response.body = wholeBody(step);
            if (step.kind == FakeHttpTransport::Step::Kind::Answer && step.bodyEnd == FakeHttpTransport::BodyEnd::Stall)
                step.kind = FakeHttpTransport::Step::Kind::Hang;
            if (step.kind == FakeHttpTransport::Step::Kind::Answer && step.bodyEnd == FakeHttpTransport::BodyEnd::Break) {
                step.kind = FakeHttpTransport::Step::Kind::Fail;
                step.error = QStringLiteral("connection reset by peer");
            }
        }
        // Without a delay the outcome is ready as soon as the task is awaited. Such a request
        // never counts as waiting and cannot be cancelled.
        const bool now = step.delay <= qb::Duration::zero();
        if (now && step.kind == FakeHttpTransport::Step::Kind::Answer)
            return answered(step.response);
        if (now && step.kind == FakeHttpTransport::Step::Kind::Fail)
            return failed(step.error);

        return later(std::move(step), request);
    }

    // A body over the reader's limit: the request fails with TooLarge when the announced length
    // arrives with the head, or else when the piece that passes the limit arrives.
    static bool overLimit(const FakeHttpTransport::Step& step, qint64 limit)
    {
        if (step.kind != FakeHttpTransport::Step::Kind::Answer)
            return false;
        const std::optional<qint64> length = qb::declaredLength(step.response.headers);
        return (length && *length > limit) || wholeBody(step).size() > limit;
    }

    // Meant for steps that overLimit() has accepted. With a limit of 10 bytes, a delay of 100 ms
    // and two 6-byte chunks 50 ms apart, the sum is 6 at 150 ms and 12 at 200 ms, so the request
    // fails at 200. A declared length above 10 would fail it at 100.
    static qb::Duration overLimitAt(const FakeHttpTransport::Step& step, qint64 limit)
    {
        const std::optional<qint64> length = qb::declaredLength(step.response.headers);
        qb::Duration at = step.delay;
        qint64 bytes = step.response.body.size();
        if ((length && *length > limit) || bytes > limit)
            return at;
        for (const auto& chunk : step.chunks) {
            at += chunk.after;
            bytes += chunk.data.size();
            if (bytes > limit)
                break;
        }
        return at;
    }

    // An ordinary function that returns a task, not a coroutine itself, so the request reference
    // is no longer needed once it returns.
    QCoro::Task<HttpResponse> later(FakeHttpTransport::Step step, const qb::HttpRequest& request)
    {
        Completion<HttpResponse> done;
        // Listed twice for different ends: here so that close() can fail it, and in the shared
        // state so that waitingCount() can see it.
        m_pending.push_back(done);
        m_state->waiting.push_back(done);
        const std::shared_ptr<FakeHttpTransport::State> state = m_state;
        std::optional<qb::Clock::TimerId> timer;
        if (request.maxBodyBytes > 0 && overLimit(step, request.maxBodyBytes)) {
            const qint64 limit = request.maxBodyBytes;
            timer = m_state->clock->schedule(overLimitAt(step, limit), [done, limit]() mutable {
                done.fail(std::make_exception_ptr(qb::bodyTooLarge(limit)));
            });
        } else if (step.kind != FakeHttpTransport::Step::Kind::Hang) {
            timer = m_state->clock->schedule(step.delay, [done, step]() mutable {
                if (step.kind == FakeHttpTransport::Step::Kind::Answer)
                    done.complete(step.response);
                else
                    done.fail(transportError(step.error));
            });
        }
        if (request.cancel) {
            // A request that is already settled is left alone and not counted. Otherwise its timer
            // goes first, so that the scripted answer cannot follow the cancellation.
            request.cancel->setHandler([state, done, timer]() mutable {
                if (done.isDone())
                    return;
                if (timer)
                    state->clock->cancel(*timer);
                ++state->abortedRequests;
                done.fail(transportError(QStringLiteral("request cancelled")));
            });
        }
        return qb::detail::awaitCompletion(done);
    }

    std::shared_ptr<qb::HttpBodyStream> openStream(qb::HttpRequest request) override
    {
        const QString path = routeOf(request.url);
        m_state->requests.append({m_id, request, m_state->clock->monotonicMs()});
        // A closed client still returns a stream, but one whose head fails, so callers meet the
        // error in the same place as any other.
        FakeHttpTransport::Step step = m_closed ? FakeHttpTransport::error(QStringLiteral("client closed"))
                                                : m_state->next(path);
        auto stream = std::make_shared<FakeBodyStream>(m_state, step);
        // Clears out streams that were released or have ended. The references are weak so that the
        // client never keeps a stream alive after its reader has dropped it.
        m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(),
                                       [](const std::weak_ptr<FakeBodyStream>& w) {
                                           const auto s = w.lock();
                                           return !s || s->isOver();
                                       }),
                        m_streams.end());
        m_streams.push_back(stream);
        return stream;
    }

    void close() override
    {
        if (m_closed)
            return;
        // Set before anything is failed: a waiter that wakes up and sends again is refused. The
        // recorded time is that of the first close.
        m_closed = true;
        m_state->closedAt.insert(m_id, m_state->clock->monotonicMs());
        // Moved out before the loop, as a resumed waiter may come back into this client and change
        // the list being walked.
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto& c : pending)
            c.fail(transportError(QStringLiteral("connection closed")));
        auto streams = std::move(m_streams);
        m_streams.clear();
        for (const auto& weak : streams) {
            if (const auto stream = weak.lock())
                stream->abortWith(QStringLiteral("connection closed"));
        }
    }

private:
    std::shared_ptr<FakeHttpTransport::State> m_state;
    int m_id;
    bool m_closed = false;
    std::vector<Completion<HttpResponse>> m_pending;
    std::vector<std::weak_ptr<FakeBodyStream>> m_streams;
};

} // namespace

FakeHttpTransport::FakeHttpTransport(qb::Clock& clock)
    : m_state(std::make_shared<State>())
{
    m_state->clock = &clock;
}

FakeHttpTransport::Step FakeHttpTransport::reply(int status, QByteArray body, qb::HttpHeaders headers,
                                                 qb::Duration delay)
{
    Step s;
    s.kind = Step::Kind::Answer;
    s.response = HttpResponse{status, std::move(body), std::move(headers)};
    s.delay = delay;
    return s;
}

FakeHttpTransport::Step FakeHttpTransport::error(QString message, qb::Duration delay)
{
    Step s;
    s.kind = Step::Kind::Fail;
    s.error = std::move(message);
    s.delay = delay;
    return s;
}

FakeHttpTransport::Step FakeHttpTransport::streamed(int status, QList<Chunk> chunks, BodyEnd end,
                                                    qb::HttpHeaders headers, qb::Duration headDelay)
{
    Step s = reply(status, {}, std::move(headers), headDelay);
    s.chunks = std::move(chunks);
    s.bodyEnd = end;
    return s;
}

FakeHttpTransport::Step FakeHttpTransport::hanging()
{
    Step s;
    s.kind = Step::Kind::Hang;
    return s;
}

FakeHttpTransport::Step FakeHttpTransport::unreachable()
{
    Step s = hanging();
    // Having a connection time at all is what makes watchConnection() report the stream as still
    // connecting. A step from hanging() has none and reports nothing.
    s.connectFor = std::chrono::hours(24 * 365); // never, for any test
    return s;
}

void FakeHttpTransport::answer(const QString& path, int status, QByteArray body, qb::HttpHeaders headers,
                               qb::Duration delay)
{
    script(path, reply(status, std::move(body), std::move(headers), delay));
}

void FakeHttpTransport::fail(const QString& path, QString message, qb::Duration delay)
{
    script(path, error(std::move(message), delay));
}

void FakeHttpTransport::hang(const QString& path)
{
    script(path, hanging());
}

void FakeHttpTransport::script(const QString& path, Step step)
{
    // Replaces an earlier standing step for the path. Steps queued with once() stay and are still
    // served first.
    m_state->standing.insert(path, std::move(step));
}

void FakeHttpTransport::once(const QString& path, Step step)
{
    m_state->queued[path].push_back(std::move(step));
}

std::shared_ptr<qb::HttpTransportClient> FakeHttpTransport::createClient()
{
    // Ids count up from 1 in order of creation. They link the recorded requests to closedAtMs().
    return std::make_shared<FakeClient>(m_state, ++m_state->clientCount);
}

QList<FakeHttpTransport::Recorded> FakeHttpTransport::requests() const
{
    return m_state->requests;
}

QList<FakeHttpTransport::Recorded> FakeHttpTransport::requestsTo(const QString& path) const
{
    QList<Recorded> out;
    for (const auto& r : m_state->requests) {
        // Compared in the form the scripts use, so the path is given without host or query, and /
        // stands for an empty one.
        if (routeOf(r.request.url) == path)
            out.append(r);
    }
    return out;
}

int FakeHttpTransport::clientCount() const
{
    return m_state->clientCount;
}

std::optional<qint64> FakeHttpTransport::closedAtMs(int clientId) const
{
    const auto it = m_state->closedAt.constFind(clientId);
    // Empty for a client that is still open and for an id that was never given out.
    return it == m_state->closedAt.constEnd() ? std::nullopt : std::optional<qint64>(*it);
}

int FakeHttpTransport::waitingCount() const
{
    // Counts delayed plain requests and stream heads that have no outcome yet. A stream whose head
    // has arrived no longer counts, even while its body is still coming.
    return static_cast<int>(std::count_if(m_state->waiting.begin(), m_state->waiting.end(),
                                          [](const Completion<HttpResponse>& c) { return !c.isDone(); }));
}

int FakeHttpTransport::abortedStreams() const
{
    return m_state->abortedStreams;
}

int FakeHttpTransport::abortedRequests() const
{
    // Only cancellations through the request's own cancel handle are counted; requests failed by
    // close() are not.
    return m_state->abortedRequests;
}

int FakeHttpTransport::openStreams() const
{
    // A stream counts from its creation until it finishes, fails or is aborted, so a stalled or
    // hanging one stays in the number until someone lets go of it.
    return m_state->openStreams;
}

} // namespace qbtest
