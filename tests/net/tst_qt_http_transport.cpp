#include "http_outcome.h"
#include "net/qt_http_transport.h"
#include "task_probe.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// A one-answer HTTP/1.1 server on the loopback: records each complete request and answers it with
// `reply` (nothing when `reply` is empty), then closes the connection.
class TinyServer : public QObject {
public:
    TinyServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }

    QByteArray reply;
    QList<QByteArray> requests;

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        requests.append(buffer);
        m_buffers.remove(socket);
        if (!reply.isEmpty()) {
            socket->write(reply);
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Answers every request with `head` and then, unless `bodyFollows` is false, a body that never
// ends, written as fast as the client takes it; counts what it wrote and notes when the client
// hangs up.
class EndlessServer : public QObject {
public:
    EndlessServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { start(socket); });
                connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { more(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    hungUp = true;
                    socket->deleteLater();
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/endless.jpg").arg(m_server.serverPort())); }

    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n";
    bool bodyFollows = true;
    qint64 written = 0;
    bool hungUp = false;

private:
    void start(QTcpSocket* socket)
    {
        socket->readAll();
        if (m_started.contains(socket))
            return;
        m_started.insert(socket);
        socket->write(head);
        more(socket);
    }

    void more(QTcpSocket* socket)
    {
        if (!bodyFollows || !m_started.contains(socket) || socket->state() != QAbstractSocket::ConnectedState)
            return;
        static const QByteArray chunk(64 * 1024, 'x');
        while (socket->bytesToWrite() < 1024 * 1024) {
            socket->write(chunk);
            written += chunk.size();
        }
    }

    QTcpServer m_server;
    QSet<QTcpSocket*> m_started;
};

QByteArray response(const QByteArray& statusLine, const QByteArray& headers, const QByteArray& body)
{
    return statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

class TstQtHttpTransport : public QObject {
    Q_OBJECT

private slots:
    void getRoundTrip()
    {
        TinyServer server;
        server.reply = response("HTTP/1.1 200 OK", "X-Thing: yes\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "hello");
        QtHttpTransport transport;
        auto client = transport.createClient();

        TaskProbe<HttpOutcome> probe(outcomeOf(client->send(
            HttpRequest{"GET", server.url(QStringLiteral("/function_slider.php?code=12+34")), {{"X-TV-Token", "abc"}}, {}})));
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 30000);

        const HttpOutcome o = probe.value();
        QVERIFY2(o.response, qPrintable(o.message));
        QCOMPARE(o.response->status, 200);
        QCOMPARE(o.response->body, QByteArray("hello"));
        QCOMPARE(*o.response->header("x-thing"), QByteArray("yes"));
        QCOMPARE(*o.response->header("date"), QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));

        QCOMPARE(server.requests.size(), 1);
        const QByteArray sent = server.requests.first();
        QVERIFY(sent.startsWith("GET /function_slider.php?code=12+34 HTTP/1.1\r\n"));
        QVERIFY(sent.contains("\r\nX-TV-Token: abc\r\n"));
    }

    void postAndHead()
    {
        TinyServer server;
        server.reply = response("HTTP/1.1 201 Created", "", "made");
        QtHttpTransport transport;
        auto client = transport.createClient();

        TaskProbe<HttpOutcome> post(outcomeOf(client->send(HttpRequest{
            "POST", server.url(QStringLiteral("/getgeo.php")),
            {{"Content-Type", "application/x-www-form-urlencoded"}}, "latitude=1.500000&source=ip"})));
        QTRY_VERIFY_WITH_TIMEOUT(post.isDone(), 30000);
        QCOMPARE(post.value().response->status, 201);
        QCOMPARE(post.value().response->body, QByteArray("made"));
        const QByteArray sent = server.requests.constLast();
        QVERIFY(sent.startsWith("POST /getgeo.php HTTP/1.1\r\n"));
        QVERIFY(sent.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
        QVERIFY(sent.endsWith("\r\n\r\nlatitude=1.500000&source=ip"));

        // HEAD: the answer names a length but carries no body.
        server.reply = "HTTP/1.1 200 OK\r\nDate: Mon, 02 Mar 2026 09:00:00 GMT\r\nContent-Length: 42\r\nConnection: close\r\n\r\n";
        TaskProbe<HttpOutcome> head(outcomeOf(client->send(HttpRequest{"HEAD", server.url(QString()), {}, {}})));
        QTRY_VERIFY_WITH_TIMEOUT(head.isDone(), 30000);
        QVERIFY2(head.value().response, qPrintable(head.value().message));
        QCOMPARE(head.value().response->status, 200);
        QVERIFY(head.value().response->body.isEmpty());
        QCOMPARE(*head.value().response->header("Date"), QByteArray("Mon, 02 Mar 2026 09:00:00 GMT"));
        QVERIFY(server.requests.constLast().startsWith("HEAD / HTTP/1.1\r\n"));
    }

    // Error statuses and redirects are answers; a redirect is not followed.
    void statusesAreAnswers_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found") << QByteArray() << 404;
        QTest::newRow("500") << QByteArray("HTTP/1.1 500 Internal Server Error") << QByteArray() << 500;
        QTest::newRow("503") << QByteArray("HTTP/1.1 503 Service Unavailable") << QByteArray("Retry-After: 5\r\n") << 503;
        QTest::newRow("302") << QByteArray("HTTP/1.1 302 Found") << QByteArray("Location: http://127.0.0.1:1/elsewhere\r\n") << 302;
        QTest::newRow("304") << QByteArray("HTTP/1.1 304 Not Modified") << QByteArray() << 304;
    }
    void statusesAreAnswers()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);

        TinyServer server;
        server.reply = status == 304 ? statusLine + "\r\nConnection: close\r\n\r\n"
                                     : response(statusLine, headers, "details");
        QtHttpTransport transport;
        auto client = transport.createClient();
        TaskProbe<HttpOutcome> probe(outcomeOf(client->send(HttpRequest{"GET", server.url(QStringLiteral("/x")), {}, {}})));
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 30000);
        QVERIFY2(probe.value().response, qPrintable(probe.value().message));
        QCOMPARE(probe.value().response->status, status);
        if (status != 304)
            QCOMPARE(probe.value().response->body, QByteArray("details"));
        QCOMPARE(server.requests.size(), 1);
    }

    // A reply over the reader's limit ends at the limit: announced by its Content-Length or seen
    // while the body arrives. The server notices the hang-up, so the transfer itself stopped.
    void bodyOverTheLimit_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("bodyFollows");
        QTest::newRow("endless body") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << true;
        QTest::newRow("announced 100 MiB") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n") << false;
        QTest::newRow("error status, endless body") << QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n") << true;
    }
    void bodyOverTheLimit()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, bodyFollows);
        EndlessServer server;
        server.head = head;
        server.bodyFollows = bodyFollows;
        QtHttpTransport transport;
        auto client = transport.createClient();
        constexpr qint64 kLimit = 1024 * 1024;
        HttpRequest request{"GET", server.url(), {}, {}};
        request.maxBodyBytes = kLimit;
        TaskProbe<HttpOutcome> probe(outcomeOf(client->send(request)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 10000);
        QCOMPARE(probe.value().error, std::optional<HttpError::Kind>(HttpError::Kind::TooLarge));
        QCOMPARE(probe.value().message, QStringLiteral("reply larger than 1 MiB"));
        QTRY_VERIFY_WITH_TIMEOUT(server.hungUp, 30000);
        // What the server got out before the hang-up: the limit, what the sockets of both ends buffer
        // and the little Qt's network thread may hold for the reader (4-10 MiB here; 10-21 MiB when
        // that thread read on unchecked); an unlimited read would go on for the whole wait.
        qInfo("server wrote %lld bytes before the client hung up", server.written);
        QVERIFY(server.written < 32 * kLimit);
    }

    // A body of exactly the limit is read whole.
    void bodyAtTheLimitIsRead()
    {
        TinyServer server;
        const QByteArray body(1024 * 1024, 'b');
        server.reply = response("HTTP/1.1 200 OK", "", body);
        QtHttpTransport transport;
        auto client = transport.createClient();
        HttpRequest request{"GET", server.url(QStringLiteral("/limit.jpg")), {}, {}};
        request.maxBodyBytes = body.size();
        TaskProbe<HttpOutcome> probe(outcomeOf(client->send(request)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 10000);
        QVERIFY2(probe.value().response, qPrintable(probe.value().message));
        QCOMPARE(probe.value().response->body, body);
    }

    // Cancelling a request stops its transfer; it ends as a transport error.
    void cancelStopsTheTransfer()
    {
        EndlessServer server;
        QtHttpTransport transport;
        auto client = transport.createClient();
        HttpRequest request{"GET", server.url(), {}, {}};
        request.cancel = std::make_shared<HttpCancel>();
        TaskProbe<HttpOutcome> probe(outcomeOf(client->send(request)));
        QTRY_VERIFY_WITH_TIMEOUT(server.written > 4 * 1024 * 1024, 10000);
        QVERIFY(!probe.isDone());
        request.cancel->abort();
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 30000);
        QCOMPARE(probe.value().error, std::optional<HttpError::Kind>(HttpError::Kind::Transport));
        QTRY_VERIFY_WITH_TIMEOUT(server.hungUp, 30000);
    }

    void connectionRefused()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        QtHttpTransport transport;
        auto client = transport.createClient();
        TaskProbe<HttpOutcome> probe(outcomeOf(client->send(
            HttpRequest{"GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), {}, {}})));
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 30000);
        QCOMPARE(*probe.value().error, HttpError::Kind::Transport);
        QVERIFY(probe.value().message.contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    }

    void closeEndsRunningRequests()
    {
        TinyServer server; // never answers
        QtHttpTransport transport;
        auto client = transport.createClient();
        TaskProbe<HttpOutcome> running(outcomeOf(client->send(HttpRequest{"GET", server.url(QStringLiteral("/hang")), {}, {}})));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 30000);
        QVERIFY(!running.isDone());

        client->close();
        QTRY_VERIFY_WITH_TIMEOUT(running.isDone(), 30000);
        QCOMPARE(*running.value().error, HttpError::Kind::Transport);

        TaskProbe<HttpOutcome> later(outcomeOf(client->send(HttpRequest{"GET", server.url(QStringLiteral("/x")), {}, {}})));
        QVERIFY(later.isDone());
        QCOMPARE(*later.value().error, HttpError::Kind::Transport);
        QCOMPARE(server.requests.size(), 1);
    }

    // Dropping the last reference to a client ends its requests too, instead of leaving them hanging.
    void releasedClientEndsRequests()
    {
        TinyServer server;
        QtHttpTransport transport;
        auto client = transport.createClient();
        TaskProbe<HttpOutcome> running(outcomeOf(client->send(HttpRequest{"GET", server.url(QStringLiteral("/hang")), {}, {}})));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 30000);
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(running.isDone(), 30000);
        QCOMPARE(*running.value().error, HttpError::Kind::Transport);
    }
};

QTEST_GUILESS_MAIN(TstQtHttpTransport)
#include "tst_qt_http_transport.moc"
