#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qb {

// Header lines in the order they are sent or arrived. Names compare case-insensitively.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The value of the first header called `name` (any case), or std::nullopt.
std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name);
// Replaces every header called `name` (any case) by one line name: value, placed where the first
// of them was, or at the end.
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value);

class HttpCancel;

struct HttpRequest {
    QByteArray method; // "GET", "POST", "HEAD"
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // The most bytes of body send() takes into memory; 0 = no limit. A reply that announces more
    // (Content-Length) or brings more is aborted and fails with a TooLarge error.
    qint64 maxBodyBytes = 0;
    // When set, the caller can end the request with cancel->abort(): the transfer itself stops and
    // send() fails with a Transport error.
    std::shared_ptr<HttpCancel> cancel;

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
    // TooLarge: the body of the answer passed the limit its reader set, and the transfer was ended.
    enum class Kind { Timeout, Transport, TooLarge };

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

// Lets the sender of a request end its transfer. The transport sets the handler when the request
// starts; abort() before that ends the request as soon as it starts.
class HttpCancel {
public:
    void abort()
    {
        m_aborted = true;
        if (auto handler = std::exchange(m_handler, nullptr))
            handler();
    }
    bool isAborted() const { return m_aborted; }
    void setHandler(std::function<void()> handler)
    {
        if (m_aborted)
            handler();
        else
            m_handler = std::move(handler);
    }

private:
    std::function<void()> m_handler;
    bool m_aborted = false;
};

// The length a reply announces in Content-Length, when it names a valid one.
std::optional<qint64> declaredLength(const HttpHeaders& headers);
// "8 MiB", "64 MiB", "4 GiB", "512 bytes": a size limit for log lines and error texts.
QString byteSizeText(qint64 bytes);
// The error of a reply whose body passed `limit` bytes.
HttpError bodyTooLarge(qint64 limit);

// The answer to a streamed request: the head first, then the body piece by piece as it arrives, so
// that a large body (a video) never has to sit in memory as a whole. One reader at a time.
class HttpBodyStream {
public:
    virtual ~HttpBodyStream() = default;
    // Status and headers (the body stays empty) once they have arrived. Throws HttpError when the
    // request got no answer.
    virtual QCoro::Task<HttpResponse> head() = 0;
    // The next piece of the body, waiting for it when none is there yet; an empty array at the end
    // of the body. Throws HttpError when the transfer breaks off.
    virtual QCoro::Task<QByteArray> read() = 0;
    // Ends the transfer and releases its connection. A head() or read() that waits fails with a
    // Transport error, and so do later ones.
    virtual void abort() = 0;
    // Tells `changed` true when the request starts making a new connection (name look-up, connect,
    // TLS) and false once the request has been sent. A request that reuses a connection only
    // reports false; one still waiting for a free connection reports nothing yet. Transports that
    // cannot tell never call it.
    virtual void watchConnection(std::function<void(bool connecting)> changed) { Q_UNUSED(changed); }
};

// One HTTP client: one pool of connections. Requests run concurrently. close() ends the client:
// requests still running fail with a Transport error and later sends fail at once. The task of a
// request keeps working even if the client object is released while it runs.
class HttpTransportClient {
public:
    virtual ~HttpTransportClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    virtual void close() = 0;
    // Starts the request and hands back its response as a stream. The base version sends it with
    // send() and passes the body on in one piece; clients that can, stream for real.
    virtual std::shared_ptr<HttpBodyStream> openStream(HttpRequest request);
};

// Makes clients. Production: one QNetworkAccessManager per client.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual std::shared_ptr<HttpTransportClient> createClient() = 0;
};

} // namespace qb
