/*
 * Exercises the fault rules that make the service misbehave on chosen paths, from parsing a mode's
 * text to what a client sees on the wire. The first tests call the parser and the rule table
 * directly. The others install a rule with a POST to /admin/faults, request the path it names and
 * check the status, the bytes, the timing or the state of the connection. Service and client share
 * one thread, so a test has to let the event loop turn while it waits, or the service cannot act.
 */
#include "faults.h"
#include "service_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace qbtest;
using qb::service::FaultMode;
using qb::service::FaultRule;
using qb::service::Faults;

namespace {

// Builds the JSON body for /admin/faults. A count of 0 leaves the field out, and the rule then
// holds until it is deleted or replaced.
Json fault(const char* path, const char* mode, int count = 0) {
    Json body = Json::object();
    body["path"] = path;
    body["mode"] = mode;
    if (count > 0)
        body["count"] = count;
    return body;
}

// Makes a rule for the direct table tests. The mode has to be one that parses, because the
// optional is dereferenced at once and the error text is dropped.
FaultRule rule(const char* path, const char* mode, std::optional<int> count = std::nullopt) {
    QString error;
    return FaultRule{QString::fromLatin1(path), *FaultMode::parse(QString::fromLatin1(mode), &error), count};
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void modesAreParsed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("down") << "down" << true;
        QTest::newRow("hang") << "hang" << true;
        QTest::newRow("status") << "status:503" << true;
        QTest::newRow("body") << "body:Paired" << true;
        QTest::newRow("empty body") << "body:" << true;
        // A colon inside the argument must survive: text() has to give back "body:a:b" whole.
        QTest::newRow("body with colons") << "body:a:b" << true;
        QTest::newRow("delay") << "delay:250" << true;
        QTest::newRow("slow") << "slow:65536" << true;
        QTest::newRow("stall-after") << "stall-after:1048576" << true;
        // Zero is a legal byte count here, while a rate of zero is refused for slow below.
        QTest::newRow("stall at once") << "stall-after:0" << true;
        QTest::newRow("freeze") << "freeze" << true;
        QTest::newRow("dead segments") << "dead-segments" << true;
        QTest::newRow("freeze with argument") << "freeze:10" << false;
        QTest::newRow("slow without rate") << "slow:0" << false;
        QTest::newRow("slow not a number") << "slow:fast" << false;
        QTest::newRow("negative stall") << "stall-after:-1" << false;
        QTest::newRow("stall without bytes") << "stall-after" << false;
        QTest::newRow("status not a number") << "status:abc" << false;
        QTest::newRow("status out of range") << "status:600" << false;
        QTest::newRow("negative delay") << "delay:-1" << false;
        QTest::newRow("down with argument") << "down:1" << false;
        QTest::newRow("unknown") << "explode" << false;
    }
    void modesAreParsed() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        const std::optional<FaultMode> mode = FaultMode::parse(text, &error);
        // Accepted modes must turn back into exactly the text they came from; refused ones must
        // leave a reason in the error string.
        QCOMPARE(mode.has_value(), valid);
        if (valid)
            QCOMPARE(mode->text(), text);
        else
            QVERIFY(!error.isEmpty());
    }

    void rulesCountDownAndExactPathsComeFirst() {
        Faults faults;
        QString error;
        // The catch-all goes in first, so the exact rule winning below shows that the match
        // decides and not the order of adding.
        QVERIFY(faults.add(rule("*", "status:500"), &error));
        QVERIFY(faults.add(rule("/status.php", "down", 2), &error));
        QCOMPARE(faults.take(QStringLiteral("/status.php"))->kind, FaultMode::Kind::Down);
        QCOMPARE(faults.take(QStringLiteral("/status.php"))->kind, FaultMode::Kind::Down);
        // Used up: the catch-all rule applies again.
        QCOMPARE(faults.take(QStringLiteral("/status.php"))->kind, FaultMode::Kind::Status);
        // The exact rule left the table with its second use; just the catch-all remains.
        QCOMPARE(faults.rules().size(), 1);
        // The catch-all is still in force here, yet an admin path gets no fault from it.
        QVERIFY(!faults.take(QStringLiteral("/admin/screens")));

        // A second rule for a path replaces the first.
        QVERIFY(faults.add(rule("/menu.php", "hang"), &error));
        QVERIFY(faults.add(rule("/menu.php", "delay:5"), &error));
        // Getting the delay of 5 shows that the hang added before it is gone, not queued ahead of
        // it.
        QCOMPARE(faults.take(QStringLiteral("/menu.php"))->delayMs, 5);
        // This has to remove the catch-all as well, or /menu.php would still match it on the next
        // line.
        faults.clear();
        QVERIFY(!faults.take(QStringLiteral("/menu.php")));
    }

    // Qt Test runs this before each test function, and before each data row, so rules, counts and
    // request lists start fresh. If the service fails to start, the test itself is not run.
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    void statusFaultAnswersUntilItsCountIsUsedUp() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        QCOMPARE(
            f.admin("POST", QStringLiteral("/admin/faults"), fault("/function_slider.php", "status:503", 2))
                .status,
            200);
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        for (int i = 0; i < 2; ++i) {
            const Reply spoiled = f.get(slider);
            QCOMPARE(spoiled.status, 503);
            // A spoiled answer is still a proper HTTP response with a Date header.
            QVERIFY(!spoiled.header("date").isEmpty());
        }
        // The third request gets the normal answer for this code, and the used-up rule is gone
        // from the admin list.
        QCOMPARE(f.get(slider).body, QByteArray("wait"));
        QCOMPARE(f.admin("GET", QStringLiteral("/admin/faults")).body, QByteArray("[]"));

        // The spoiled requests are listed with their fault.
        const Json requests = f.screen(code)["requests"];
        // Requests are listed oldest first: 0 and 1 took the two counted faults, and 2 is the
        // normal one with a null fault.
        QCOMPARE(QString::fromStdString(requests[0]["fault"].get<std::string>()),
                 QStringLiteral("status:503"));
        QVERIFY(requests[2]["fault"].is_null());
    }

    void bodyFaultReplacesTheAnswer() {
        ServiceFixture& f = *m_fixture;
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault("/pair_id.php", "body:abc12")).status,
                 200);
        // With no count sent, the rule must outlast repeated requests; the DELETE below is what
        // ends it.
        for (int i = 0; i < 3; ++i) {
            const Reply reply = f.get(QStringLiteral("/pair_id.php?ip=x"));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray("abc12"));
        }
        QCOMPARE(f.admin("DELETE", QStringLiteral("/admin/faults")).status, 200);
        QVERIFY(f.get(QStringLiteral("/pair_id.php?ip=x")).body != "abc12");
    }

    void downClosesTheConnectionWithoutAnAnswer() {
        ServiceFixture& f = *m_fixture;
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault("/version.json", "down")).status,
                 200);

        // A bare socket shows the raw stream, so the test can tell that not one byte came before
        // the close.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.service().port());
        QVERIFY(socket.waitForConnected(ServiceFixture::kWaitMs));
        // The spy is attached before the request is written so that the disconnect cannot be
        // missed. Its wait() turns the event loop, which lets the service read the request.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.write("GET /version.json HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QVERIFY(closed.wait(ServiceFixture::kWaitMs));
        QCOMPARE(socket.readAll(), QByteArray());

        const Reply reply = f.get(QStringLiteral("/version.json"));
        // Status 0 means that no HTTP status line arrived.
        QCOMPARE(reply.status, 0);
        QCOMPARE(reply.error, QNetworkReply::RemoteHostClosedError);
        // Other paths are untouched.
        QCOMPARE(f.get(QStringLiteral("/version.php")).status, 200);
    }

    void hangKeepsTheClientWaitingWhileOthersAreServed() {
        ServiceFixture& f = *m_fixture;
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault("/menu.php", "hang")).status, 200);
        QElapsedTimer timer;
        timer.start();
        // send() returns without waiting for the answer, so another request can run in between.
        // The last argument limits this request to 600 ms; that limit ends it, since the service
        // does not answer. The check for 550 ms below leaves some slack for timers.
        QNetworkReply* hanging = f.send("GET", QStringLiteral("/menu.php?code=default"), {}, {}, 600);
        // The server goes on answering other requests meanwhile.
        QCOMPARE(f.get(QStringLiteral("/geoip.php")).status, 200);
        QVERIFY(!hanging->isFinished());
        const Reply reply = f.finish(hanging);
        QVERIFY(reply.finished);
        QCOMPARE(reply.status, 0);
        QVERIFY(reply.error != QNetworkReply::NoError);
        QVERIFY2(timer.elapsed() >= 550, qPrintable(QString::number(timer.elapsed())));
    }

    void delayAnswersNormallyLaterWithoutBlocking() {
        ServiceFixture& f = *m_fixture;
        QCOMPARE(
            f.admin("POST", QStringLiteral("/admin/faults"), fault("/version.json", "delay:700", 1)).status,
            200);
        QElapsedTimer timer;
        timer.start();
        QNetworkReply* delayed = f.send("GET", QStringLiteral("/version.json"));
        const Reply other = f.get(QStringLiteral("/geoip.php"));
        QCOMPARE(other.status, 200);
        // The limit lies 100 ms below the 700 ms delay, so a service that slept through the delay
        // would fail here.
        QVERIFY2(timer.elapsed() < 600, "a delayed answer must not hold up other requests");
        const Reply late = f.finish(delayed);
        // Measured from before the request was sent, with 50 ms of slack under the 700 ms.
        QVERIFY(timer.elapsed() >= 650);
        QCOMPARE(late.status, 200);
        QVERIFY(late.json()["latest_version"].is_string());
        // Count 1: the next one is immediate again.
        timer.restart();
        QCOMPARE(f.get(QStringLiteral("/version.json")).status, 200);
        QVERIFY(timer.elapsed() < 600);
    }

    void mediaIsPacedOrStallsOnRequest() {
        ServiceFixture& f = *m_fixture;
        const QByteArray bytes(200 * 1024, 'm');
        {
            // The inner scope closes the file, which flushes its bytes to disk before the service
            // is asked for them.
            QFile media(f.service().mediaDir() + QStringLiteral("/clip.mp4"));
            QVERIFY(media.open(QIODevice::WriteOnly));
            media.write(bytes);
        }
        const QString path = QStringLiteral("/media/clip.mp4");

        // 200 KiB at 400 KiB/s: about half a second, whole.
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault("/media/clip.mp4", "slow:409600", 1)).status,
                 200);
        QElapsedTimer timer;
        timer.start();
        const Reply paced = f.get(path);
        QCOMPARE(paced.status, 200);
        QVERIFY(paced.body == bytes);
        // 204800 bytes at 409600 bytes/s take 500 ms; the lower bound leaves room for a first
        // chunk sent at once and for coarse timers.
        QVERIFY2(timer.elapsed() >= 350, qPrintable(QString::number(timer.elapsed())));

        // The head promises everything, the body stops after 50,000 bytes and the connection stays open.
        QCOMPARE(
            f.admin("POST", QStringLiteral("/admin/faults"), fault("/media/clip.mp4", "stall-after:50000", 1)).status,
            200);
        // The promised length is not reached, so an ordinary get() would not complete; a raw
        // socket lets the test look at the partial answer.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.service().port());
        QVERIFY(socket.waitForConnected(ServiceFixture::kWaitMs));
        socket.write("GET /media/clip.mp4 HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // The service runs on this thread: wait with the event loop turning, until 700 ms pass quietly.
        QByteArray received;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 700) {
            QTest::qWait(50);
            const QByteArray more = socket.readAll();
            if (!more.isEmpty()) {
                received += more;
                // Each arrival restarts the quiet period, so the loop ends 700 ms after the last
                // byte and not 700 ms after the request.
                quiet.restart();
            }
        }
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        QVERIFY(received.left(headEnd).contains("Content-Length: 204800"));
        // indexOf gives the start of the blank line's four bytes, hence the 4 taken off to count
        // the body alone.
        QCOMPARE(received.size() - headEnd - 4, 50000);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

        // Used up: the next download is whole and quick.
        QCOMPARE(f.get(path).body.size(), bytes.size());
    }

    // The same faults hold for a part of a file: paced, or stopping after some bytes of the part.
    void rangedMediaIsPacedOrStallsToo() {
        ServiceFixture& f = *m_fixture;
        QByteArray bytes(200 * 1024, Qt::Uninitialized);
        // The pattern repeats every 253 bytes, so a part cut at the wrong offset shows up, even
        // one that is off by a power of two. Byte 100000, for example, holds 65.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i % 253);
        {
            QFile media(f.service().mediaDir() + QStringLiteral("/clip.mp4"));
            QVERIFY(media.open(QIODevice::WriteOnly));
            media.write(bytes);
        }
        const QString path = QStringLiteral("/media/clip.mp4");

        // The last 100 KiB at 200 KiB/s: about half a second.
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault("/media/clip.mp4", "slow:204800", 1)).status,
                 200);
        QElapsedTimer timer;
        timer.start();
        // A suffix range asks for the last 102400 bytes: 204800 - 102400 = 102400 is the first
        // byte and 204799 the last, both inclusive.
        const Reply paced = f.get(path, {{"Range", "bytes=-102400"}});
        QCOMPARE(paced.status, 206);
        QCOMPARE(paced.header("content-range"), QByteArray("bytes 102400-204799/204800"));
        QVERIFY(paced.body == bytes.right(102400));
        QVERIFY2(timer.elapsed() >= 350, qPrintable(QString::number(timer.elapsed())));

        QCOMPARE(
            f.admin("POST", QStringLiteral("/admin/faults"), fault("/media/clip.mp4", "stall-after:20000", 1)).status,
            200);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.service().port());
        QVERIFY(socket.waitForConnected(ServiceFixture::kWaitMs));
        socket.write("GET /media/clip.mp4 HTTP/1.1\r\nHost: localhost\r\nRange: bytes=100000-\r\n\r\n");
        QByteArray received;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 700) {
            QTest::qWait(50);
            const QByteArray more = socket.readAll();
            if (!more.isEmpty()) {
                received += more;
                quiet.restart();
            }
        }
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        const QByteArray head = received.left(headEnd);
        QVERIFY2(head.startsWith("HTTP/1.1 206 "), head.constData());
        // The head still promises the whole part, 204800 - 100000 = 104800 bytes, though 20000
        // arrive.
        QVERIFY(head.contains("Content-Length: 104800"));
        QVERIFY(head.contains("Content-Range: bytes 100000-204799/204800"));
        // The stall counts from the start of the part: bytes 100000 to 119999 come through.
        // Counted from the start of the file, the limit would be passed before the part began.
        QVERIFY(received.mid(headEnd + 4) == bytes.mid(100000, 20000));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void adminPathsAreNeverFaulty() {
        ServiceFixture& f = *m_fixture;
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault("*", "status:500")).status, 200);
        QCOMPARE(f.get(QStringLiteral("/geoip.php")).status, 500);
        // No such file was written, but the rule's 500 comes instead of a 404.
        QCOMPARE(f.get(QStringLiteral("/media/none.jpg")).status, 500);
        // Admin paths stay outside the catch-all; otherwise the DELETE that follows could not lift
        // it.
        QCOMPARE(f.admin("GET", QStringLiteral("/admin/screens")).status, 200);
        QCOMPARE(f.admin("DELETE", QStringLiteral("/admin/faults")).status, 200);
        QCOMPARE(f.get(QStringLiteral("/geoip.php")).status, 200);
    }

private:
    // Lives from init() to cleanup(), so a test may hold a plain reference to it but nothing may
    // be kept for the next test.
    std::unique_ptr<ServiceFixture> m_fixture;
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
