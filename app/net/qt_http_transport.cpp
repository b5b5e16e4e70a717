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
    const int code = static_cast<int>(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

void settle(QNetworkReply* reply, Completion<HttpResponse> done)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (status.isValid() && status.toInt() > 0 && isAnswer(error)) {
        HttpResponse response;
        response.status = status.toInt();
        response.body = reply->readAll();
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

QCoro::Task<HttpResponse> failedRequest(QString message)
{
    throw HttpError(HttpError::Kind::Transport, message);
    co_return HttpResponse{};
}

class QtHttpTransportClient final : public HttpTransportClient {
public:
    QtHttpTransportClient() : m_nam(new QNetworkAccessManager) {}
    ~QtHttpTransportClient() override { close(); }

    QtHttpTransportClient(const QtHttpTransportClient&) = delete;
    QtHttpTransportClient& operator=(const QtHttpTransportClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (!m_nam)
            return failedRequest(QStringLiteral("the HTTP client is closed"));

        QNetworkRequest nr(request.url);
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

        m_running.removeIf([](const QPointer<QNetworkReply>& r) { return r.isNull() || r->isFinished(); });
        m_running.append(reply);

        Completion<HttpResponse> done;
        QObject::connect(reply, &QNetworkReply::finished, reply, [done, reply] {
            reply->deleteLater();
            settle(reply, done);
        });
        // A reply that disappears without finishing (its manager deleted) still ends the request.
        QObject::connect(reply, &QObject::destroyed, [done]() mutable {
            done.fail(std::make_exception_ptr(
                HttpError(HttpError::Kind::Transport, QStringLiteral("the HTTP client was closed"))));
        });
        return detail::awaitCompletion(done);
    }

    void close() override
    {
        if (!m_nam)
            return;
        QNetworkAccessManager* nam = std::exchange(m_nam, nullptr);
        const auto running = std::exchange(m_running, {});
        for (const auto& reply : running) {
            if (reply && reply->isRunning())
                reply->abort();
        }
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
