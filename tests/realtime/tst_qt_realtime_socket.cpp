// The QWebSocket socket of the real-time channel against a WebSocket server over loopback.
#include "core/virtual_clock.h"
#include "log_capture.h"
#include "realtime/qt_realtime_socket.h"
#include "realtime/realtime_client.h"
#include "realtime_fakes.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace qb;
using namespace qbtest;

namespace {

// A server that takes one connection and lets the test speak for it.
struct LoopbackServer {
    // The members below are already constructed when this body runs, and the lambdas capture this,
    // so the struct has to stay where it was created.
    LoopbackServer()
    {
        // Port 0 lets the system pick a free port; url() reads it back, so it is only useful after
        // this call.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QWebSocket::textMessageReceived, [this](const QString& text) { received << text; });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/connection/websocket").arg(server.serverPort())); }

    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    // Null until the handshake reaches the server. Tests wait for the client's opened signal or a
    // first received message before using it; the server object owns the socket.
    QWebSocket* peer = nullptr;
    QStringList received;
};

} // namespace

// Client and server share one thread, so nothing moves between them unless a wait or a QTRY_ macro
// runs the event loop.
class TestQtRealtimeSocket : public QObject {
    Q_OBJECT

private slots:
    void opensSendsAndReceives()
    {
        LoopbackServer server;
        QtRealtimeSocket socket;
        QSignalSpy opened(&socket, &RealtimeSocket::opened);
        QSignalSpy messages(&socket, &RealtimeSocket::message);
        socket.open(server.url());
        QVERIFY(opened.wait(5000));
        socket.send("{\"id\":1,\"connect\":{}}");
        QTRY_COMPARE(server.received, QStringList{"{\"id\":1,\"connect\":{}}"});
        // Two lines in one text frame must come out as one message signal: the socket leaves
        // splitting at newlines to its user.
        server.peer->sendTextMessage(QStringLiteral("{}\n{}"));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toByteArray(), QByteArray("{}\n{}"));
    }

    void peerCloseIsReportedOnceWithItsCode()
    {
        LoopbackServer server;
        QtRealtimeSocket socket;
        QSignalSpy opened(&socket, &RealtimeSocket::opened);
        QSignalSpy closed(&socket, &RealtimeSocket::closed);
        socket.open(server.url());
        QVERIFY(opened.wait(5000));
        // 3001 has no enumerator in CloseCode, hence the cast.
        server.peer->close(static_cast<QWebSocketProtocol::CloseCode>(3001), QStringLiteral("shutdown"));
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.first().at(0).toInt(), 3001);
        QCOMPARE(closed.first().at(1).toString(), QStringLiteral("shutdown"));
        // QTRY_COMPARE stops as soon as the count is 1, so the loop runs a little longer to let a
        // duplicate closed signal show up.
        QTest::qWait(50);
        QCOMPARE(closed.size(), 1);
    }

    void refusedConnectionIsReportedAsClosed()
    {
        QTcpServer placeholder; // a free port with nobody speaking WebSocket behind it once closed
        placeholder.listen(QHostAddress::LocalHost, 0);
        // Read before close(), after which the server no longer reports a port.
        const quint16 port = placeholder.serverPort();
        placeholder.close();
        QtRealtimeSocket socket;
        QSignalSpy closed(&socket, &RealtimeSocket::closed);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        QTRY_COMPARE(closed.size(), 1);
    }

    // A 10 MB message reaches the client, which refuses it with one line and stays connected;
    // past the transport's limit the socket is closed with 1009 and the client ends cleanly.
    void largeMessages_data()
    {
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<bool>("survives");
        QTest::newRow("10 MB: refused, connection kept") << 10 << true;
        QTest::newRow("17 MB: closed by the transport") << 17 << false;
    }
    void largeMessages()
    {
        QFETCH(int, megabytes);
        QFETCH(bool, survives);
        LoopbackServer server;
        VirtualClock clock;
        TestRandom random;
        RealtimeClientConfig config;
        config.token = QStringLiteral("T1");
        RealtimeClient client(clock, random, [] { return std::make_unique<QtRealtimeSocket>(); }, server.url(), config);
        RealtimeSubscription* sub = client.newSubscription(QStringLiteral("tv:1"));
        QStringList publications;
        QObject::connect(sub, &RealtimeSubscription::publication,
                         [&publications](const QByteArray& data) { publications << QString::fromUtf8(data); });
        QSignalSpy disconnected(&client, &RealtimeClient::disconnected);
        // Subscribing before connecting puts both commands into the client's first message:
        // commands[0] is the connect, commands[1] the subscribe.
        sub->subscribe();
        client.connectToServer();
        QTRY_COMPARE(server.received.size(), 1);
        const QList<Json> commands = commandsIn(server.received.first().toUtf8());
        // Each reply copies the id of its command, and the two travel in one frame separated by a
        // newline.
        server.peer->sendTextMessage(QString::fromUtf8(replyTo(commands[0], "connect", {{"client", "c"}}) + '\n'
                                                       + replyTo(commands[1], "subscribe", {{"recoverable", true}})));
        QTRY_COMPARE(sub->state(), RealtimeSubscription::State::Subscribed);

        // Starts only once subscribed, so lines logged during the handshake do not count towards
        // the single line expected below.
        LogCapture log;
        // A well-formed publication whose data alone is 10 * 1024 * 1024 = 10485760 characters in
        // the first row. It is pure ASCII, so its size in UTF-8 bytes equals its length.
        const QByteArray big = "{\"push\":{\"channel\":\"tv:1\",\"pub\":{\"data\":\"" + QByteArray(megabytes * 1024 * 1024, 'x')
            + "\"}}}";
        server.peer->sendTextMessage(QString::fromLatin1(big));
        if (survives) {
            QTRY_COMPARE(log.lines.size(), 1);
            QVERIFY(log.lines.first().contains(QStringLiteral("refused")));
            // A small publication on the same connection must be the only one delivered, which
            // shows both that the big one was dropped and that the subscription still works.
            server.peer->sendTextMessage(QString::fromUtf8(publication(QStringLiteral("tv:1"), {{"cmd", "after"}}, 2)));
            QTRY_COMPARE(publications, QStringList{"{\"cmd\":\"after\"}"});
            QCOMPARE(client.state(), RealtimeClient::State::Connected);
        } else {
            QTRY_COMPARE(disconnected.size(), 1);
            // 1009 is the WebSocket close code for a message too big to process.
            QCOMPARE(disconnected.first().at(0).toInt(), 1009);
            QCOMPARE(client.state(), RealtimeClient::State::Disconnected);
            QVERIFY(publications.isEmpty());
        }
    }
};

// The guiless main supplies the application object that sockets and event loop need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestQtRealtimeSocket)
#include "tst_qt_realtime_socket.moc"
