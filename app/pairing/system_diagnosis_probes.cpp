/*
 * Carries out the dinosis probes with Qt's host lookup, a TCP socket and the HTTP transport. The
 * lookup and TCP probes are driven by callbacks, which report into a shared Outcome; finish()
 * awaits it and turns an error text into a ProbeError. The HTTPS probe awaits its client directly.
 * Once a probe reaches the network it also has a kGiveUp timer, which ends the work even if the
 * caller stopped waiting earlier.
 */
#include "system_diagnosis_probes.h"

#include "core/completion.h"
#include "net/http_transport.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace qb {

namespace {

// The outcome of a callback-driven probe: empty text for success, else the error.
using Outcome = Completion<QString>;

// Takes the outcome by value, so the coroutine holds its own handle after the probe function has
// returned.
QCoro::Task<> finish(Outcome outcome)
{
    const QString error = co_await outcome.wait();
    if (!error.isEmpty())
        throw ProbeError(error);
}

} // namespace

SystemDiagnosisProbes::SystemDiagnosisProbes(Clock& clock, HttpTransport& transport)
    : m_clock(clock)
    , m_transport(transport)
{
}

QCoro::Task<> SystemDiagnosisProbes::lookupHost(QString host)
{
    Outcome outcome;
    if (host.isEmpty()) {
        outcome.complete(QStringLiteral("no host name"));
    } else {
        const int id = QHostInfo::lookupHost(host, [outcome](const QHostInfo& info) mutable {
            if (info.error() != QHostInfo::NoError)
                outcome.complete(info.errorString().isEmpty() ? QStringLiteral("lookup failed") : info.errorString());
            else if (info.addresses().isEmpty())
                outcome.complete(QStringLiteral("no address"));
            else
                outcome.complete(QString());
        });
        m_clock.schedule(kGiveUp, [id, outcome]() mutable {
            // The timer is not cancelled after a lookup, so it must leave a finished one alone.
            if (outcome.isDone())
                return;
            QHostInfo::abortHostLookup(id);
            outcome.complete(QStringLiteral("lookup abandoned"));
        });
    }
    return finish(outcome);
}

QCoro::Task<> SystemDiagnosisProbes::connectTcp(QString address, quint16 port)
{
    Outcome outcome;
    QHostAddress target;
    // Accepts only a literal address, which keeps this probe independent of name resolution.
    if (!target.setAddress(address)) {
        outcome.complete(QStringLiteral("not an IP address: ") + address);
        return finish(outcome);
    }
    auto* socket = new QTcpSocket;
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, outcome]() mutable {
        outcome.complete(QString());
        socket->abort();
        // Deleted later, because this runs inside a signal of the same socket.
        socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, outcome]() mutable {
        outcome.complete(socket->errorString());
        socket->deleteLater();
    });
    // The socket may be deleted long before the timer fires; the QPointer is null by then.
    QPointer<QTcpSocket> guard(socket);
    m_clock.schedule(kGiveUp, [guard, outcome]() mutable {
        outcome.complete(QStringLiteral("connect abandoned"));
        if (guard) {
            guard->abort();
            guard->deleteLater();
        }
    });
    socket->connectToHost(target, port);
    return finish(outcome);
}

QCoro::Task<> SystemDiagnosisProbes::httpsHead(QUrl url)
{
    const std::shared_ptr<HttpTransportClient> client = m_transport.createClient();
    // Closing the client fails a request that is still waiting.
    const Clock::TimerId giveUp = m_clock.schedule(kGiveUp, [client] { client->close(); });
    Clock& clock = m_clock;
    HttpRequest request;
    request.method = "HEAD";
    request.url = url;
    try {
        // The reply is not looked at: a response with an error status counts as success too, as
        // the server was reached.
        co_await client->send(request);
    } catch (const std::exception& e) {
        // Cancelling also drops the timer's hold on the client.
        clock.cancel(giveUp);
        client->close();
        throw ProbeError(QString::fromUtf8(e.what()));
    }
    clock.cancel(giveUp);
    client->close();
}

} // namespace qb
