/*
 * Runs HTTP requests on QNetworkAccessManager and turns the signals of its replies into awaitable
 * results. A client owns one manager. send() settles a single completion when the reply finishes,
 * while openStream() wraps the reply in a stream that hands the body out in pieces and slows the
 * sender to the reader's pace. Handlers connected to a reply hold shared state instead of pointers
 * to the stream or client, so a late signal touches nothing already destroyed. close() aborts what
 * is running and releases the manager; requests made after it fail.
 */
#include "qt_http_transport.h"

#include "core/completion.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <utility>

namespace qb {

namespace {

// Qt reports an HTTP error status (4xx, 5xx) as a reply error too; those replies are answers.
bool isAnswer(QNetworkReply::NetworkError error)
{
    // These are values of Qt's error enum, not HTTP statuses: a 404 arrives as
    // ContentNotFoundError (203), a 500 as InternalServerError (401). Connection errors, which lie
    // below 100, fall outside both ranges.
    const int code = static_cast<int>(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

// A limited reply's body is taken out of Qt's buffer as it comes, so the network thread stops reading
// once a little is waiting instead of taking in whatever the server sends until the limit is seen.
constexpr qint64 kLimitedReadBufferBytes = 256 * 1024;

// Turns a finished reply into the one result of its request. `received` is what the readyRead
// handler already took out of a limited reply; without a limit it is empty and the whole body
// still waits in Qt's buffer.
void settle(QNetworkReply* reply, Completion<HttpResponse> done, std::optional<HttpError> ended,
            QByteArray received = {})
{
    if (ended) { // over its size limit, or cancelled by its sender
        done.fail(std::make_exception_ptr(*ended));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Both tests are needed: a connection can break after the status line has arrived, and the
    // status alone would then pass a cut-off body as a full answer.
    if (status.isValid() && status.toInt() > 0 && isAnswer(error)) {
        HttpResponse response;
        response.status = status.toInt();
        response.body = std::move(received);
        response.body += reply->readAll();
        for (const auto& pair : reply->rawHeaderPairs())
            response.headers.append(pair);
        done.complete(std::move(response));
        return;
    }
    QString message;
    if (error == QNetworkReply::OperationCanceledError)
        message = QStringLiteral("request cancelled: the HTTP client was closed");
    else if (error == QNetworkReply::NoError)
        message = QStringLiteral("no HTTP status in the reply");
    else
        message = reply->errorString();
    done.fail(std::make_exception_ptr(HttpError(HttpError::Kind::Transport, message)));
}

// send() is a plain function that returns a task. Throwing inside a coroutine puts the error into
// that task, so the caller meets it at co_await, as with a failed transfer; the unreachable
// co_return is what makes this a coroutine.
QCoro::Task<HttpResponse> failedRequest(QString message)
{
    throw HttpError(HttpError::Kind::Transport, message);
    co_return HttpResponse{};
}

// Wraps a value that is already there, so that read() can return it without suspending.
template<typename T>
QCoro::Task<T> ready(T value)
{
    co_return value;
}

template<typename T>
QCoro::Task<T> failed(HttpError error)
{
    throw error;
    co_return T{};
}

// A streamed reply. Qt keeps at most kReadBufferBytes of the body waiting for the reader and stops
// reading from the connection while that is full, so a slow reader holds the sender back instead of
// filling memory.
class QtBodyStream final : public HttpBodyStream {
public:
    static constexpr qint64 kReadBufferBytes = 1024 * 1024;
    static constexpr qint64 kPieceBytes = 256 * 1024;

    explicit QtBodyStream(QNetworkReply* reply)
        : m_state(std::make_shared<State>())
    {
        m_state->reply = reply;
        // Set before control returns to the event loop, so the limit holds from the first byte.
        reply->setReadBufferSize(kReadBufferBytes);
        const std::shared_ptr<State> state = m_state;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state] { state->takeHead(); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { state->feedReader(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [state] { state->finish(); });
        // Has no receiver object, unlike the three above, because it must run while the reply
        // itself is being destroyed.
        QObject::connect(reply, &QObject::destroyed, [state] { state->gone(); });
    }

    ~QtBodyStream() override
    {
        if (QNetworkReply* reply = m_state->reply) {
            m_state->reply = nullptr;
            // Must come before abort(), which emits finished() at once and would otherwise run
            // handlers for a stream that is going away.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            if (reply->isRunning() && !isErrorAnswer(reply)) {
                reply->abort();
            } else if (reply->isRunning()) {
                // Connected after the disconnect above, so it survives it. The reply runs on by
                // itself and is deleted when it finishes.
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
                return;
            }
            reply->deleteLater();
        }
    }

    // Qt reports an error status (4xx, 5xx) itself, from the network thread, and may still be about
    // to: aborting such a reply makes it report a second error. Its short body just runs out instead.
    static bool isErrorAnswer(const QNetworkReply* reply)
    {
        // Before the head arrives the attribute is empty and reads as 0, so a reply still waiting
        // for its status can be aborted.
        return reply->error() != QNetworkReply::NoError
               || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
    }

    QtBodyStream(const QtBodyStream&) = delete;
    QtBodyStream& operator=(const QtBodyStream&) = delete;

    QCoro::Task<HttpResponse> head() override { return detail::awaitCompletion(m_state->head); }

    void watchConnection(std::function<void(bool connecting)> changed) override
    {
        // Null once the reply was deleted, for instance along with its manager; there is nothing
        // left to report then.
        QNetworkReply* reply = m_state->reply;
        if (!reply)
            return;
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, [changed] { changed(true); });
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [changed] { changed(false); });
    }

    QCoro::Task<QByteArray> read() override
    {
        State& s = *m_state;
        // Comes first, so that bytes still buffered are not handed out after abort().
        if (s.aborted)
            return failed<QByteArray>(*s.error);
        // Comes before the tests for end and error: a reader gets what had arrived before it hears
        // that the transfer broke off.
        if (s.reply && s.reply->bytesAvailable() > 0)
            return ready(s.reply->read(kPieceBytes));
        if (s.ended || !s.reply) {
            if (s.error)
                return failed<QByteArray>(*s.error);
            return ready(QByteArray());
        }
        Completion<QByteArray> piece;
        // There is room for one waiter; a second read() during the wait would replace it, hence
        // one reader at a time.
        s.reader = piece;
        return detail::awaitCompletion(piece);
    }

    void abort() override
    {
        // Aborting finishes the reply at once, and whoever waits on it may release this stream
        // before abort() returns: work on a reference of our own.
        const std::shared_ptr<State> keep = m_state;
        State& s = *keep;
        // The flag and the error are set before the reply is aborted, because finish() runs inside
        // that call and keeps an error it finds.
        s.aborted = true;
        if (!s.error)
            s.error = HttpError(HttpError::Kind::Transport, QStringLiteral("transfer aborted"));
        if (s.reply && s.reply->isRunning() && !isErrorAnswer(s.reply))
            s.reply->abort();
        // Wakes the waiters when the reply was not aborted here, as with an error answer. After a
        // real abort finish() has already done this, and a second run finds nobody waiting.
        s.end();
    }

private:
    struct State {
        // Clears itself when the reply is deleted, which can happen while the stream is still in
        // use.
        QPointer<QNetworkReply> reply;
        Completion<HttpResponse> head;
        std::optional<Completion<QByteArray>> reader;
        std::optional<HttpError> error;
        bool ended = false;
        bool aborted = false;

        void takeHead()
        {
            // Headers can be signalled more than once, and finish() calls this too; the first
            // usable status wins.
            if (head.isDone() || !reply)
                return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // No status yet: the head keeps waiting, and end() fails it if none ever comes.
            if (!status.isValid() || status.toInt() <= 0)
                return;
            HttpResponse response;
            response.status = status.toInt();
            for (const auto& pair : reply->rawHeaderPairs())
                response.headers.append(pair);
            head.complete(std::move(response));
        }

        void feedReader()
        {
            // With nobody waiting the bytes stay in Qt's buffer, and once that is full Qt stops
            // reading from the connection.
            if (!reader || !reply || reply->bytesAvailable() <= 0)
                return;
            // Empties the slot before completing, since the reader woken by it may call read()
            // again and put its next waiter there.
            auto waiting = std::exchange(reader, std::nullopt);
            waiting->complete(reply->read(kPieceBytes));
        }

        void finish()
        {
            // An error set by abort() is kept, not replaced by the one Qt reports for the
            // cancelled reply.
            if (reply && !error) {
                const auto code = reply->error();
                if (code == QNetworkReply::OperationCanceledError)
                    error = HttpError(HttpError::Kind::Transport, QStringLiteral("transfer aborted"));
                else if (!isAnswer(code))
                    error = HttpError(HttpError::Kind::Transport, reply->errorString());
            }
            // A last chance to pick up the status before end() fails a head that is still missing.
            takeHead();
            end();
        }

        void gone()
        {
            // By now the reply pointer is already null, so end() reads nothing from the dying
            // object. After a normal finish `ended` is set and no error is added.
            if (!ended && !error)
                error = HttpError(HttpError::Kind::Transport, QStringLiteral("the HTTP client was closed"));
            end();
        }

        // The transfer is over: whoever still waits gets what is left, the end or the error.
        void end()
        {
            ended = true;
            if (!head.isDone()) {
                head.fail(std::make_exception_ptr(
                    error ? *error : HttpError(HttpError::Kind::Transport, QStringLiteral("no HTTP status in the reply"))));
            }
            if (!reader)
                return;
            // Same order as in feedReader(): clear the slot, then wake the reader.
            auto waiting = std::exchange(reader, std::nullopt);
            if (reply && reply->bytesAvailable() > 0)
                waiting->complete(reply->read(kPieceBytes));
            else if (error)
                waiting->fail(std::make_exception_ptr(*error));
            else
                waiting->complete(QByteArray());
        }
    };

    std::shared_ptr<State> m_state;
};

class QtHttpTransportClient final : public HttpTransportClient {
public:
    QtHttpTransportClient() : m_nam(new QNetworkAccessManager) {}
    // Requests still running fail when the last reference to the client goes.
    ~QtHttpTransportClient() override { close(); }

    QtHttpTransportClient(const QtHttpTransportClient&) = delete;
    QtHttpTransportClient& operator=(const QtHttpTransportClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (!m_nam)
            return failedRequest(QStringLiteral("the HTTP client is closed"));

        QNetworkRequest nr(request.url);
        // Hands a 3xx answer back instead of following it, so that the caller can check the new
        // address and decide which headers go there.
        nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto& h : std::as_const(request.headers))
            nr.setRawHeader(h.first, h.second);

        QNetworkReply* reply = nullptr;
        if (request.method == "GET")
            reply = m_nam->get(nr);
        else if (request.method == "HEAD")
            reply = m_nam->head(nr);
        else if (request.method == "POST")
            reply = m_nam->post(nr, request.body);
        else if (request.method == "PUT")
            reply = m_nam->put(nr, request.body);
        else
            reply = m_nam->sendCustomRequest(nr, request.method, request.body);

        // Drops finished replies on each new request, so the list stays as short as the number of
        // running ones.
        m_running.removeIf([](const QPointer<QNetworkReply>& r) { return r.isNull() || r->isFinished(); });
        m_running.append(reply);

        // Why the request was ended early, if it was: its body passed the limit or its sender
        // cancelled it. Aborting the reply stops the transfer; finished() then reports this.
        const auto ended = std::make_shared<std::optional<HttpError>>();
        const auto body = std::make_shared<QByteArray>(); // what a limited reply took out of Qt's buffer
        const qint64 limit = request.maxBodyBytes;
        if (limit > 0) {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, ended, limit] {
                HttpHeaders headers;
                for (const auto& pair : reply->rawHeaderPairs())
                    headers.append(pair);
                const std::optional<qint64> length = declaredLength(headers);
                // The reason is stored before abort(), because finished() fires inside that call
                // and settle() would otherwise report a closed client. With a limit of 1000, a
                // length of 1000 passes and 1001 is refused.
                if (!*ended && length && *length > limit) {
                    *ended = bodyTooLarge(limit);
                    reply->abort();
                }
            });
            reply->setReadBufferSize(kLimitedReadBufferBytes);
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, ended, limit, body] {
                // Once a reason is set, whatever else arrives is ignored.
                if (*ended)
                    return;
                *body += reply->readAll();
                if (body->size() > limit) {
                    *ended = bodyTooLarge(limit);
                    // settle() does not use the body of a request that was ended, so its memory is
                    // freed right away.
                    body->clear();
                    reply->abort();
                }
            });
        }
        Completion<HttpResponse> done;
        QObject::connect(reply, &QNetworkReply::finished, reply, [done, reply, ended, body] {
            // Deletion waits for the event loop, so settle() can still read the reply on the next
            // line.
            reply->deleteLater();
            settle(reply, done, *ended, std::move(*body));
        });
        // A reply that disappears without finishing (its manager deleted) still ends the request.
        QObject::connect(reply, &QObject::destroyed, [done]() mutable {
            // This also runs after every normal end, when the finished reply is deleted, and so
            // relies on the completion keeping its first result.
            done.fail(std::make_exception_ptr(
                HttpError(HttpError::Kind::Transport, QStringLiteral("the HTTP client was closed"))));
        });
        // Comes after the finished handler is connected: if the sender has already cancelled,
        // setHandler() calls the handler at once, and the abort must find someone to settle the
        // completion.
        if (request.cancel) {
            // The cancel object may outlive the reply, so the handler must not hold a bare
            // pointer.
            const QPointer<QNetworkReply> target(reply);
            request.cancel->setHandler([target, ended] {
                if (!target || !target->isRunning())
                    return;
                // A reason already there, such as a body over the limit, is kept.
                if (!*ended)
                    *ended = HttpError(HttpError::Kind::Transport, QStringLiteral("request cancelled"));
                target->abort();
            });
        }

        return detail::awaitCompletion(done);
    }

    std::shared_ptr<HttpBodyStream> openStream(HttpRequest request) override
    {
        if (!m_nam)
            return HttpTransportClient::openStream(std::move(request)); // fails like send()

        QNetworkRequest nr(request.url);
        nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto& h : std::as_const(request.headers))
            nr.setRawHeader(h.first, h.second);
        // maxBodyBytes and cancel are not read on this path; the reader counts the bytes itself
        // and ends the transfer with the stream's abort().
        QNetworkReply* reply = request.method == "GET"
            ? m_nam->get(nr)
            : m_nam->sendCustomRequest(nr, request.method, request.body);
        m_running.removeIf([](const QPointer<QNetworkReply>& r) { return r.isNull() || r->isFinished(); });
        m_running.append(reply);
        return std::make_shared<QtBodyStream>(reply);
    }

    void close() override
    {
        if (!m_nam)
            return;
        // Both members are emptied before the first abort, because a waiter woken by it may call
        // send() or close() again: it then finds a closed client, and the loop below walks a list
        // nobody else changes.
        QNetworkAccessManager* nam = std::exchange(m_nam, nullptr);
        const auto running = std::exchange(m_running, {});
        for (const auto& reply : running) {
            if (reply && reply->isRunning())
                reply->abort();
        }
        // Deferred, since close() may be running inside a signal of one of the manager's replies.
        // Replies are its children, so those still left are deleted with it.
        nam->deleteLater();
    }

private:
    QNetworkAccessManager* m_nam;
    QList<QPointer<QNetworkReply>> m_running;
};

} // namespace

std::shared_ptr<HttpTransportClient> QtHttpTransport::createClient()
{
    return std::make_shared<QtHttpTransportClient>();
}

} // namespace qb
