/*
 * Starts the service on local ports and drives its WebSocket endpoint the way a screen would,
 * checking replies, pushes and close codes. A test usually builds a ServiceFixture with adjusted
 * options, derives a Screen (code, token, channel), connects a client with that token and then
 * publishes or manages it through the admin HTTP API. The helpers above the class hold that
 * sequence: the fixture must be started before screen() is called, and a connect must be answered
 * before a subscribe can succeed. Where timing matters, the options shorten the service's
 * intervals so that a time-out happens within the test.
 */
#include "realtime_server.h"
#include "realtime_session.h"
#include "realtime_test_client.h"
#include "realtime_tokens.h"
#include "screenshots.h"
#include "service_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QTcpSocket>
#include <QTest>

using namespace qbtest;
using qb::service::RealtimeServer;
using qb::service::RealtimeSession;
using qb::service::RealtimeTokens;
using qb::service::ServiceOptions;

namespace {

// Shared by the service, through optionsWith, and by the RealtimeTokens objects that some tests
// build themselves. Tokens made by those tests therefore carry a valid signature and can differ
// from the service's own in nothing but lifetime and clock.
constexpr const char* kKey = "test-realtime-signing-key-0123456789";

// The change runs after the key is set, so it sees the default realtime options and overrides just
// what a test names. An empty function has to be skipped, because calling an empty std::function
// throws.
ServiceOptions optionsWith(const std::function<void(qb::service::RealtimeOptions&)>& change = {}) {
    ServiceOptions options;
    options.realtimeKey = kKey;
    if (change)
        change(options.realtime);
    return options;
}

QByteArray frame(const Json& value) {
    return qb::service::dumpJson(value);
}

// The id comes back in the reply and is what waitForReply looks for, so it must be unused on that
// connection. Fields in extra are merged last and win over the defaults; recovery uses this to add
// recover, epoch and offset.
Json subscribeCommand(quint64 id, const QString& channel, const Json& extra = Json::object()) {
    Json params = Json{{"channel", channel.toStdString()}, {"recoverable", true}};
    params.update(extra);
    return Json{{"id", id}, {"subscribe", params}};
}

// The order of the conditions matters: o is const, and reading a missing key of a const Json with
// [] is undefined, so contains has to come before the access.
bool isPublication(const Json& o) {
    return o.is_object() && o.contains("push") && o["push"].contains("pub");
}

// What one screen needs to take part: the code addresses it in the admin API, the token identifies
// it when connecting, and the channel is where its commands are published.
struct Screen {
    QString code;
    QByteArray token;
    QString channel;
};

// The token comes from the running service, so its lifetime follows the options of the fixture.
// With tokenTtlSecs = 1, for example, a client connected through this Screen soon lapses.
Screen screen(ServiceFixture& f) {
    Screen s;
    s.code = f.newCode();
    s.token = f.service().realtimeTokens().issue(s.code);
    s.channel = RealtimeServer::channelFor(s.code);
    return s;
}

// A client connected (and with subscribe, subscribed) as the screen.
std::unique_ptr<RealtimeTestClient> connected(ServiceFixture& f, const Screen& s, bool subscribe = true) {
    // Failure is reported as a null pointer because QVERIFY returns without a value and cannot be
    // used in a function that returns one. Callers have to check the pointer before they use it.
    auto client = std::make_unique<RealtimeTestClient>();
    if (!client->open(f.service().realtimeUrl()) || !client->connectWith(s.token))
        return nullptr;
    if (subscribe) {
        // Connecting took id 1, so the subscription gets 2. Tests that send more on a client from
        // here continue with 3 or higher.
        client->send(frame(subscribeCommand(2, s.channel)));
        if (!client->waitForReply(2).contains("subscribe"))
            return nullptr;
    }
    return client;
}

// Any status but 200 yields an object without "delivered". A test that reads that count then fails
// on a null value instead of mistaking a refused command for one that reached nobody.
Json publish(ServiceFixture& f, const QString& code, const Json& body) {
    const Reply reply = f.admin("POST", QStringLiteral("/admin/screens/%1/commands").arg(code), body);
    return reply.status == 200 ? reply.json() : Json{{"status", reply.status}};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the slot of the same name. There is no shared init here: the tests start their own fixture,
// since the options have to be chosen before the service starts.
class TestRealtime : public QObject {
    Q_OBJECT

private slots:
    // The JS client's first message: connect and subscribe in one; both answered in one message,
    // in order, each reply with its result object.
    void commandsOfOneMessageAreAnsweredInOrder() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const Screen s = screen(f);
        RealtimeTestClient client;
        QVERIFY(client.open(f.service().realtimeUrl()));
        // Built by hand because connected() waits for the connect reply before it subscribes,
        // which would put the two commands into separate messages.
        const Json connect = Json{{"id", 1}, {"connect", Json{{"token", s.token.toStdString()}, {"name", "x"}}}};
        // A newline separates commands within one text message.
        client.send(frame(connect) + '\n' + frame(subscribeCommand(2, s.channel)));
        QVERIFY(client.waitForReply(2).is_object());
        // The first message received must already hold both replies. Had the service answered in
        // two messages, the split would give one line and the size check would stop the test
        // before lines[1] is read.
        const QList<QByteArray> lines = client.messages.first().split('\n');
        QCOMPARE(lines.size(), 2);
        const Json first = *qb::service::parseJsonQuietly(lines[0]);
        const Json second = *qb::service::parseJsonQuietly(lines[1]);
        QCOMPARE(first["id"].get<int>(), 1);
        QCOMPARE(first["connect"]["expires"].get<bool>(), true);
        // A lower bound instead of an exact value, as seconds may pass between issuing the token
        // and answering the connect.
        QVERIFY(first["connect"]["ttl"].get<int>() > 3500);
        QCOMPARE(first["connect"]["pong"].get<bool>(), true);
        QCOMPARE(second["id"].get<int>(), 2);
        QCOMPARE(second["subscribe"]["recoverable"].get<bool>(), true);
        QVERIFY(!second["subscribe"]["epoch"].get<std::string>().empty());
    }

    // What a client sends that the protocol does not allow closes it with the right code; the
    // others keep being served.
    void badFramesClose_data() {
        // A row fills either beforeConnect or afterConnect, never both. The filled one decides
        // whether the bad message is the first on the connection or follows a successful connect.
        QTest::addColumn<QByteArray>("beforeConnect");
        QTest::addColumn<QByteArray>("afterConnect");
        QTest::addColumn<int>("closeCode");
        QTest::newRow("not JSON") << QByteArray("hello") << QByteArray() << int(RealtimeSession::kBadRequest);
        QTest::newRow("subscribe before connect")
            << QByteArray("{\"id\":1,\"subscribe\":{\"channel\":\"x\"}}") << QByteArray() << int(RealtimeSession::kBadRequest);
        QTest::newRow("no id") << QByteArray() << QByteArray("{\"refresh\":{\"token\":\"x\"}}")
                               << int(RealtimeSession::kBadRequest);
        // Both commands have an id and the same form; the empty line between them is what this row
        // is about.
        QTest::newRow("blank line") << QByteArray() << QByteArray("{\"id\":5,\"unsubscribe\":{}}\n\n{\"id\":6,\"unsubscribe\":{}}")
                                    << int(RealtimeSession::kBadRequest);
        // An empty object is how a client answers a ping. Here it goes out straight after
        // connecting, with no ping to answer.
        QTest::newRow("unprompted pong") << QByteArray() << QByteArray("{}") << int(RealtimeSession::kBadRequest);
        QTest::newRow("unknown method") << QByteArray() << QByteArray("{\"id\":5,\"launch\":{}}")
                                        << int(RealtimeSession::kBadRequest);
        QTest::newRow("a second connect")
            << QByteArray() << QByteArray("{\"id\":5,\"connect\":{\"token\":\"x\"}}") << int(RealtimeSession::kBadRequest);
        QTest::newRow("an array") << QByteArray() << QByteArray("[1,2]") << int(RealtimeSession::kBadRequest);
        // A token that is no string and one that cannot be verified share a close code. An expired
        // but properly signed token is treated differently, see expiredTokenIsAnError.
        QTest::newRow("token not a text")
            << QByteArray("{\"id\":1,\"connect\":{\"token\":42}}") << QByteArray() << int(RealtimeSession::kInvalidToken);
        QTest::newRow("forged token") << QByteArray("{\"id\":1,\"connect\":{\"token\":\"a.b.c\"}}") << QByteArray()
                                      << int(RealtimeSession::kInvalidToken);
        QByteArray flood;
        // Joins 80 commands with ids 10 to 89 into a single message. The first gets no leading
        // newline: that would make a blank line, and the connection would close with kBadRequest
        // instead of kTooManyRequests.
        for (int i = 0; i < 80; ++i)
            flood += (i ? "\n" : "") + QByteArray("{\"id\":") + QByteArray::number(10 + i) + ",\"history\":{}}";
        QTest::newRow("flood") << QByteArray() << flood << int(RealtimeSession::kTooManyRequests);
    }
    void badFramesClose() {
        QFETCH(QByteArray, beforeConnect);
        QFETCH(QByteArray, afterConnect);
        QFETCH(int, closeCode);
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const Screen s = screen(f);
        // The bystander is subscribed to the same screen's channel as the offender, so a cleanup
        // that tore down the whole channel and not just the one session would show up.
        const auto bystander = connected(f, s);
        QVERIFY(bystander);
        RealtimeTestClient client;
        QVERIFY(client.open(f.service().realtimeUrl()));
        if (!beforeConnect.isEmpty()) {
            client.send(beforeConnect);
        } else {
            QVERIFY(client.connectWith(s.token));
            client.send(afterConnect);
        }
        // Waiting for the close first makes sure that the publication below is sent after the
        // offender's session has ended.
        QCOMPARE(client.waitClosed(), closeCode);
        publish(f, s.code, Json{{"cmd", "still-here"}});
        QVERIFY(bystander->waitFor(isPublication).is_object());
    }

    // Binary frames have no place in the JSON protocol.
    void binaryFrameCloses() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        RealtimeTestClient client;
        QVERIFY(client.open(f.service().realtimeUrl()));
        client.sendBinary("{}");
        QCOMPARE(client.waitClosed(), int(RealtimeSession::kBadRequest));
    }

    // An expired token gets error 109 (the client fetches a new one); the connection stays open.
    void expiredTokenIsAnError() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const QString code = f.newCode();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The clock handed in lies an hour back and the lifetime is 60 seconds, so the token ran
        // out 59 minutes ago. It is signed with the service's key, which leaves expiry as the sole
        // reason to reject it.
        const RealtimeTokens old(kKey, 60, [now] { return now - 3600; });
        RealtimeTestClient client;
        QVERIFY(client.open(f.service().realtimeUrl()));
        // An error reply makes connectWith return false. The reply remains available afterwards,
        // which is why it can be fetched under id 1, the id of the connect.
        QVERIFY(!client.connectWith(old.issue(code)));
        const Json reply = client.waitForReply(1);
        QCOMPARE(reply["error"]["code"].get<int>(), int(RealtimeSession::kTokenExpired));
        QVERIFY(client.isOpen());
        // A token signed with another key is refused outright.
        const RealtimeTokens foreign("another-key-0123456789abcdef", 60, [now] { return now; });
        RealtimeTestClient other;
        QVERIFY(other.open(f.service().realtimeUrl()));
        other.send(frame(Json{{"id", 1}, {"connect", Json{{"token", foreign.issue(code).toStdString()}}}}));
        QCOMPARE(other.waitClosed(), int(RealtimeSession::kInvalidToken));
    }

    // Only the screen's own channel; and only once.
    void subscribeToAnotherScreenIsRefused() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const Screen s = screen(f);
        const Screen other = screen(f);
        // Connected without subscribing, so that the first subscribe on this connection is the one
        // for the foreign channel.
        const auto client = connected(f, s, false);
        QVERIFY(client);
        client->send(frame(subscribeCommand(2, other.channel)));
        QCOMPARE(client->waitForReply(2)["error"]["code"].get<int>(), int(RealtimeSession::kPermissionDenied));
        // Sent on the same connection after the refusal: a denied subscribe must not end the
        // session or block the permitted one.
        client->send(frame(subscribeCommand(3, s.channel)));
        QVERIFY(client->waitForReply(3).contains("subscribe"));
        client->send(frame(subscribeCommand(4, s.channel)));
        QCOMPARE(client->waitForReply(4)["error"]["code"].get<int>(), int(RealtimeSession::kAlreadySubscribed));
        // The foreign command is published first on purpose. If it leaked to this client it would
        // be the first publication found, and the comparison with "yours" would fail.
        publish(f, other.code, Json{{"cmd", "not-yours"}});
        publish(f, s.code, Json{{"cmd", "yours"}});
        const Json pub = client->waitFor(isPublication);
        QCOMPARE(pub["push"]["pub"]["data"]["cmd"].get<std::string>(), std::string("yours"));
    }

    // Recovery from the last position: what was missed when it is still kept, else recovered=false.
    void recovery_data() {
        // With five commands published and a history of three, offsets 3, 4 and 5 are kept. A
        // client at offset n needs n+1 to 5: from 2 that is 3, 4, 5, all present, while from 1 it
        // also needs 2, which is gone, so nothing is delivered and recovered is false.
        QTest::addColumn<int>("published");
        QTest::addColumn<int>("fromOffset");
        QTest::addColumn<bool>("sameEpoch");
        QTest::addColumn<bool>("recovered");
        QTest::addColumn<int>("delivered");
        QTest::newRow("two missed") << 5 << 3 << true << true << 2;
        QTest::newRow("nothing missed") << 5 << 5 << true << true << 0;
        QTest::newRow("beyond the history of 3") << 5 << 1 << true << false << 0;
        QTest::newRow("just within the history") << 5 << 2 << true << true << 3;
        // Offsets count within one epoch. Under another epoch, 3 says nothing about what the
        // client has seen, even though the number lies within the kept range.
        QTest::newRow("another epoch") << 5 << 3 << false << false << 0;
        QTest::newRow("offset from the future") << 5 << 9 << true << false << 0;
    }
    void recovery() {
        QFETCH(int, published);
        QFETCH(int, fromOffset);
        QFETCH(bool, sameEpoch);
        QFETCH(bool, recovered);
        QFETCH(int, delivered);
        ServiceFixture f(optionsWith([](auto& o) { o.historySize = 3; }));
        QVERIFY(f.start());
        const Screen s = screen(f);
        // Published before the client connects, so the commands can reach it through recovery
        // alone and not as live pushes. Command c1 gets offset 1, c2 gets 2 and so on, which the
        // checks at the end rely on.
        for (int i = 1; i <= published; ++i)
            publish(f, s.code, Json{{"cmd", QStringLiteral("c%1").arg(i).toStdString()}});
        // The client would normally know the epoch from an earlier subscribe; this test has none,
        // so it asks the admin API.
        const std::string epoch = f.admin("GET", QStringLiteral("/admin/screens/%1/realtime").arg(s.code))
                                      .json()["epoch"]
                                      .get<std::string>();
        const auto client = connected(f, s, false);
        QVERIFY(client);
        Json extra = Json{{"recover", true}, {"epoch", sameEpoch ? epoch : std::string("other")}, {"offset", fromOffset}};
        client->send(frame(subscribeCommand(2, s.channel, extra)));
        const Json result = client->waitForReply(2)["subscribe"];
        QCOMPARE(result["was_recovering"].get<bool>(), true);
        QCOMPARE(result["recovered"].get<bool>(), recovered);
        // The reply carries the channel's latest offset in failed recoveries as well, so the
        // client knows where to continue from.
        QCOMPARE(result["offset"].get<int>(), published);
        // The fallback to an empty array covers a reply that leaves the field out when there is
        // nothing to deliver.
        const Json pubs = result.value("publications", Json::array());
        QCOMPARE(int(pubs.size()), delivered);
        for (int i = 0; i < delivered; ++i) {
            // Delivery must be complete and in order. From offset 3 with two missed, pubs[0] is
            // offset 4 with "c4" and pubs[1] is offset 5 with "c5".
            QCOMPARE(pubs[i]["offset"].get<int>(), fromOffset + 1 + i);
            QCOMPARE(pubs[i]["data"]["cmd"].get<std::string>(), QStringLiteral("c%1").arg(fromOffset + 1 + i).toStdString());
        }
    }

    // A client that does not answer the server's ping is closed with 3012; one that answers stays.
    void unansweredPingCloses() {
        // The time allowed for a pong is shorter than the interval between pings, so a missing
        // answer is noticed about 450 ms after the start, before the next ping would be due at 600
        // ms.
        ServiceFixture f(optionsWith([](auto& o) {
            o.pingIntervalMs = 300;
            o.pongTimeoutMs = 150;
        }));
        QVERIFY(f.start());
        const Screen s = screen(f);
        const auto answering = connected(f, s);
        const auto silent = connected(f, s);
        QVERIFY(answering && silent);
        // Both clients connect and subscribe in the same way first; from here on they differ in
        // nothing but answering pings.
        silent->setAnswerPings(false);
        QCOMPARE(silent->waitClosed(), int(RealtimeSession::kNoPong));
        QVERIFY(silent->pings >= 1);
        // The predicate ignores the message and looks at the ping counter. By the fourth ping, the
        // three before it must have been answered in time. At 300 ms apart that takes about 1.2
        // seconds, well inside the limit of 5.
        QVERIFY(answering->waitFor([&](const Json&) { return answering->pings >= 4; }, 5000).is_object());
        QVERIFY(answering->isOpen());
    }

    // A token that is not refreshed ends the connection (3005) once it expired; a refresh keeps it.
    void expiryAndRefresh() {
        // The lifetime and the grace period after it add up to about 1.3 seconds, which keeps the
        // wait for the expiry close short.
        ServiceFixture f(optionsWith([](auto& o) {
            o.tokenTtlSecs = 1;
            o.expiredCloseDelayMs = 300;
        }));
        QVERIFY(f.start());
        const Screen s = screen(f);
        const auto lapsing = connected(f, s);
        const auto refreshing = connected(f, s);
        QVERIFY(lapsing && refreshing);
        // The service itself would issue tokens of one second under these options, so the test
        // signs a longer one with the same key.
        const RealtimeTokens longer(kKey, 3600, [] { return QDateTime::currentSecsSinceEpoch(); });
        // Has to be sent before anything waits for the other client, since this connection runs on
        // the same short-lived token and would be closed too.
        refreshing->send(frame(Json{{"id", 3}, {"refresh", Json{{"token", longer.issue(s.code).toStdString()}}}}));
        const Json refreshed = refreshing->waitForReply(3);
        QCOMPARE(refreshed["refresh"]["expires"].get<bool>(), true);
        QVERIFY(refreshed["refresh"]["ttl"].get<int>() > 3500);
        // Besides checking the close code, this wait carries the second client past its original
        // expiry. That it is still open on the next line shows that the refresh moved its
        // deadline.
        QCOMPARE(lapsing->waitClosed(), int(RealtimeSession::kExpired));
        QVERIFY(refreshing->isOpen());
        // A refresh with another screen's token is refused.
        refreshing->send(frame(Json{{"id", 4}, {"refresh", Json{{"token", longer.issue(f.newCode()).toStdString()}}}}));
        QCOMPARE(refreshing->waitClosed(), int(RealtimeSession::kInvalidToken));
    }

    // A message beyond the size cap closes with 1009; the others keep being served.
    void frameSizeCap() {
        ServiceFixture f(optionsWith([](auto& o) { o.maxMessageBytes = 4096; }));
        QVERIFY(f.start());
        const Screen s = screen(f);
        const auto bystander = connected(f, s);
        const auto big = connected(f, s);
        QVERIFY(bystander && big);
        // Well-formed JSON with a valid id and a known method, so size is the first thing wrong
        // with it: over 8000 bytes against a cap of 4096. The close code is the WebSocket
        // standard's own for messages that are too big, not one of RealtimeSession's.
        big->send("{\"id\":7,\"refresh\":{\"token\":\"" + QByteArray(8000, 'a') + "\"}}");
        QCOMPARE(big->waitClosed(), 1009);
        publish(f, s.code, Json{{"cmd", "after"}});
        QVERIFY(bystander->waitFor(isPublication).is_object());
    }

    // At most maxConnectionsPerClient from one address; a freed place can be taken again. Another
    // address is not affected.
    void perAddressConnectionCap() {
        ServiceFixture f(optionsWith([](auto& o) { o.maxConnectionsPerClient = 2; }));
        QVERIFY(f.start());
        const QString url = f.service().realtimeUrl();
        auto first = std::make_unique<RealtimeTestClient>();
        RealtimeTestClient second;
        RealtimeTestClient third;
        // These clients open the socket and send no connect command. The cap applies to
        // connections as such, whether or not a screen has identified itself.
        QVERIFY(first->open(url));
        QVERIFY(second.open(url));
        QVERIFY(!third.open(url));
        // From 127.0.0.2: a raw handshake is answered 101.
        QTcpSocket other;
        // Binding before connecting sets the source address the service sees. This needs a system
        // that accepts other 127.x.x.x addresses as local, as Linux does.
        QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        other.connectToHost(QHostAddress::LocalHost, f.service().realtimePort());
        QTRY_VERIFY(other.state() == QAbstractSocket::ConnectedState);
        other.write("GET /connection/websocket HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
        QTRY_VERIFY(other.bytesAvailable() > 0);
        QVERIFY(other.readAll().startsWith("HTTP/1.1 101"));
        first.reset();
        // The service learns of the closed socket through the event loop, so the count has to be
        // polled. It drops to 2, second and other, since the refused third holds no place. Opening
        // again before that could still meet the cap.
        QTRY_COMPARE(f.service().realtime().stats().connections, 2);
        RealtimeTestClient again;
        QVERIFY(again.open(url));
        // A handshake that is not one is dropped and frees its place.
        QTcpSocket garbage;
        QVERIFY(garbage.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
        garbage.connectToHost(QHostAddress::LocalHost, f.service().realtimePort());
        QTRY_VERIFY(garbage.state() == QAbstractSocket::ConnectedState);
        // Three connections are open by now: second, other and again. The fourth is counted before
        // it has sent a byte. Waiting for 4 is needed, because otherwise the final check for 3
        // could pass before this socket had been counted at all.
        QTRY_COMPARE(f.service().realtime().stats().connections, 4);
        garbage.write("NONSENSE\r\n\r\n");
        QTRY_COMPARE(garbage.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(f.service().realtime().stats().connections, 3);
    }

    // A command through the admin API reaches the subscribed client with its fields; bad bodies
    // are refused and publish nothing.
    void adminPublish_data() {
        // Rows with status 400 must leave the client without a publication; rows with 200 must
        // deliver the fields as they were sent.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("full") << QByteArray("{\"cmd\":\"restartapp:5\",\"ts\":1765800000.5,\"delay\":60,\"why\":\"test\"}") << 200;
        QTest::newRow("cmd only") << QByteArray("{\"cmd\":\"refresh\"}") << 200;
        QTest::newRow("no cmd") << QByteArray("{\"why\":\"x\"}") << 400;
        QTest::newRow("cmd not a text") << QByteArray("{\"cmd\":5}") << 400;
        QTest::newRow("blank cmd") << QByteArray("{\"cmd\":\"  \"}") << 400;
        QTest::newRow("ts a text") << QByteArray("{\"cmd\":\"x\",\"ts\":\"now\"}") << 400;
        QTest::newRow("negative delay") << QByteArray("{\"cmd\":\"x\",\"delay\":-1}") << 400;
        QTest::newRow("not JSON") << QByteArray("cmd=refresh") << 400;
    }
    void adminPublish() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const Screen s = screen(f);
        const auto client = connected(f, s);
        QVERIFY(client);
        // Goes to the API directly and not through publish(), because the body must be sent byte
        // for byte, including the one that is no JSON, and the status is needed.
        const Reply reply = f.admin("POST", QStringLiteral("/admin/screens/%1/commands").arg(s.code), body);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            QTest::qWait(50);
            // Absence can only be shown by waiting: the client gets a short while in which a
            // wrongly published command would turn up.
            QVERIFY(!client->waitFor(isPublication, 200).is_object());
            return;
        }
        QCOMPARE(reply.json()["delivered"].get<int>(), 1);
        const Json sent = *qb::service::parseJsonQuietly(body);
        const Json data = client->waitFor(isPublication)["push"]["pub"]["data"];
        QVERIFY(data["cmd"] == sent["cmd"]);
        QVERIFY(data["ts"].is_number());
        // Of the accepted rows, the one with ts is also the one with delay and why, so this single
        // test picks the set of fields to compare. A new accepted row with ts must bring the other
        // two as well.
        if (sent.contains("ts")) {
            QVERIFY(data["ts"] == sent["ts"]);
            QVERIFY(data["delay"] == sent["delay"]);
            QVERIFY(data["why"] == sent["why"]);
        } else {
            // Without a ts the service fills in the current time in seconds. The tolerance of a
            // minute absorbs slow runs and still catches a value in milliseconds.
            QVERIFY(std::abs(data["ts"].get<double>() - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 60);
        }
    }

    void adminCallsNeedTheKeyAndAKnownScreen() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        // No screen has been created at this point, yet the answer is 401 and not 404: the key is
        // checked before the screen is looked up.
        const Reply anonymous = f.postJson(QStringLiteral("/admin/screens/123/commands"), Json{{"cmd", "refresh"}});
        QCOMPARE(anonymous.status, 401);
        for (const char* action : {"commands", "unsubscribe", "disconnect"})
            QCOMPARE(f.admin("POST", QStringLiteral("/admin/screens/nosuch/%1").arg(QLatin1String(action)),
                             Json{{"cmd", "x"}})
                         .status,
                     404);
        const Screen s = screen(f);
        // Each action accepts its own range of codes. Disconnect refuses 1000 here and takes 3001
        // in serverSideUnsubscribeAndDisconnect; unsubscribe refuses 3000 and takes 2500 there.
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/screens/%1/disconnect").arg(s.code), Json{{"code", 1000}}).status,
                 400);
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/screens/%1/unsubscribe").arg(s.code), Json{{"code", 3000}}).status,
                 400);
    }

    // Unsubscribe and disconnect on demand reach every connection of the screen, no other.
    void serverSideUnsubscribeAndDisconnect() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const Screen s = screen(f);
        const Screen other = screen(f);
        const auto client = connected(f, s);
        const auto bystander = connected(f, other);
        QVERIFY(client && bystander);
        const Reply removed =
            f.admin("POST", QStringLiteral("/admin/screens/%1/unsubscribe").arg(s.code), Json{{"code", 2500}, {"reason", "again"}});
        QCOMPARE(removed.json()["unsubscribed"].get<int>(), 1);
        const Json push = client->waitFor([](const Json& o) { return o.contains("push") && o["push"].contains("unsubscribe"); });
        QCOMPARE(push["push"]["channel"].get<std::string>(), s.channel.toStdString());
        QCOMPARE(push["push"]["unsubscribe"]["code"].get<int>(), 2500);
        // The session is still connected but no longer subscribed, so the command is accepted and
        // reaches nobody.
        QCOMPARE(publish(f, s.code, Json{{"cmd", "x"}})["delivered"].get<int>(), 0);
        // Subscribing again works.
        client->send(frame(subscribeCommand(9, s.channel)));
        QVERIFY(client->waitForReply(9).contains("subscribe"));
        // The count covers connections, and the client has one again after resubscribing. The code
        // given here becomes the WebSocket close code that the client sees.
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/screens/%1/disconnect").arg(s.code), Json{{"code", 3001}})
                     .json()["disconnected"]
                     .get<int>(),
                 1);
        QCOMPARE(client->waitClosed(), 3001);
        QVERIFY(bystander->isOpen());
        QCOMPARE(publish(f, other.code, Json{{"cmd", "x"}})["delivered"].get<int>(), 1);
    }

    // Nothing but connect within the time-out: closed as stale.
    void noConnectIsStale() {
        ServiceFixture f(optionsWith([](auto& o) { o.connectTimeoutMs = 200; }));
        QVERIFY(f.start());
        RealtimeTestClient client;
        // Opening completes the WebSocket handshake and nothing more; the connect command that
        // would stop the timer is never sent.
        QVERIFY(client.open(f.service().realtimeUrl()));
        QCOMPARE(client.waitClosed(), int(RealtimeSession::kStale));
    }

    // A screen posts its screenshot with its device token, for its own code only; the last three
    // are kept and the admin API gives the newest.
    void screenshots_data() {
        QTest::addColumn<QString>("as");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // The opening bytes are those of a JPEG and the rest is filler, so the accepted row shows
        // that the picture itself is not decoded.
        const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(1000, 'j');
        QTest::newRow("its own") << "own" << jpeg << 200;
        QTest::newRow("without token") << "none" << jpeg << 401;
        QTest::newRow("another screen's token") << "other" << jpeg << 401;
        QTest::newRow("not a JPEG") << "own" << QByteArray("GIF89a....") << 415;
        // Starts like a JPEG and exceeds the limit by the length of the small one, so size is the
        // reason for the refusal and not the type.
        QTest::newRow("too large") << "own" << (jpeg + QByteArray(qb::service::Screenshots::kMaxBytes, 'j')) << 413;
    }
    void screenshots() {
        QFETCH(QString, as);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        const QString code = f.newCode();
        const QString other = f.newCode();
        // The QByteArray copies the characters while the temporary std::string still exists, so
        // the token stays valid after this statement. Both screens get a token, as the row "other"
        // needs one that is genuine but belongs elsewhere.
        const QByteArray token = f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}).json()["token"].get<std::string>().c_str();
        const QByteArray otherToken = f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), other}}).json()["token"].get<std::string>().c_str();
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "image/jpeg"}};
        if (as != QLatin1String("none"))
            headers.append({"X-TV-Token", as == QLatin1String("own") ? token : otherToken});
        // A stranger's address: only the token lets it act as the screen.
        const QString path = QStringLiteral("/tv_screenshot.php?code=") + code;
        QCOMPARE(f.from(QHostAddress(QStringLiteral("127.0.0.9")), "POST", path, body, headers).status, status);
        const Reply newest = f.admin("GET", QStringLiteral("/admin/screens/%1/screenshot").arg(code));
        if (status != 200) {
            // This code never had a picture before, so 404 shows that the refused upload was not
            // stored.
            QCOMPARE(newest.status, 404);
            return;
        }
        QCOMPARE(newest.body, body);
        // Four more uploads make five in total, enough to push out the oldest. The digit at the
        // end makes the bodies distinct, so the comparison can tell the newest from the one
        // before.
        for (int i = 0; i < 4; ++i) {
            const QByteArray next = body + QByteArray::number(i);
            QCOMPARE(f.request("POST", path, next, headers).status, 200);
            QCOMPARE(f.admin("GET", QStringLiteral("/admin/screens/%1/screenshot").arg(code)).body, next);
        }
        QCOMPARE(QDir(f.dataDir() + QStringLiteral("/data/screenshots/") + code).entryList(QDir::Files).size(),
                 qb::service::Screenshots::kKept);
    }

    // Another path than the endpoint's is closed.
    void unknownPathCloses() {
        ServiceFixture f(optionsWith());
        QVERIFY(f.start());
        RealtimeTestClient client;
        // The handshake succeeds on the wrong path as well and the close follows it, which is what
        // lets the client receive a close code.
        QVERIFY(client.open(f.service().realtimeUrl().replace(QLatin1String("/connection/websocket"), QLatin1String("/x"))));
        QCOMPARE(client.waitClosed(), int(RealtimeSession::kBadRequest));
    }
};

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
