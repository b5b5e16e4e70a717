#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "net/http_transport.h"

#include <QHash>
#include <QList>

#include <deque>
#include <memory>
#include <optional>

namespace qbtest {

// A scripted server behind a fake transport. Routes are keyed by URL path ("/" also matches the
// empty path of a bare host); each answers, fails with a transport error or hangs, optionally after
// a delay on the given clock. One-shot steps queued on a route are used first, in order; after that
// the route's standing step answers every request. Unscripted paths answer 404.
//
// Every request is recorded with the id of the client that sent it (1, 2, ... in creation order).
// Closing a client fails its requests that are still waiting, as a real client does.
//
// Streamed requests (openStream) get the head after the step's delay and then the body: in one
// piece, or as the step's chunks, each `after` the previous event; the body then ends, stalls (the
// connection stays open and silent) or breaks off with a transport error. A send() of a streamed
// step answers with the whole body (a stalling one hangs, a breaking one fails).
//
// send() keeps the request's body limit (HttpRequest::maxBodyBytes) as a real client does: an
// announced Content-Length over it fails when the head is due, a longer body when the piece that
// passes it is due; both with a TooLarge error. A cancelled request fails and is counted.
class FakeHttpTransport final : public qb::HttpTransport {
public:
    struct Chunk {
        qb::Duration after = qb::Duration::zero();
        QByteArray data;
    };
    enum class BodyEnd { Finish, Stall, Break };

    struct Step {
        enum class Kind { Answer, Fail, Hang };
        Kind kind = Kind::Answer;
        qb::HttpResponse response;
        QString error;
        qb::Duration delay = qb::Duration::zero();
        QList<Chunk> chunks;
        BodyEnd bodyEnd = BodyEnd::Finish;
        // Streams only: when set, the stream reports that it is making a new connection as soon as
        // it is watched, and that the request is sent this long after it was opened.
        std::optional<qb::Duration> connectFor;
    };

    struct Recorded {
        int clientId = 0;
        qb::HttpRequest request;
        qint64 atMs = 0; // monotonic time of the clock
    };

    explicit FakeHttpTransport(qb::Clock& clock);

    static Step reply(int status, QByteArray body = {}, qb::HttpHeaders headers = {},
                      qb::Duration delay = qb::Duration::zero());
    static Step error(QString message, qb::Duration delay = qb::Duration::zero());
    static Step hanging();
    // A host whose connection is never made: the stream reports a connection attempt that never
    // ends, and no answer.
    static Step unreachable();
    static Step streamed(int status, QList<Chunk> chunks, BodyEnd end = BodyEnd::Finish,
                         qb::HttpHeaders headers = {}, qb::Duration headDelay = qb::Duration::zero());

    // The standing step of a route.
    void answer(const QString& path, int status, QByteArray body = {}, qb::HttpHeaders headers = {},
                qb::Duration delay = qb::Duration::zero());
    void fail(const QString& path, QString message, qb::Duration delay = qb::Duration::zero());
    void hang(const QString& path);
    void script(const QString& path, Step step);
    // A step for the next request of the route only.
    void once(const QString& path, Step step);

    std::shared_ptr<qb::HttpTransportClient> createClient() override;

    QList<Recorded> requests() const;
    QList<Recorded> requestsTo(const QString& path) const;
    int clientCount() const;
    // When (monotonic ms) the client was closed, or std::nullopt while it is open.
    std::optional<qint64> closedAtMs(int clientId) const;
    // Requests that have neither been answered nor failed yet (streams: whose head has not come).
    int waitingCount() const;
    // Streams ended by their reader (abort) or by closing their client before their body ended.
    int abortedStreams() const;
    // Requests sent with send() that their sender cancelled (HttpRequest::cancel) before they ended.
    int abortedRequests() const;
    // Streams whose body has neither ended nor been aborted.
    int openStreams() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace qbtest
