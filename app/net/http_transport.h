#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

namespace qb {

// Header lines in the order they are sent or arrived. Names compare case-insensitively.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The value of the first header called `name` (any case), or std::nullopt.
std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name);
// Replaces every header called `name` (any case) by one line name: value, placed where the first
// of them was, or at the end.
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value);

struct HttpRequest {
    QByteArray method; // "GET", "POST", "HEAD"
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// A request that got no HTTP answer: it took longer than its limit, or the connection failed
// (refused, reset, name not found, TLS failure, client closed). An error status is an answer, not
// an HttpError.
class HttpError : public std::runtime_error {
public:
    enum class Kind { Timeout, Transport };

    HttpError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// One HTTP client: one pool of connections. Requests run concurrently. close() ends the client:
// requests still running fail with a Transport error and later sends fail at once. The task of a
// request keeps working even if the client object is released while it runs.
class HttpTransportClient {
public:
    virtual ~HttpTransportClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    virtual void close() = 0;
};

// Makes clients. Production: one QNetworkAccessManager per client.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual std::shared_ptr<HttpTransportClient> createClient() = 0;
};

} // namespace qb
