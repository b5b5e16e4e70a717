#include "fake_http_transport.h"

#include <algorithm>
#include <vector>

namespace qbtest {

using qb::Completion;
using qb::HttpError;
using qb::HttpResponse;

struct FakeHttpTransport::State {
    qb::Clock* clock = nullptr;
    QHash<QString, Step> standing;
    QHash<QString, std::deque<Step>> queued;
    QList<Recorded> requests;
    int clientCount = 0;
    QHash<int, qint64> closedAt;
    std::vector<Completion<HttpResponse>> waiting;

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

QCoro::Task<HttpResponse> failed(QString message)
{
    throw HttpError(HttpError::Kind::Transport, message);
    co_return HttpResponse{};
}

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
        m_state->requests.append({m_id, request, m_state->clock->monotonicMs()});
        if (m_closed)
            return failed(QStringLiteral("client closed"));

        const FakeHttpTransport::Step step = m_state->next(path);
        const bool now = step.delay <= qb::Duration::zero();
        if (now && step.kind == FakeHttpTransport::Step::Kind::Answer)
            return answered(step.response);
        if (now && step.kind == FakeHttpTransport::Step::Kind::Fail)
            return failed(step.error);

        Completion<HttpResponse> done;
        m_pending.push_back(done);
        m_state->waiting.push_back(done);
        if (step.kind != FakeHttpTransport::Step::Kind::Hang) {
            m_state->clock->schedule(step.delay, [done, step]() mutable {
                if (step.kind == FakeHttpTransport::Step::Kind::Answer)
                    done.complete(step.response);
                else
                    done.fail(transportError(step.error));
            });
        }
        return qb::detail::awaitCompletion(done);
    }

    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        m_state->closedAt.insert(m_id, m_state->clock->monotonicMs());
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto& c : pending)
            c.fail(transportError(QStringLiteral("connection closed")));
    }

private:
    std::shared_ptr<FakeHttpTransport::State> m_state;
    int m_id;
    bool m_closed = false;
    std::vector<Completion<HttpResponse>> m_pending;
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

FakeHttpTransport::Step FakeHttpTransport::hanging()
{
    Step s;
    s.kind = Step::Kind::Hang;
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
    m_state->standing.insert(path, std::move(step));
}

void FakeHttpTransport::once(const QString& path, Step step)
{
    m_state->queued[path].push_back(std::move(step));
}

std::shared_ptr<qb::HttpTransportClient> FakeHttpTransport::createClient()
{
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
    return it == m_state->closedAt.constEnd() ? std::nullopt : std::optional<qint64>(*it);
}

int FakeHttpTransport::waitingCount() const
{
    return static_cast<int>(std::count_if(m_state->waiting.begin(), m_state->waiting.end(),
                                          [](const Completion<HttpResponse>& c) { return !c.isDone(); }));
}

} // namespace qbtest
