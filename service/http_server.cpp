/*
 * Takes each parsed request from Qt, decides whether a fault applies and writes the answer.
 * handleRequest converts the request, takes a fault for its path, tells the observer, logs, and
 * then either routes the request or plays the fault out. Answers go through ResponseWriter, which
 * gets the date as a callback and not as a fixed text. The clock, faults and router are held by
 * reference and must outlive the server.
 */
#include "http_server.h"

#include "limited_tcp_server.h"
#include "response_writer.h"
#include "router.h"
#include "service_clock.h"

#include <QHttpServerRequest>
#include <QTcpSocket>

namespace qb::service {

HttpServer::HttpServer(const ServiceClock& clock, Faults& faults, const Router& router, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_clock(clock)
    , m_faults(faults)
    , m_router(router) {}

// The parser is set before listening, so that no connection can be accepted without it; bind comes
// after, because Qt expects a server that already listens. With port 0 the system chooses one,
// which is why the result is read back from the socket.
quint16 HttpServer::start(const QHostAddress& address, quint16 port, const ConnectionGuard::Limits& limits,
                          QString* error) {
    auto* tcp = new LimitedTcpServer(
        limits, [this] { return dateNow(); }, this);
    tcp->setParser(this);
    if (!tcp->listen(address, port)) {
        *error = tcp->errorString();
        // The server object has this as its parent, so without the delete a failed start would
        // keep it until the HttpServer goes.
        delete tcp;
        return 0;
    }
    bind(tcp);
    return tcp->serverPort();
}

QByteArray HttpServer::dateNow() const {
    return httpDate(m_clock.now());
}

// Returning true tells Qt that the request is handled, even when nothing was written; false would
// make Qt call missingHandler.
bool HttpServer::handleRequest(const QHttpServerRequest& raw, QTcpSocket* socket) {
    if (ConnectionGuard* guard = ConnectionGuard::of(socket))
        guard->requestDone();

    const HttpRequest request = HttpRequest::from(raw);
    std::optional<FaultMode> fault;
    // take uses up a limited rule, so it runs once here and the result is passed on to the
    // observer, the log and the switch.
    if (!Faults::isAdminPath(request.path))
        fault = m_faults.take(request.path);
    if (m_observer && !Faults::isAdminPath(request.path)) {
        // A failing observer costs one log line, and the client still gets its answer.
        try {
            m_observer(request, fault);
        } catch (const std::exception& e) {
            qWarning().noquote() << "⚠️ Could not record request" << request.path << ":" << e.what();
        }
    }
    if (m_logRequests) {
        qInfo().noquote() << QString::fromLatin1(request.method) << request.target()
                          << (fault ? QStringLiteral("[fault %1]").arg(fault->text()) : QString());
    }

    if (!fault) {
        respond(socket, request, dispatch(request), 0);
        return true;
    }
    switch (fault->kind) {
    case FaultMode::Kind::Down:
        // abort drops the connection at once, without waiting for unsent data.
        socket->abort();
        break;
    case FaultMode::Kind::Hang:
        // Nothing is written and the socket is left open, which is the fault itself.
        break;
    case FaultMode::Kind::Status:
        respond(socket, request, HttpResponse::error(fault->status, QStringLiteral("fault")), 0);
        break;
    case FaultMode::Kind::Body:
        respond(socket, request, HttpResponse::text(200, fault->body), 0);
        break;
    case FaultMode::Kind::Delay:
        // The router runs now and only the writing waits, so the handler's effects and the content
        // date from before the delay.
        respond(socket, request, dispatch(request), fault->delayMs);
        break;
    case FaultMode::Kind::Slow: {
        ResponseWriter::Options options = writerOptions(request);
        options.bytesPerSecond = fault->bytesPerSecond;
        ResponseWriter::send(socket, dispatch(request), options, [this] { return dateNow(); });
        break;
    }
    case FaultMode::Kind::StallAfter: {
        ResponseWriter::Options options = writerOptions(request);
        options.stopAfterBytes = fault->stallAfterBytes;
        ResponseWriter::send(socket, dispatch(request), options, [this] { return dateNow(); });
        break;
    }
    case FaultMode::Kind::Freeze:
    case FaultMode::Kind::DeadSegments: {
        // The request is const, so the fault is set on a copy. The router must get that copy,
        // because the stream's handler acts on the fault itself.
        HttpRequest faulty = request;
        faulty.streamFault =
            fault->kind == FaultMode::Kind::Freeze ? StreamFault::Freeze : StreamFault::DeadSegments;
        respond(socket, faulty, dispatch(faulty), 0);
        break;
    }
    }
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest& raw, QTcpSocket* socket) {
    const HttpRequest request = HttpRequest::from(raw);
    respond(socket, request, HttpResponse::error(404, QStringLiteral("not found")), 0);
}

// Turns an exception from a handler into a 500 answer. The client sees only a general message; the
// details go to the log.
HttpResponse HttpServer::dispatch(const HttpRequest& request) const {
    try {
        return m_router.dispatch(request);
    } catch (const std::exception& e) {
        qWarning().noquote() << "⚠️ Request failed:" << QString::fromLatin1(request.method)
                             << request.path << "-" << e.what();
        return HttpResponse::error(500, QStringLiteral("internal error"));
    }
}

// The Connection value is compared in lower case, so "Close" counts as well. A HEAD request is
// still routed like any other, and headOnly tells the writer about it.
ResponseWriter::Options HttpServer::writerOptions(const HttpRequest& request) {
    ResponseWriter::Options options;
    options.headOnly = request.method == "HEAD";
    options.closeAfter = request.header("connection").toLower() == "close";
    return options;
}

void HttpServer::respond(QTcpSocket* socket, const HttpRequest& request, HttpResponse response,
                         int delayMs) const {
    ResponseWriter::Options options = writerOptions(request);
    options.delayMs = delayMs;
    ResponseWriter::send(socket, std::move(response), options, [this] { return dateNow(); });
}

} // namespace qb::service
