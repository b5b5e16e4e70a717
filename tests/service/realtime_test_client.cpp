/*
 * Drives one WebSocket connection from a test and keeps a log of what arrives. Incoming text goes
 * through received(), which appends to messages and objects; the waiting methods poll that state
 * while QTest::qWait runs the event loop, which is what lets the socket deliver. Once the
 * disconnect handler has set m_closed it stays set, so a client serves for one connection.
 */
#include "realtime_test_client.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

namespace qbtest {

RealtimeTestClient::RealtimeTestClient() {
    m_socket.setMaxAllowedIncomingMessageSize(16 * 1024 * 1024);
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this, &RealtimeTestClient::received);
    QObject::connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        m_closed = true;
        m_closeCode = int(m_socket.closeCode());
    });
}

bool RealtimeTestClient::open(const QString& url) {
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    m_socket.open(QUrl(url));
    QDeadlineTimer deadline(10000);
    while (connected.isEmpty() && !m_closed && !deadline.hasExpired())
        QTest::qWait(5);
    return !connected.isEmpty();
}

void RealtimeTestClient::send(const QByteArray& text) {
    m_socket.sendTextMessage(QString::fromUtf8(text));
}

bool RealtimeTestClient::connectWith(const QByteArray& token) {
    Json command = Json::object();
    command["id"] = 1;
    command["connect"] = Json{{"token", token.toStdString()}, {"name", "test"}};
    send(qb::service::dumpJson(command));
    const Json reply = waitForReply(1);
    return reply.is_object() && reply.contains("connect");
}

void RealtimeTestClient::received(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    messages.append(bytes);
    for (const QByteArray& line : bytes.split('\n')) {
        const std::optional<Json> object = qb::service::parseJsonQuietly(line);
        // Adds one entry per line, null when the line does not parse: "{}\nx" gives an empty
        // object and a null, and counts one ping.
        objects.append(object ? *object : Json());
        if (object && object->is_object() && object->empty()) {
            ++pings;
            if (m_answerPings)
                send("{}");
        }
    }
}

Json RealtimeTestClient::waitFor(const std::function<bool(const Json&)>& match, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Starts from the oldest entry on each call, so an object that arrived earlier, or was
    // returned before, can match again.
    qsizetype seen = 0;
    while (true) {
        for (; seen < objects.size(); ++seen) {
            if (match(objects[seen]))
                return objects[seen];
        }
        // Checked after the scan, so objects that came just before the close are still found.
        if (m_closed || deadline.hasExpired())
            return Json();
        QTest::qWait(5);
    }
}

Json RealtimeTestClient::waitForReply(quint64 id, int timeoutMs) {
    return waitFor([id](const Json& o) { return o.is_object() && o.value("id", Json()) == Json(id); }, timeoutMs);
}

int RealtimeTestClient::waitClosed(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!m_closed && !deadline.hasExpired())
        QTest::qWait(5);
    return m_closed ? m_closeCode : 0;
}

} // namespace qbtest
