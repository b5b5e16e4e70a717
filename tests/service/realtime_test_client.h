#pragma once

#include "json_body.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include <functional>

namespace qbtest {

using qb::service::Json;

// A raw client of the real-time endpoint for tests: sends frames as given and records every
// message, the JSON objects in it, and how the connection ended.
class RealtimeTestClient : public QObject {
public:
    RealtimeTestClient();

    // Opens the WebSocket; false when the handshake did not succeed.
    bool open(const QString& url);
    void send(const QByteArray& text);
    void sendBinary(const QByteArray& bytes) { m_socket.sendBinaryMessage(bytes); }
    // connect (and with a channel, subscribe) in one message; waits for the connect reply.
    bool connectWith(const QByteArray& token);

    // Waits for an object for which match is true (already received or arriving); the object,
    // or null when none came or the connection ended.
    Json waitFor(const std::function<bool(const Json&)>& match, int timeoutMs = 10000);
    Json waitForReply(quint64 id, int timeoutMs = 10000);
    // Waits until the connection ends; its close code (0 = still open).
    int waitClosed(int timeoutMs = 10000);
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Answers every server ping with a pong (on by default).
    void setAnswerPings(bool on) { m_answerPings = on; }

    QList<QByteArray> messages; // as received
    QList<Json> objects;        // every object of every message, pings included
    int pings = 0;

private:
    void received(const QString& message);

    QWebSocket m_socket;
    bool m_answerPings = true;
    bool m_closed = false;
    int m_closeCode = 0;
};

} // namespace qbtest
