/*
 * Adapts QWebSocket to the RealtimeSocket interface, converting between Qt's text and the UTF-8
 * bytes the client works with. The signals are wired once in the constructor; after that, closed()
 * is emitted at most once, and not for a close asked for through close() or the destructor.
 */
#include "qt_realtime_socket.h"

#include "core/print.h"

namespace qb {

QtRealtimeSocket::QtRealtimeSocket(QObject* parent)
    : RealtimeSocket(parent)
{
    m_socket.setMaxAllowedIncomingMessageSize(kTransportMessageLimit);
    m_socket.setMaxAllowedIncomingFrameSize(kTransportMessageLimit);
    QObject::connect(&m_socket, &QWebSocket::connected, this, &RealtimeSocket::opened);
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { Q_EMIT message(text.toUtf8()); });
    QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [](const QByteArray& data) {
        appPrint(QStringLiteral("⚡ Realtime: binary message of %1 bytes ignored").arg(data.size()));
    });
    // Kept for onDisconnected(), since a connection that fails without a close frame has no close
    // reason.
    QObject::connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) { m_lastError = m_socket.errorString(); });
    QObject::connect(&m_socket, &QWebSocket::disconnected, this, &QtRealtimeSocket::onDisconnected);
}

QtRealtimeSocket::~QtRealtimeSocket()
{
    // Set before abort(), which can emit disconnected while this object is being destroyed.
    m_closedByUs = true;
    m_socket.abort();
}

void QtRealtimeSocket::open(const QUrl& url)
{
    m_socket.open(url);
}

void QtRealtimeSocket::send(const QByteArray& text)
{
    m_socket.sendTextMessage(QString::fromUtf8(text));
}

void QtRealtimeSocket::close(int code, const QString& reason)
{
    m_closedByUs = true;
    // Only an established connection can do the closing handshake; in other states the attempt is
    // aborted.
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    else
        m_socket.abort();
}

void QtRealtimeSocket::onDisconnected()
{
    if (m_closedByUs || m_reported)
        return;
    m_reported = true;
    QString reason = m_socket.closeReason();
    if (reason.isEmpty())
        reason = m_lastError;
    Q_EMIT closed(static_cast<int>(m_socket.closeCode()), reason);
}

} // namespace qb
