// The protocol client over the scripted socket, on the virtual clock.
#include "core/virtual_clock.h"
#include "log_capture.h"
#include "realtime/realtime_client.h"
#include "realtime_fakes.h"

#include <QTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

// The same channel name is spelled out again inside raw JSON that tests expect or send, so a
// change here has to be made there too; otherwise the subscribe comparisons and the hand-written
// pushes stop matching.
const QString kChannel = QStringLiteral("tv:482913");

// The parameter is taken by value because a coroutine keeps a copy of such an argument in its own
// frame; a reference could dangle if the body resumed after the caller had returned.
QCoro::Task<TokenAnswer> answerWith(TokenAnswer answer)
{
    co_return answer;
}

// One client with its subscription, the events it told of, and the token source it asks.
struct ClientWorld {
    explicit ClientWorld(bool withTokenSource = true)
    {
        RealtimeClientConfig config;
        config.token = QStringLiteral("T1");
        if (withTokenSource) {
            // An ordinary lambda rather than a coroutine: the count goes up and the answer is
            // picked at the moment of the call, not when the task is awaited. Answers leave the
            // queue from the front, and an empty queue gives T-new. With {T2, denied} queued, the
            // first ask gets T2, the second is refused and a third would get T-new.
            config.getToken = [this] {
                ++tokenAsks;
                const TokenAnswer answer = tokenAnswers.isEmpty() ? TokenAnswer::of(QStringLiteral("T-new"))
                                                                  : tokenAnswers.takeFirst();
                return answerWith(answer);
            };
        }
        client = std::make_unique<RealtimeClient>(clock, random, sockets.factory(),
                                                  QUrl(QStringLiteral("ws://rt.example.test/connection/websocket")),
                                                  std::move(config));
        sub = client->newSubscription(kChannel);
        // These connections are direct, so an event is in the list by the time the serverSends or
        // advance call that caused it returns, in the order the client emitted it. Tests compare
        // the texts literally, and the bools of the subscribed event show as 1 or 0, so a changed
        // format here breaks their expectations.
        QObject::connect(client.get(), &RealtimeClient::connected, [this] { events << QStringLiteral("connected"); });
        QObject::connect(client.get(), &RealtimeClient::disconnected, [this](int code, const QString& reason) {
            events << QStringLiteral("disconnected %1 %2").arg(code).arg(reason);
        });
        QObject::connect(client.get(), &RealtimeClient::error,
                         [this](const QString& error) { events << QStringLiteral("error ") + error; });
        QObject::connect(sub, &RealtimeSubscription::subscribed, [this](bool recovered, bool wasRecovering) {
            events << QStringLiteral("subscribed recovered=%1 was_recovering=%2").arg(recovered).arg(wasRecovering);
        });
        QObject::connect(sub, &RealtimeSubscription::unsubscribed, [this](int code, const QString& reason) {
            events << QStringLiteral("unsubscribed %1 %2").arg(code).arg(reason);
        });
        QObject::connect(sub, &RealtimeSubscription::publication,
                         [this](const QByteArray& data) { events << QStringLiteral("pub ") + QString::fromUtf8(data); });
    }

    void start()
    {
        // Subscribing first means the subscription is already waiting when the socket opens, which
        // lets the client put connect and subscribe into one message. handshake depends on this:
        // it looks for a subscribe command directly after accept.
        sub->subscribe();
        client->connectToServer();
    }

    // The server side of a successful connect and subscribe on the newest socket.
    void handshake(const Json& connectResult = {{"client", "c1"}, {"ping", 25}, {"pong", true}},
                   const Json& subscribeResult = {{"recoverable", true}, {"epoch", "E1"}, {"offset", 17}})
    {
        // A failed QVERIFY here returns only from this helper, and the calling test goes on. Its
        // later comparisons may then fail as well, so the first reported failure is the one to
        // read.
        FakeRealtimeSocket* socket = sockets.last();
        QVERIFY(socket);
        socket->accept();
        const SocketRecord& record = socket->record();
        QVERIFY(!record.sent.isEmpty());
        const Json connect = lastCommand(record, "connect");
        const Json subscribe = lastCommand(record, "subscribe");
        QVERIFY(connect.is_object() && subscribe.is_object());
        // Both answers travel in one message, one JSON object per line, connect first. The default
        // subscribe result sets the position to epoch E1, offset 17, so the next publication in
        // sequence is 18.
        socket->serverSends(replyTo(connect, "connect", connectResult) + '\n' + replyTo(subscribe, "subscribe", subscribeResult));
        QCOMPARE(client->state(), RealtimeClient::State::Connected);
    }

    // The newest socket opens and answers the connect, and leaves the subscription unanswered.
    Json acceptAndConnect(const Json& connectResult = {{"client", "c1"}})
    {
        // This helper returns a value, so it cannot use QVERIFY, which expands to a bare return.
        // The caller must have started the client, so that there is a socket to accept.
        FakeRealtimeSocket* socket = sockets.last();
        socket->accept();
        socket->serverSends(replyTo(lastCommand(socket->record(), "connect"), "connect", connectResult));
        return lastCommand(socket->record(), "subscribe");
    }

    // Tests note events.size() at some point and pass it here, so that only what happened
    // afterwards is compared. When nothing has been added since, mid gives an empty list.
    QStringList eventsSince(qsizetype from) const { return events.mid(from); }

    // Declaration order matters: the client comes after the clock, random source, sockets and
    // event list, so it is destroyed before them. Anything it still does while going away, such as
    // a signal that appends to events, finds them alive.
    VirtualClock clock;
    TestRandom random;
    FakeSockets sockets;
    QList<TokenAnswer> tokenAnswers;
    int tokenAsks = 0;
    QStringList events;
    std::unique_ptr<RealtimeClient> client;
    RealtimeSubscription* sub = nullptr;
};

} // namespace

// Each test slot builds its own ClientWorld, so no connection, clock or token queue carries over
// between tests or data rows. Slots ending in _data only fill the table; Qt Test then runs the
// matching slot once per row.
class TestRealtimeClient : public QObject {
    Q_OBJECT

private slots:
    // The first message carries the connect with token, name and version, then the subscribe.
    void connectsAndSubscribesInOneMessage()
    {
        ClientWorld w;
        w.start();
        QCOMPARE(w.sockets.count(), 1);
        QCOMPARE(w.sockets.lastRecord().url, QUrl(QStringLiteral("ws://rt.example.test/connection/websocket")));
        QVERIFY(w.sockets.lastRecord().sent.isEmpty()); // nothing before the socket is open
        w.sockets.last()->accept();
        const SocketRecord& record = w.sockets.lastRecord();
        QCOMPARE(record.sent.size(), 1);
        const QList<Json> commands = commandsIn(record.sent.first());
        QCOMPARE(commands.size(), 2);
        // Both sides go through jsonText, the expected one after parsing, so whitespace in the
        // literal plays no part. The command ids are part of the comparison: a fresh client
        // numbers them from 1.
        QCOMPARE(jsonText(commands[0]), jsonText(Json::parse(R"({"id":1,"connect":{"token":"T1","name":"quillbeam-tv","version":""}})")));
        QCOMPARE(jsonText(commands[1]), jsonText(Json::parse(R"({"id":2,"subscribe":{"channel":"tv:482913","recoverable":true}})")));
        w.sockets.last()->serverSends(replyTo(commands[0], "connect", {{"client", "c1"}}) + '\n'
                                      + replyTo(commands[1], "subscribe", {{"recoverable", true}, {"epoch", "E1"}}));
        QCOMPARE(w.events, (QStringList{"connected", "subscribed recovered=0 was_recovering=0"}));
        QCOMPARE(w.sub->state(), RealtimeSubscription::State::Subscribed);
        QCOMPARE(w.sub->epoch(), QStringLiteral("E1"));
    }

    // Several objects in one message are handled in order.
    void severalPublicationsInOneMessage()
    {
        ClientWorld w;
        w.start();
        w.handshake();
        const qsizetype from = w.events.size();
        w.sockets.last()->serverSends(publication(kChannel, {{"cmd", "a"}}, 18) + '\n'
                                      + publication(kChannel, {{"cmd", "b"}}, 19) + '\n'
                                      + publication(kChannel, {{"cmd", "c"}}, 20));
        QCOMPARE(w.eventsSince(from), (QStringList{R"(pub {"cmd":"a"})", R"(pub {"cmd":"b"})", R"(pub {"cmd":"c"})"}));
        QCOMPARE(w.sub->offset(), quint64(20));
    }

    // After a loss the subscription asks to recover from the last position; missed publications
    // come right after the subscribed event, in order.
    void recoversFromTheLastPosition()
    {
        ClientWorld w;
        w.start();
        w.handshake();
        // This publication moves the position from 17 to 18, so the recover request below shows
        // that the client uses the newest offset rather than the one from the subscribe reply.
        w.sockets.last()->serverSends(publication(kChannel, {{"cmd", "a"}}, 18));
        w.sockets.last()->serverCloses(3001, QStringLiteral("shutdown"));
        QCOMPARE(w.client->state(), RealtimeClient::State::Connecting);
        QCOMPARE(w.sub->state(), RealtimeSubscription::State::Subscribing);
        w.clock.advance(1s); // the lowest reconnect delay
        QCOMPARE(w.sockets.count(), 2);
        w.sockets.last()->accept();
        const Json subscribe = lastCommand(w.sockets.lastRecord(), "subscribe");
        QCOMPARE(jsonText(subscribe["subscribe"]), jsonText(Json::parse(R"({"channel":"tv:482913","recoverable":true,"recover":true,"epoch":"E1","offset":18})")));
        const qsizetype from = w.events.size();
        const Json missed = Json::parse(R"({"recoverable":true,"epoch":"E1","offset":20,"was_recovering":true,"recovered":true,
            "publications":[{"data":{"cmd":"b"},"offset":19},{"data":{"cmd":"c"},"offset":20}]})");
        // The subscribe reply itself carries 19 and 20. The subscribed event has to be told before
        // their data, and the position ends at 20, where a recovery after another loss would
        // start.
        w.sockets.last()->serverSends(replyTo(lastCommand(w.sockets.lastRecord(), "connect"), "connect", {{"client", "c2"}})
                                      + '\n' + replyTo(subscribe, "subscribe", missed));
        QCOMPARE(w.eventsSince(from), (QStringList{"connected", "subscribed recovered=1 was_recovering=1",
                                                   R"(pub {"cmd":"b"})", R"(pub {"cmd":"c"})"}));
        QCOMPARE(w.sub->offset(), quint64(20));
    }

    void answersPingsOnlyWhenAskedTo_data()
    {
        QTest::addColumn<bool>("pong");
        QTest::newRow("pong asked") << true;
        QTest::newRow("no pong") << false;
    }
    void answersPingsOnlyWhenAskedTo()
    {
        QFETCH(bool, pong);
        ClientWorld w;
        w.start();
        w.handshake({{"client", "c1"}, {"ping", 25}, {"pong", pong}});
        const qsizetype sentBefore = w.sockets.lastRecord().sent.size();
        // 20 s stays below the 35 s watchdog that a ping interval of 25 gives, so the connection
        // is still up when the ping arrives, and anything sent in between would be the client's
        // own doing.
        w.clock.advance(20s);
        QCOMPARE(w.sockets.lastRecord().sent.size(), sentBefore); // never an unprompted "{}"
        w.sockets.last()->serverSends("{}");
        const QList<QByteArray> sent = w.sockets.lastRecord().sent.mid(sentBefore);
        QCOMPARE(sent, pong ? QList<QByteArray>{"{}"} : QList<QByteArray>{});
    }

    // The watchdog is the ping interval plus 10 s, re-armed by every message.
    void silentConnectionCountsAsLost()
    {
        ClientWorld w;
        w.start();
        w.handshake({{"client", "c1"}, {"ping", 25}, {"pong", true}});
        // The limit is 25 + 10 = 35 s. The message at 34 s moves the deadline to 69 s, the next
        // step ends at 68 s with the client still connected, and one more second reaches it.
        // Without the re-arming the loss would have come at 35 s.
        w.clock.advance(34s);
        w.sockets.last()->serverSends("{}"); // re-arms
        w.clock.advance(34s);
        QCOMPARE(w.client->state(), RealtimeClient::State::Connected);
        const qsizetype from = w.events.size();
        w.clock.advance(1s);
        QCOMPARE(w.eventsSince(from), (QStringList{"disconnected 2 no ping"}));
        QCOMPARE(w.client->state(), RealtimeClient::State::Connecting);
        QVERIFY(w.sockets.records.first()->closedWithCode);
        w.clock.advance(1s);
        QCOMPARE(w.sockets.count(), 2);
    }

    // The token is renewed "ttl" seconds after the connect, and again after each refresh reply.
    void refreshesTheTokenBeforeItExpires()
    {
        ClientWorld w;
        w.tokenAnswers = {TokenAnswer::of(QStringLiteral("T2")), TokenAnswer::of(QStringLiteral("T3"))};
        w.start();
        // The connect reply names no ping interval. With 25 the watchdog would end this silent
        // connection after 35 s, before the token's 60 s are over.
        w.handshake({{"client", "c1"}, {"expires", true}, {"ttl", 60}});
        w.clock.advance(59s);
        QCOMPARE(w.tokenAsks, 0);
        w.clock.advance(1s);
        QCOMPARE(w.tokenAsks, 1);
        const Json refresh = lastCommand(w.sockets.lastRecord(), "refresh");
        QCOMPARE(jsonText(refresh["refresh"]), jsonText(Json::parse(R"({"token":"T2"})")));
        // The next renewal counts from this reply with its own ttl. The reply comes at 60 s and
        // says 120, so T3 is asked for at 180 s, and at 179 s there is still just one ask.
        w.sockets.last()->serverSends(replyTo(refresh, "refresh", {{"expires", true}, {"ttl", 120}}));
        w.clock.advance(119s);
        QCOMPARE(w.tokenAsks, 1);
        w.clock.advance(1s);
        QCOMPARE(w.tokenAsks, 2);
        QCOMPARE(jsonText(lastCommand(w.sockets.lastRecord(), "refresh")["refresh"]), jsonText(Json::parse(R"({"token":"T3"})")));
        QCOMPARE(w.client->state(), RealtimeClient::State::Connected);
    }

    void tokenSourceFailures_data()
    {
        QTest::addColumn<bool>("unauthorized");
        QTest::newRow("unauthorized: gives up") << true;
        QTest::newRow("other failure: tries again in 5-10 s") << false;
    }
    void tokenSourceFailures()
    {
        QFETCH(bool, unauthorized);
        ClientWorld w;
        // Just one answer is queued. In the failure row the second ask therefore finds the queue
        // empty and gets T-new, which the refresh at the end expects.
        w.tokenAnswers = {unauthorized ? TokenAnswer::denied() : TokenAnswer::failed(QStringLiteral("rt_token backoff"))};
        w.start();
        w.handshake({{"client", "c1"}, {"expires", true}, {"ttl", 60}});
        const qsizetype from = w.events.size();
        w.clock.advance(60s);
        if (unauthorized) {
            QCOMPARE(w.eventsSince(from), (QStringList{"disconnected 1 unauthorized"}));
            QCOMPARE(w.client->state(), RealtimeClient::State::Disconnected);
            w.clock.advance(1h);
            QCOMPARE(w.sockets.count(), 1); // no reconnecting
            return;
        }
        QCOMPARE(w.eventsSince(from), (QStringList{"error rt_token backoff"}));
        QCOMPARE(w.client->state(), RealtimeClient::State::Connected);
        // The ranges in asked are milliseconds. The default pick takes the low end, so the next
        // ask falls exactly 5 s + 0 after the failure.
        QCOMPARE(w.random.asked.last(), qMakePair(qint64(0), qint64(5000))); // 5 s + 0..5 s
        w.clock.advance(5s);
        QCOMPARE(w.tokenAsks, 2);
        QCOMPARE(jsonText(lastCommand(w.sockets.lastRecord(), "refresh")["refresh"]), jsonText(Json::parse(R"({"token":"T-new"})")));
    }

    // A token that expired before the connect: a new one is asked for before the next attempt,
    // and an unauthorized answer then ends reconnecting.
    void expiredTokenAtConnect()
    {
        ClientWorld w;
        w.tokenAnswers = {TokenAnswer::of(QStringLiteral("T2")), TokenAnswer::denied()};
        w.start();
        w.sockets.last()->accept();
        w.sockets.last()->serverSends(errorTo(lastCommand(w.sockets.lastRecord(), "connect"), 109, "token expired"));
        QCOMPARE(w.client->state(), RealtimeClient::State::Connecting);
        w.clock.advance(1s);
        QCOMPARE(w.tokenAsks, 1);
        QCOMPARE(w.sockets.count(), 2);
        w.sockets.last()->accept();
        QCOMPARE(jsonText(lastCommand(w.sockets.lastRecord(), "connect")["connect"]["token"]), jsonText(Json("T2")));
        w.sockets.last()->serverSends(errorTo(lastCommand(w.sockets.lastRecord(), "connect"), 109, "token expired"));
        // Under the low pick the second delay is 1 s again, so 2 s is enough to reach the second
        // ask. The denial comes before a third socket is opened, which the count at the end
        // confirms.
        w.clock.advance(2s);
        QCOMPARE(w.tokenAsks, 2);
        QCOMPARE(w.client->state(), RealtimeClient::State::Disconnected);
        QCOMPARE(w.events.last(), QStringLiteral("disconnected 1 unauthorized"));
        QCOMPARE(w.sockets.count(), 2);
    }

    // The rows stand on both sides of the borders: 3499 reconnects and 3500 does not, 3999 does
    // not and 4000 does, 4499 does and 4500 does not. 1009 is final although 1000 and 1006 are
    // not.
    void closeCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("1000 normal") << 1000 << true;
        QTest::newRow("1006 abnormal") << 1006 << true;
        QTest::newRow("1009 too big") << 1009 << false;
        QTest::newRow("3001 shutdown") << 3001 << true;
        QTest::newRow("3005 connection expired") << 3005 << true;
        QTest::newRow("3012 missed pong") << 3012 << true;
        QTest::newRow("3499") << 3499 << true;
        QTest::newRow("3500 invalid token") << 3500 << false;
        QTest::newRow("3501 bad request") << 3501 << false;
        QTest::newRow("3503 force disconnect") << 3503 << false;
        QTest::newRow("3999") << 3999 << false;
        QTest::newRow("4000") << 4000 << true;
        QTest::newRow("4499") << 4499 << true;
        QTest::newRow("4500") << 4500 << false;
        QTest::newRow("4999") << 4999 << false;
    }
    void closeCodes()
    {
        QFETCH(int, code);
        QFETCH(bool, reconnects);
        ClientWorld w;
        w.start();
        w.handshake();
        w.sockets.last()->serverCloses(code, QStringLiteral("why"));
        QCOMPARE(w.events.last(), QStringLiteral("disconnected %1 why").arg(code));
        QCOMPARE(w.client->state(), reconnects ? RealtimeClient::State::Connecting : RealtimeClient::State::Disconnected);
        w.clock.advance(reconnects ? 1s : 1h); // the lowest reconnect delay, or long after
        QCOMPARE(w.sockets.count(), reconnects ? 2 : 1);
    }

    // The same rules for a disconnect sent as a push.
    void disconnectPush_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("3001 shutdown") << 3001 << true;
        QTest::newRow("3503 force disconnect") << 3503 << false;
    }
    void disconnectPush()
    {
        QFETCH(int, code);
        QFETCH(bool, reconnects);
        ClientWorld w;
        w.start();
        w.handshake();
        w.sockets.last()->serverSends(QByteArray::fromStdString(
            Json{{"push", {{"disconnect", {{"code", code}, {"reason", "bye"}}}}}}.dump()));
        QCOMPARE(w.events.last(), QStringLiteral("disconnected %1 bye").arg(code));
        QCOMPARE(w.client->state(), reconnects ? RealtimeClient::State::Connecting : RealtimeClient::State::Disconnected);
        // The server only sent a message and left the socket open, so the client has to close it
        // itself, in the reconnecting row as well as in the final one.
        QVERIFY(w.sockets.lastRecord().closedWithCode);
    }

    // There are three separate grounds for trying again: the temporary flag (100 and 111), a code
    // below 100 (3), and 109, where a fresh token can help. 101 and 103 have none of them and are
    // final.
    void connectErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("below 100") << 3 << false << true;
        QTest::newRow("100 internal, temporary") << 100 << true << true;
        QTest::newRow("111 too many requests, temporary") << 111 << true << true;
        QTest::newRow("101 unauthorized") << 101 << false << false;
        QTest::newRow("103 permission denied") << 103 << false << false;
        QTest::newRow("109 token expired") << 109 << false << true;
    }
    void connectErrors()
    {
        QFETCH(int, code);
        QFETCH(bool, temporary);
        QFETCH(bool, reconnects);
        ClientWorld w;
        w.start();
        w.sockets.last()->accept();
        w.sockets.last()->serverSends(errorTo(lastCommand(w.sockets.lastRecord(), "connect"), code, "no", temporary));
        QCOMPARE(w.events.mid(w.events.size() - 2), (QStringList{"error no", QStringLiteral("disconnected %1 no").arg(code)}));
        QCOMPARE(w.client->state(), reconnects ? RealtimeClient::State::Connecting : RealtimeClient::State::Disconnected);
        // Two minutes cover more than one attempt: the new sockets are not accepted here, so they
        // run into the connect timeout and are replaced. The count is therefore compared with more
        // than 1, not with exactly 2.
        w.clock.advance(2min);
        QCOMPARE(w.sockets.count() > 1, reconnects);
    }

    // delay(step) = min(max, min + random(0, min(max, min × 2^step))), reset by a connect.
    void reconnectBackoffWithFullJitter_data()
    {
        QTest::addColumn<int>("pick");
        QTest::addColumn<QList<int>>("gapsMs");
        // With min 1 s and max 60 s, step 0 gives 1 + 1 = 2 s, step 1 gives 1 + 2 = 3 s and step 5
        // gives 1 + 32 = 33 s. At step 6 the range is cut from 64 to 60 s, and the sum of 61 s is
        // cut to 60 s as well.
        QTest::newRow("highest") << int(TestRandom::Pick::High)
                                 << QList<int>{2000, 3000, 5000, 9000, 17000, 33000, 60000, 60000};
        QTest::newRow("lowest") << int(TestRandom::Pick::Low)
                                << QList<int>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    }
    void reconnectBackoffWithFullJitter()
    {
        QFETCH(int, pick);
        QFETCH(QList<int>, gapsMs);
        ClientWorld w;
        w.random.pick = TestRandom::Pick(pick);
        w.start();
        for (int gap : gapsMs) {
            const int before = w.sockets.count();
            w.random.asked.clear();
            w.sockets.last()->serverCloses(1006, QString()); // refused before it opened
            w.clock.advance(std::chrono::milliseconds(gap - 1));
            QCOMPARE(w.sockets.count(), before);
            w.clock.advance(1ms);
            QCOMPARE(w.sockets.count(), before + 1);
        }
        // Asked ranges: 0 .. min(60 s, 1 s × 2^step).
        QCOMPARE(w.random.asked, (QList<QPair<qint64, qint64>>{{0, 60000}}));
        // A successful connect starts the ladder again.
        w.handshake();
        // The handshake put the step back to 0, so the next loss draws from 0 to 1000 ms, where
        // the draw before it went up to 60000. Clearing first leaves just that one draw in the
        // list.
        w.random.asked.clear();
        w.sockets.last()->serverCloses(3001, QStringLiteral("shutdown"));
        QCOMPARE(w.random.asked, (QList<QPair<qint64, qint64>>{{0, 1000}}));
    }

    // A temporary subscribe error resubscribes with back-off from 0.5 s up to 20 s; a permanent
    // one ends the subscription.
    void resubscribeBackoff()
    {
        ClientWorld w;
        w.random.pick = TestRandom::Pick::High;
        w.start();
        Json subscribe = w.acceptAndConnect();
        // The reconnect formula with 0.5 s and 20 s: 0.5 + 0.5 = 1 s, 0.5 + 1 = 1.5 s, up to 0.5 +
        // 16 = 16.5 s, then 20 s. The last three waits are longer than the 10 s subscribe timeout,
        // so that timeout must not run while the client waits to subscribe again.
        for (int gap : {1000, 1500, 2500, 4500, 8500, 16500, 20000, 20000}) {
            const qsizetype sentBefore = w.sockets.lastRecord().sent.size();
            w.sockets.last()->serverSends(errorTo(subscribe, 111, "too many requests", true));
            w.clock.advance(std::chrono::milliseconds(gap - 1));
            QCOMPARE(w.sockets.lastRecord().sent.size(), sentBefore);
            w.clock.advance(1ms);
            QCOMPARE(w.sockets.lastRecord().sent.size(), sentBefore + 1);
            subscribe = lastCommand(w.sockets.lastRecord(), "subscribe");
        }
        w.sockets.last()->serverSends(errorTo(subscribe, 103, "permission denied"));
        QCOMPARE(w.events.last(), QStringLiteral("unsubscribed 103 permission denied"));
        QCOMPARE(w.sub->state(), RealtimeSubscription::State::Unsubscribed);
        QCOMPARE(w.client->state(), RealtimeClient::State::Connected);
    }

    // One limit of 10 s covers both ways to hang: a socket that does not open, and an open one
    // whose connect goes unanswered. The checks at 9999 and 10000 ms pin it from both sides.
    void connectTimeout_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("socket never opens") << false;
        QTest::newRow("no connect reply") << true;
    }
    void connectTimeout()
    {
        QFETCH(bool, opens);
        ClientWorld w;
        w.start();
        if (opens)
            w.sockets.last()->accept();
        w.clock.advance(9999ms);
        QCOMPARE(w.client->state(), RealtimeClient::State::Connecting);
        QVERIFY(!w.sockets.lastRecord().closedWithCode);
        w.clock.advance(1ms);
        QVERIFY(w.sockets.lastRecord().closedWithCode);
        QCOMPARE(w.events.last(), QStringLiteral("disconnected 4 connect timeout"));
        w.clock.advance(1s);
        QCOMPARE(w.sockets.count(), 2);
    }

    // No subscribe reply in time: the whole connection is made again.
    void subscribeTimeoutReconnects()
    {
        ClientWorld w;
        w.start();
        w.acceptAndConnect();
        w.clock.advance(10s);
        QCOMPARE(w.events.last(), QStringLiteral("disconnected 3 subscribe timeout"));
        w.clock.advance(1s);
        QCOMPARE(w.sockets.count(), 2);
    }

    void serverUnsubscribes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("resubscribes");
        QTest::newRow("2000 server unsubscribe") << 2000 << false;
        QTest::newRow("2500 insufficient state") << 2500 << true;
    }
    void serverUnsubscribes()
    {
        QFETCH(int, code);
        QFETCH(bool, resubscribes);
        ClientWorld w;
        w.start();
        w.handshake();
        const qsizetype sentBefore = w.sockets.lastRecord().sent.size();
        w.sockets.last()->serverSends(unsubscribePush(kChannel, code, "server"));
        QCOMPARE(w.sub->state(), resubscribes ? RealtimeSubscription::State::Subscribing
                                              : RealtimeSubscription::State::Unsubscribed);
        // No time passes between the push and this count, so the new subscribe goes out on the
        // same socket without back-off. In that case no unsubscribed event is told either.
        QCOMPARE(w.sockets.lastRecord().sent.size(), sentBefore + (resubscribes ? 1 : 0));
        QCOMPARE(w.events.last().startsWith(QStringLiteral("unsubscribed")), !resubscribes);
        QCOMPARE(w.client->state(), RealtimeClient::State::Connected);
    }

    // Bad input costs one log line and nothing else: the next publication still arrives.
    void badInputIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("published");
        // The offset jumps from 17 to 30, and the blank lines row delivers 30 twice. Both
        // publications are still passed on: the client neither waits for the gap to fill nor drops
        // the repeated offset.
        const QByteArray good = publication(kChannel, {{"cmd", "ok"}}, 30);
        QTest::newRow("not JSON") << QByteArray("hello there") << QStringList{};
        QTest::newRow("cut off") << QByteArray(R"({"push":{"channel")") << QStringList{};
        QTest::newRow("blank lines") << good + "\n\n" + good << QStringList{R"(pub {"cmd":"ok"})", R"(pub {"cmd":"ok"})"};
        QTest::newRow("not an object") << QByteArray("[1,2,3]") << QStringList{};
        QTest::newRow("neither reply nor push") << QByteArray(R"({"hello":1})") << QStringList{};
        QTest::newRow("unknown push") << QByteArray(R"({"push":{"channel":"tv:482913","weird":{}}})") << QStringList{};
        QTest::newRow("publication without data") << QByteArray(R"({"push":{"channel":"tv:482913","pub":{"offset":31}}})")
                                                  << QStringList{};
        QTest::newRow("10 MB message") << QByteArray(R"({"push":{"channel":"tv:482913","pub":{"data":")")
                + QByteArray(10 * 1024 * 1024, 'x') + QByteArray(R"("}}}})")
                                       << QStringList{};
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\"}") << QStringList{};
    }
    void badInputIsIgnored()
    {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, published);
        ClientWorld w;
        w.start();
        w.handshake();
        const qsizetype from = w.events.size();
        {
            // The capture ends with this block, so only lines caused by the message are counted.
            // In the blank lines row that is one line, although the publications before and after
            // the gap both arrive.
            LogCapture log;
            w.sockets.last()->serverSends(message);
            QCOMPARE(log.lines.size(), 1);
        }
        QCOMPARE(w.eventsSince(from), published);
        QCOMPARE(w.client->state(), RealtimeClient::State::Connected);
        w.sockets.last()->serverSends(publication(kChannel, {{"cmd", "after"}}, 40));
        QCOMPARE(w.events.last(), QStringLiteral(R"(pub {"cmd":"after"})"));
    }

    // close() ends everything: no event, no reconnect, no timer left.
    void closeEndsForGood()
    {
        ClientWorld w;
        w.start();
        // This reply arms the 35 s watchdog and the 60 s token renewal. Both lie well within the
        // hour that follows, so a timer surviving close would show up as an event, a second socket
        // or a token ask.
        w.handshake({{"client", "c1"}, {"ping", 25}, {"expires", true}, {"ttl", 60}});
        const qsizetype from = w.events.size();
        w.client->close();
        QCOMPARE(w.client->state(), RealtimeClient::State::Disconnected);
        QVERIFY(w.sockets.lastRecord().closedWithCode);
        w.clock.advance(1h);
        QCOMPARE(w.eventsSince(from), QStringList{});
        QCOMPARE(w.sockets.count(), 1);
        QCOMPARE(w.tokenAsks, 0);
    }
};

// The macro supplies a main with an application object but no GUI. The moc file has to be included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestRealtimeClient)
#include "tst_realtime_client.moc"
