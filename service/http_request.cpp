/*
 * Turns Qt's request object into the plain HttpRequest that the handlers read. The path is decoded
 * here, while the query is kept in its encoded form and parsed into fields from that. The body is
 * taken as it is and parsed only when form() is called.
 */
#include "http_request.h"

#include <QHttpServerRequest>
#include <QUrl>

namespace qb::service {

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

} // namespace

// Mixes both forms: the path is decoded, the query is not. Path "/a b" with the query "x=%20"
// reads "/a b?x=%20".
QString HttpRequest::target() const {
    return rawQuery.isEmpty() ? path : path + u'?' + QString::fromUtf8(rawQuery);
}

// Leaves streamFault at None; HttpServer::handleRequest sets it on a copy when a stream fault
// applies.
HttpRequest HttpRequest::from(const QHttpServerRequest& request) {
    HttpRequest result;
    result.method = methodName(request.method());
    const QUrl url = request.url();
    result.path = url.path(QUrl::FullyDecoded);
    if (result.path.isEmpty())
        result.path = QStringLiteral("/");
    // Stays encoded so that FormFields can split before it decodes: "a=1%262" is one field with
    // the value "1&2", whereas decoding first would cut it in two.
    result.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    result.query = FormFields::parse(result.rawQuery);
    for (const auto& header : request.headers()) {
        // The hash compares names byte by byte, so lower case here is what lets header() and
        // hasHeader() find a name however the client wrote it.
        const QByteArray name = header.first.toLower();
        // A repeated header keeps its first value.
        if (!result.headers.contains(name))
            result.headers.insert(name, header.second.trimmed());
    }
    result.body = request.body();
    result.peer = request.remoteAddress();
    return result;
}

} // namespace qb::service
