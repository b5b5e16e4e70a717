/*
 * Checks ResponseWriter over a real loopback TCP connection, judging it by the raw bytes that
 * reach the client socket. init() opens a new connection before each test and cleanup() drops it,
 * so no bytes carry over from one test to the next. A test hands m_serverSide to
 * ResponseWriter::send and then lets the event loop run through the QTRY_ checks or
 * QSignalSpy::wait, because both ends of the connection live in this one thread.
 */
#include "response_writer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace qb::service;

class TestResponseWriter : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_server = std::make_unique<QTcpServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
        m_client = std::make_unique<QTcpSocket>();
        QSignalSpy accepted(m_server.get(), &QTcpServer::newConnection);
        m_client->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        QVERIFY(accepted.wait(5000));
        // The returned socket is a child of m_server, so it goes with the server in cleanup()
        // unless a test deletes it first.
        m_serverSide = m_server->nextPendingConnection();
        QVERIFY(m_serverSide);
        QTRY_COMPARE(m_client->state(), QAbstractSocket::ConnectedState);
        m_received.clear();
        // TCP may deliver an answer in several pieces, so they are joined here and the tests look
        // at the whole.
        connect(m_client.get(), &QTcpSocket::readyRead, this, [this] { m_received += m_client->readAll(); });
    }
    void cleanup() {
        m_client.reset();
        m_server.reset();
    }

    void wholeAnswerWithDateAndLength() {
        HttpResponse response = HttpResponse::text(404, "missing");
        response.withHeader("X-Extra", "1");
        ResponseWriter::send(m_serverSide, response, {},
                             [] { return QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"); });
        // The body comes last, so once its end is here the whole header block can be checked
        // without more waiting.
        QTRY_VERIFY(m_received.endsWith("missing"));
        QVERIFY(m_received.startsWith("HTTP/1.1 404 Not Found\r\n"));
        QVERIFY(m_received.contains("\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
        QVERIFY(m_received.contains("\r\nContent-Length: 7\r\n"));
        QVERIFY(m_received.contains("\r\nX-Extra: 1\r\n"));
        QVERIFY(!m_received.contains("Connection: close"));
        // Default options neither announce a close nor perform one.
        QCOMPARE(m_client->state(), QAbstractSocket::ConnectedState);
    }

    void headOnlyAndClosing() {
        ResponseWriter::Options options;
        options.headOnly = true;
        options.closeAfter = true;
        QSignalSpy closed(m_client.get(), &QTcpSocket::disconnected);
        ResponseWriter::send(m_serverSide, HttpResponse::text(200, "0123456789"), options,
                             [] { return QByteArray("d"); });
        QVERIFY(closed.wait(5000));
        QVERIFY(m_received.contains("\r\nContent-Length: 10\r\n"));
        QVERIFY(m_received.contains("\r\nConnection: close\r\n"));
        // The blank line after the headers is the last thing received: the ten bytes that
        // Content-Length counts were left out.
        QVERIFY(m_received.endsWith("\r\n\r\n"));
    }

    void delayedAnswerStartsLater() {
        ResponseWriter::Options options;
        options.delayMs = 300;
        QElapsedTimer timer;
        timer.start();
        ResponseWriter::send(m_serverSide, HttpResponse::text(200, "late"), options,
                             [] { return QByteArray("d"); });
        QVERIFY(m_received.isEmpty());
        QTRY_VERIFY(m_received.endsWith("late"));
        // The limit lies 20 ms below the delay of 300, to allow for a timer that fires slightly
        // early.
        QVERIFY(timer.elapsed() >= 280);
    }

    void pacedBodyArrivesAtTheGivenRate() {
        ResponseWriter::Options options;
        options.bytesPerSecond = 10000; // 1000 bytes per 100 ms
        QElapsedTimer timer;
        timer.start();
        ResponseWriter::send(m_serverSide, HttpResponse::text(200, QByteArray(4000, 'p')), options,
                             [] { return QByteArray("d"); });
        QTRY_VERIFY(m_received.contains("\r\n\r\n"));
        // Three waits of 100 ms put the last piece at about 300 ms, and the check below again
        // allows 20 ms less.
        QTRY_VERIFY_WITH_TIMEOUT(m_received.endsWith(QByteArray(4000, 'p')), 5000);
        // The first thousand go at once, the other three each after a tick.
        QVERIFY2(timer.elapsed() >= 280, qPrintable(QString::number(timer.elapsed())));
    }

    void stallLeavesTheConnectionOpenAfterSomeBytes() {
        ResponseWriter::Options options;
        options.stopAfterBytes = 100;
        QSignalSpy closed(m_client.get(), &QTcpSocket::disconnected);
        ResponseWriter::send(m_serverSide, HttpResponse::text(200, QByteArray(1000, 's')), options,
                             [] { return QByteArray("d"); });
        QTRY_VERIFY(m_received.endsWith(QByteArray(100, 's')));
        // This wait also runs the event loop for 300 ms, so bytes sent beyond the hundredth would
        // arrive and spoil the count below.
        QVERIFY(!closed.wait(300));
        // The 4 skips the blank line's "\r\n\r\n", leaving the body alone.
        QCOMPARE(m_received.mid(m_received.indexOf("\r\n\r\n") + 4).size(), 100);
        QVERIFY(m_received.contains("\r\nContent-Length: 1000\r\n"));
    }

    void writerGoesWithItsSocket() {
        ResponseWriter::Options options;
        options.delayMs = 200;
        ResponseWriter::send(m_serverSide, HttpResponse::text(200, "never"), options,
                             [] { return QByteArray("d"); });
        QSignalSpy arrived(m_client.get(), &QTcpSocket::readyRead);
        // The socket goes while the 200 ms delay is still pending, and the 400 ms wait spans the
        // moment the answer was due. A deleted QObject leaves its parent, so m_server won't delete
        // it again.
        delete m_serverSide;
        QVERIFY(!arrived.wait(400));
        QVERIFY(m_received.isEmpty());
    }

private:
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QTcpSocket> m_client;
    QTcpSocket* m_serverSide = nullptr;
    QByteArray m_received;
};

QTEST_GUILESS_MAIN(TestResponseWriter)
#include "tst_response_writer.moc"
