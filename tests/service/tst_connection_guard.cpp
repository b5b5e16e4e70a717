/*
 * Drives a running service over raw TCP sockets to check the limits it sets on connections: the
 * size of heads and bodies, the time a request may take, the shared budget for bodies and the
 * number of connections, in total and per client address. Client and service share one thread, so
 * the tests wait through the event loop to let the service work. init() starts a service with
 * default options and connects a socket to it; tests that need other limits, or their own set of
 * sockets, start a further service locally. Answers come back through readAnswer() and are mostly
 * judged by their status line.
 */
#include "connection_guard.h"
#include "service_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace qbtest;

namespace {

// Read from a default-constructed Limits at compile time, so the sizes sent below follow the
// defaults when those change. Limits has to stay usable in constant expressions for this.
constexpr qint64 kMaxBody = qb::service::ConnectionGuard::Limits{}.maxBodyBytes;
constexpr qint64 kMaxHead = qb::service::ConnectionGuard::Limits{}.maxHeaderBytes;

// Reads one complete answer (head and Content-Length body) from socket.
QByteArray readAnswer(QTcpSocket& socket) {
    QByteArray data;
    while (true) {
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            // Only the search is done in lower case; the offset also fits the original data. The
            // 16 skipped below is the length of "content-length: ", and an answer without that
            // header counts as having no body.
            const qsizetype at = data.toLower().indexOf("content-length: ");
            const qsizetype lineEnd = data.indexOf("\r\n", at);
            const qint64 length = at < 0 ? 0 : data.mid(at + 16, lineEnd - at - 16).toLongLong();
            // With the blank line found at offset 100 and a length of 5, the answer is complete at
            // 100 + 4 + 5 = 109 bytes.
            if (data.size() >= headEnd + 4 + length)
                return data;
        }
        if (!socket.bytesAvailable()) {
            // The service runs on this thread: wait through the event loop, never blocking it.
            QSignalSpy arrived(&socket, &QTcpSocket::readyRead);
            // On a timeout the caller gets whatever has come so far, perhaps nothing, and its own
            // comparison then fails.
            if (!arrived.wait(ServiceFixture::kWaitMs))
                return data;
        }
        // Takes everything available, so bytes of a following answer would be returned along with
        // this one. Callers therefore send one request and read its answer before sending the
        // next.
        data += socket.readAll();
    }
}

QByteArray statusLine(const QByteArray& answer) {
    return answer.left(answer.indexOf("\r\n"));
}

} // namespace

class TestConnectionGuard : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. A failed check here leaves the function
    // early, and Qt Test then does not run the test itself.
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
        m_code = m_fixture->newCode().toLatin1();
        m_socket = std::make_unique<QTcpSocket>();
        m_socket->connectToHost(QHostAddress::LocalHost, m_fixture->service().port());
        // This blocking wait can succeed although the service shares the thread: the system
        // completes the handshake for a listening port before the service accepts the connection.
        QVERIFY(m_socket->waitForConnected(ServiceFixture::kWaitMs));
    }
    void cleanup() {
        // The client side goes first, while the service it is connected to still exists.
        m_socket.reset();
        m_fixture.reset();
    }

    void oversizedHeadIsRefused() {
        // The filler alone is 10 bytes over the limit, so the result does not depend on how the
        // other header lines are counted.
        m_socket->write("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(kMaxHead + 10, 'a') + "\r\n\r\n");
        const QByteArray answer = readAnswer(*m_socket);
        QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 431 Request Header Fields Too Large"));
        QVERIFY(answer.contains("Connection: close"));
        QVERIFY(answer.contains("Date: "));
    }

    void declaredOversizedBodyIsRefusedBeforeItArrives() {
        // Only the head goes out here, declaring one byte too many. An answer at this point can
        // rest on nothing but the declared length.
        m_socket->write("POST /tv_log.php?code=" + m_code + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                        QByteArray::number(kMaxBody + 1) + "\r\n\r\n");
        const QByteArray answer = readAnswer(*m_socket);
        QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 413 Payload Too Large"));

        // What the client still sends is read and dropped, then the connection closes.
        QSignalSpy closed(m_socket.get(), &QTcpSocket::disconnected);
        // Sends exactly the declared length. If the service closed with these bytes unread, TCP
        // could reset the connection and the client could lose the answer.
        m_socket->write(QByteArray(kMaxBody + 1, 'x'));
        QVERIFY(closed.wait(ServiceFixture::kWaitMs));
        QVERIFY(m_fixture->screen(QString::fromLatin1(m_code))["logs"].empty());
    }

    void chunkedOversizedBodyIsRefused() {
        // No length is declared, so the service can find the body too large only by counting while
        // the chunks come in.
        m_socket->write("POST /tv_log.php?code=" + m_code +
                        " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
        const QByteArray chunk = QByteArray(256 * 1024, 'a');
        // Set up before anything is written, because the close may already happen while
        // readAnswer() runs the event loop. That is why the check below looks at the count before
        // it waits.
        QSignalSpy closed(m_socket.get(), &QTcpSocket::disconnected);
        // 12 chunks of 256 KiB make a body of 3 MiB. Chunk sizes are written in hexadecimal:
        // 262144 goes out as 40000.
        for (int i = 0; i < 12; ++i)
            m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        m_socket->write("0\r\n\r\n");
        const QByteArray answer = readAnswer(*m_socket);
        QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 413 Payload Too Large"));
        // Closed once the last chunk has come, well before the drain gives up.
        QVERIFY(closed.count() == 1 || closed.wait(qb::service::ConnectionGuard::kDrainTimeoutMs / 2));
        QVERIFY(m_fixture->screen(QString::fromLatin1(m_code))["logs"].empty());
    }

    void eachRequestOnAConnectionHasItsOwnAllowance() {
        // Two bodies of three quarters of the limit each on one kept-alive connection.
        const QByteArray log = "log=" + QByteArray(kMaxBody * 3 / 4, 'a');
        // Together the bodies come to one and a half times the limit, so the second gets its 200
        // only if the first is no longer counted.
        for (int i = 0; i < 2; ++i) {
            m_socket->write("POST /tv_log.php?code=" + m_code +
                            " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
                            QByteArray::number(log.size()) + "\r\n\r\n" + log);
            const QByteArray answer = readAnswer(*m_socket);
            QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
        }
        QCOMPARE(m_fixture->screen(QString::fromLatin1(m_code))["logs"].size(), size_t(2));
    }

    // Connections that stall or trickle are answered 408 (when a request was under way) and closed,
    // on a service with short time limits. "steps" bytes of "trickle" go out every 100 ms.
    void slowAndIdleConnectionsAreClosed_data() {
        // "first" is written at once, "trickle" follows byte by byte, and "status" is the one
        // status line expected in all that is received.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("trickle");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("partial head") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << QByteArray()
                                      << QByteArray("HTTP/1.1 408 Request Timeout");
        // 48 bytes at 100 ms each would take 4.8 s, and the head would still lack its blank line.
        QTest::newRow("head sent a byte at a time")
            << QByteArray("GET / HTTP/1.1\r\n") << QByteArray("X-Slow: " + QByteArray(40, 'a'))
            << QByteArray("HTTP/1.1 408 Request Timeout");
        // The head is complete, but only 44 of the 1000 declared bytes are ever sent.
        QTest::newRow("partial body")
            << QByteArray("POST /tv_log.php?code=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nlog=")
            << QByteArray(40, 'a') << QByteArray("HTTP/1.1 408 Request Timeout");
        // A complete request followed by silence: the connection is closed without a second
        // answer, so the 200 stays the only status line.
        QTest::newRow("idle after an answer") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray()
                                              << QByteArray("HTTP/1.1 200 OK");
    }
    void slowAndIdleConnectionsAreClosed() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, trickle);
        QFETCH(QByteArray, status);
        qb::service::ServiceOptions options;
        options.limits.headTimeoutMs = 400;
        options.limits.requestTimeoutMs = 800;
        options.limits.idleTimeoutMs = 300;
        ServiceFixture service(options);
        QVERIFY(service.start());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, service.service().port());
        QVERIFY(socket.waitForConnected(ServiceFixture::kWaitMs));
        // Watches from before the first write, since the service may close during any of the
        // pauses in the loop below.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        QElapsedTimer elapsed;
        elapsed.start();
        socket.write(first);
        QByteArray received;
        // Never idle for long: a byte every 100 ms, until the service has had enough.
        for (const char byte : trickle) {
            if (closed.count() > 0)
                break;
            socket.write(QByteArray(1, byte));
            QTest::qWait(100);
            received += socket.readAll();
        }
        // wait() sees only later signals, so a close that came during the loop has to be found by
        // its count.
        QVERIFY(closed.count() > 0 || closed.wait(ServiceFixture::kWaitMs));
        // The trickling rows would need at least 4 s to send all their bytes, so staying under 3 s
        // shows that steady traffic does not keep a connection open.
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        received += socket.readAll();
        QCOMPARE(statusLine(received), status);
        // Rules out a 408 sent after the 200 on the idle connection, which the status line alone
        // would not show.
        QCOMPARE(received.count("HTTP/1.1 "), 1);
    }

    // Bodies under way on all connections share one budget: one that would go beyond it gets 503,
    // the others go on, and a finished body frees its share.
    void bodiesUnderWayShareOneBudget() {
        qb::service::ServiceOptions options;
        // One body of 700 KiB fits into this 1 MiB, two do not. Even by bytes sent it is exceeded:
        // nearly 700 KiB of the first and 350 KiB of the second make about 1050 KiB, against 1024.
        options.limits.maxBodyBytesInFlight = 1024 * 1024;
        ServiceFixture service(options);
        QVERIFY(service.start());
        const QByteArray code = service.newCode().toLatin1();
        const QByteArray log = "log=" + QByteArray(700 * 1024, 'a');
        const QByteArray head = "POST /tv_log.php?code=" + code +
                                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " + QByteArray::number(log.size()) + "\r\n\r\n";
        // QVERIFY contains a plain return, which does not compile in a lambda that returns a
        // socket, hence the inner lambda. A failure is recorded, but the socket is returned all
        // the same.
        const auto open = [&] {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, service.service().port());
            [&] { QVERIFY(socket->waitForConnected(ServiceFixture::kWaitMs)); }();
            return socket;
        };
        const auto settle = [&] { // an answer on another connection: what was sent before is read
            auto probe = open();
            probe->write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
            readAnswer(*probe);
        };
        auto first = open();
        // Holding back the last 10 bytes keeps this body under way, and its share taken, while the
        // second one arrives.
        first->write(head + log.left(log.size() - 10));
        // write() only queues the bytes. Without this step the second request could be read before
        // the first body counts against the budget.
        settle();
        auto second = open();
        second->write(head + log.left(log.size() / 2));
        QCOMPARE(statusLine(readAnswer(*second)), QByteArray("HTTP/1.1 503 Service Unavailable"));

        first->write(log.right(10));
        QCOMPARE(statusLine(readAnswer(*first)), QByteArray("HTTP/1.1 200 OK"));
        // A whole 700 KiB body fits again only if the finished first one has given its share back.
        auto third = open();
        third->write(head + log);
        QCOMPARE(statusLine(readAnswer(*third)), QByteArray("HTTP/1.1 200 OK"));
        // The first and the third; the refused body left no log entry.
        QCOMPARE(service.screen(QString::fromLatin1(code))["logs"].size(), size_t(2));
    }

    void connectionsBeyondTheCapAreTurnedAway() {
        qb::service::ServiceOptions options;
        options.limits.maxConnections = 3;
        ServiceFixture service(options);
        QVERIFY(service.start());
        const auto open = [&] {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, service.service().port());
            [&] { QVERIFY(socket->waitForConnected(ServiceFixture::kWaitMs)); }();
            return socket;
        };
        const auto ask = [](QTcpSocket& socket) {
            socket.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
            return statusLine(readAnswer(socket));
        };
        std::vector<std::unique_ptr<QTcpSocket>> held;
        // Waiting for each answer makes sure the service has taken the connection before the next
        // one opens, and the vector keeps all three open.
        for (int i = 0; i < 3; ++i) {
            held.push_back(open());
            QCOMPARE(ask(*held.back()), QByteArray("HTTP/1.1 200 OK"));
        }
        std::unique_ptr<QTcpSocket> extra = open();
        // No request was sent on this socket: the refusal answers the connection itself.
        QCOMPARE(statusLine(readAnswer(*extra)), QByteArray("HTTP/1.1 503 Service Unavailable"));
        QSignalSpy extraClosed(extra.get(), &QTcpSocket::disconnected);
        QVERIFY(extraClosed.count() > 0 || extraClosed.wait(ServiceFixture::kWaitMs));

        // A closed connection frees its place.
        QSignalSpy gone(held.front().get(), &QTcpSocket::disconnected);
        held.front()->disconnectFromHost();
        // disconnectFromHost() can emit the signal at once when nothing is left to write, so the
        // count is checked first.
        QVERIFY(gone.count() > 0 || gone.wait(ServiceFixture::kWaitMs));
        std::unique_ptr<QTcpSocket> next;
        QByteArray answer;
        // Up to 50 tries with pauses of 20 ms give the service about a second to notice the close.
        // Each refused socket is dropped when the next one replaces it.
        for (int attempt = 0; attempt < 50 && answer != "HTTP/1.1 200 OK"; ++attempt) {
            next = open();
            answer = ask(*next);
            if (answer != "HTTP/1.1 200 OK")
                QTest::qWait(20); // the service may not have seen the close yet
        }
        QCOMPARE(answer, QByteArray("HTTP/1.1 200 OK"));
    }

    // One address that opens every place (and sends nothing) gets only its share; the others are
    // served meanwhile, on a service with the usual limits.
    void oneClientCannotTakeEveryPlace() {
        ServiceFixture service;
        QVERIFY(service.start());
        const qb::service::ConnectionGuard::Limits limits;
        const QHostAddress flooder(QStringLiteral("127.0.0.2"));
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < limits.maxConnections; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            // Binding before connecting fixes the source address, which is how the service tells
            // clients apart. Linux accepts any 127.x.x.x address without set-up; some other
            // systems need it added to the loopback interface first.
            QVERIFY(socket->bind(flooder));
            // Waiting through the event loop lets the service take each connection as it comes.
            QSignalSpy connected(socket.get(), &QTcpSocket::connected);
            socket->connectToHost(QHostAddress::LocalHost, service.service().port());
            QVERIFY(connected.count() > 0 || connected.wait(ServiceFixture::kWaitMs));
            flood.push_back(std::move(socket));
        }
        // Peeks instead of reading, so the answers stay in the buffers and every retry of the
        // comparison below counts the same sockets again. A connection that was let in has
        // received nothing and does not count.
        const auto turnedAway = [&] {
            int count = 0;
            for (const auto& socket : flood)
                count += socket->peek(64).startsWith("HTTP/1.1 503 ") ? 1 : 0;
            return count;
        };
        // With a cap of 100 and a share of 10, for instance, 90 of the 100 connections would have
        // to be refused.
        QTRY_COMPARE_WITH_TIMEOUT(turnedAway(), limits.maxConnections - limits.maxConnectionsPerClient,
                                  ServiceFixture::kWaitMs);

        const Reply served = service.get(QStringLiteral("/"));
        QCOMPARE(served.status, 200);
        QCOMPARE(service.from(QHostAddress(QStringLiteral("127.0.0.3")), "GET", QStringLiteral("/")).status, 200);
        // Still refused while others are served, because the flood vector keeps the connections of
        // this address open.
        QCOMPARE(service.from(flooder, "GET", QStringLiteral("/")).status, 503);
    }

private:
    std::unique_ptr<ServiceFixture> m_fixture;
    std::unique_ptr<QTcpSocket> m_socket;
    // Kept as bytes, ready to be joined into request lines; the fixture's own methods take it as a
    // QString.
    QByteArray m_code;
};

// Sockets and signal spies need an event loop but no display, so a core application is enough. The
// moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConnectionGuard)
#include "tst_connection_guard.moc"
