#pragma once

#include "connection_guard.h"
#include "faults.h"
#include "http_request.h"
#include "http_response.h"
#include "response_writer.h"

#include <QAbstractHttpServer>
#include <QHostAddress>

#include <functional>
#include <optional>

namespace qb::service {

class Router;
class ServiceClock;

// The HTTP front of the service: reads requests (within the size limits), applies the faults set
// for a path, hands the rest to the router and writes every answer with a Date header from the
// service's clock. Handler errors become a 500 answer and one log line; nothing escapes.
class HttpServer : public QAbstractHttpServer {
public:
    // Sees every request outside /admin before it is answered, with the fault applied to it.
    using Observer = std::function<void(const HttpRequest&, const std::optional<FaultMode>&)>;

    HttpServer(const ServiceClock& clock, Faults& faults, const Router& router, QObject* parent = nullptr);

    void setObserver(Observer observer) { m_observer = std::move(observer); }
    void setLogRequests(bool on) { m_logRequests = on; }

    // Listens on address and port (0 = a free port). The port, or 0 with a reason in *error.
    quint16 start(const QHostAddress& address, quint16 port, const ConnectionGuard::Limits& limits,
                  QString* error);

    QByteArray dateNow() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    HttpResponse dispatch(const HttpRequest& request) const;
    void respond(QTcpSocket* socket, const HttpRequest& request, HttpResponse response, int delayMs) const;
    static ResponseWriter::Options writerOptions(const HttpRequest& request);

    const ServiceClock& m_clock;
    Faults& m_faults;
    const Router& m_router;
    Observer m_observer;
    bool m_logRequests = false;
};

} // namespace qb::service
