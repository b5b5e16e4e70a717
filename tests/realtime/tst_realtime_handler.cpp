// The connection keeper and the command dispatcher, over the scripted socket and the scripted
// application server, on the virtual clock.
#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/server_clock.h"
#include "net/tv_auth.h"
#include "realtime/realtime_handler.h"
#include "realtime/socket_handler.h"
#include "realtime_fakes.h"
#include "schedule/schedule_windows.h"

#include <QTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

const QString kCode = QStringLiteral("482913");
const QString kChannel = QStringLiteral("tv:482913");
const QString kRtToken = QStringLiteral("/rt_token.php");
const QString kTvToken = QStringLiteral("/tv_token.php");

// The answer of a healthy application server. live() later depends on push, and tv reports how the
// server sees the device token: "none" or "bad" makes the handler fetch a new one. The channel
// stays the same whatever code was asked for.
QByteArray rtReply(bool push = true, const char* tv = "ok")
{
    const Json reply = {{"ok", true},   {"token", "RT1"}, {"url", "wss://rt.example.test/connection/websocket"},
                        {"channel", "tv:482913"}, {"push", push}, {"tv", tv}};
    return QByteArray::fromStdString(reply.dump());
}

// The process-wide services of the channel on fakes: the application server answers a device
// token and connection parameters; the slideshow's command handler records what reaches it.
struct HandlerWorld {
    // These are standing answers; a test that wants another course replaces them before it pairs.
    // The commands list receives what the dispatcher passes on, in its original spelling.
    HandlerWorld()
    {
        settings.appServerBase = QStringLiteral("https://app.example.test");
        settings.serviceDomain = QStringLiteral("example.test");
        transport.answer(kTvToken, 200, R"({"ok":true,"token":"DEV1"})");
        transport.answer(kRtToken, 200, rtReply());
        socket.setCommandHandler(this, [this](const QString& cmd) { commands << cmd; });
    }

    // Advancing by zero runs what is due at this moment, such as the chain of token request,
    // parameters and socket, without moving the time. Expected texts can therefore still show
    // 09:00:00 afterwards.
    void settle() { clock.advance(0ms); }

    // Pairs, lets the parameters come and the socket open; the server answers connect and subscribe.
    void pairAndConnect(const Json& connectResult = {{"client", "c1"}, {"ping", 25}, {"pong", true}})
    {
        // One call starts the chain of device token, parameters and socket. The parameters must
        // answer without delay here, or sockets.last() has nothing to give yet after settle.
        socket.setPairingId(kCode);
        settle();
        QVERIFY(sockets.last());
        handshake(connectResult);
    }

    void handshake(const Json& connectResult = {{"client", "c1"}, {"ping", 25}, {"pong", true}},
                   const Json& subscribeResult = {{"recoverable", true}, {"epoch", "E1"}, {"offset", 1}})
    {
        FakeRealtimeSocket* s = sockets.last();
        QVERIFY(s);
        s->accept();
        s->serverSends(replyTo(lastCommand(s->record(), "connect"), "connect", connectResult) + '\n'
                       + replyTo(lastCommand(s->record(), "subscribe"), "subscribe", subscribeResult));
    }

    // A command published now, `age` seconds old.
    void publish(Json data) { sockets.last()->serverSends(publication(kChannel, data, ++offset)); }
    // Seconds with their fraction, as the ts of a command carries them. Dividing by an integer
    // would lose the half second that the 119.5 s row of staleCommands needs.
    double nowSeconds() const { return double(clock.epochMs()) / 1000.0; }

    int requestsTo(const QString& path) const { return static_cast<int>(transport.requestsTo(path).size()); }

    // The members are built in this order and later ones take earlier ones: the transport needs
    // the clock, HttpAccess the transport, TvAuth the HttpAccess, and the handler most of those
    // before it. Moving a user above what it uses would hand it an object that is not yet
    // constructed.
    VirtualClock clock;
    MemoryPrefs prefs;
    DeploymentSettings settings;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    HttpAccess http{clock, transport, settings, connectivity};
    Endpoints endpoints{settings};
    ServerClock serverClock{clock, prefs, http, settings};
    MemorySecretStore secrets;
    TvAuth tvAuth{http, secrets, prefs, endpoints};
    TestRandom random;
    FakeSockets sockets;
    RealtimeHandler realtime{RealtimeHandler::Parts{clock, serverClock, http, endpoints, tvAuth, connectivity, random,
                                                    sockets.factory()}};
    SocketHandler socket{tvAuth, &realtime};
    QStringList commands;
    // Starts at the offset of the default subscribe reply. publish raises it before use, so the
    // first command goes out as 2.
    quint64 offset = 1;
};

} // namespace

// Each test builds its own HandlerWorld, whose clock starts at 09:00:00. Random draws take the low
// end unless a test sets another pick, so retries fall on whole minutes without jitter and the
// client reconnects after exactly 1 s.
class TestRealtimeHandler : public QObject {
    Q_OBJECT

private slots:
    // The pairing code brings the device token, then the parameters, then the connection to the
    // address and channel they name with their token.
    void connectsWithTheParametersOfTheCode()
    {
        HandlerWorld w;
        LogCapture log;
        w.socket.setPairingId(kCode);
        w.settle();
        QCOMPARE(w.requestsTo(kTvToken), 1);
        const auto asked = w.transport.requestsTo(kRtToken);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().request.url.toString(), QStringLiteral("https://app.example.test/rt_token.php?code=482913"));
        // The header proves the order: DEV1 is known only from the device token's answer, so the
        // parameters were asked for after that answer had arrived.
        QVERIFY(asked.first().request.headers.contains(qMakePair(QByteArray("X-TV-Token"), QByteArray("DEV1"))));
        QCOMPARE(w.sockets.count(), 1);
        QCOMPARE(w.sockets.lastRecord().url, QUrl(QStringLiteral("wss://rt.example.test/connection/websocket")));
        w.handshake();
        QCOMPARE(jsonText(lastCommand(w.sockets.lastRecord(), "connect")["connect"]),
                 jsonText(Json::parse(R"({"token":"RT1","name":"quillbeam-tv","version":""})")));
        QCOMPARE(jsonText(lastCommand(w.sockets.lastRecord(), "subscribe")["subscribe"]["channel"]), QStringLiteral("\"tv:482913\""));
        QVERIFY(w.realtime.live());
        QVERIFY(log.lines.contains(QStringLiteral("SocketHandler pairingId set to: 482913")));
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: connected")));
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: tv:482913 (recovered=false, push=true)")));
        QCOMPARE(w.realtime.realtimeStatus(), QStringLiteral("subscribed tv:482913 (09:00:00)"));
    }

    // Live needs the server's push flag and a subscribed subscription; the plan cache and the
    // countdown follow it.
    void liveTunesThePlanAge_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("push") << true;
        QTest::newRow("no push") << false;
    }
    void liveTunesThePlanAge()
    {
        QFETCH(bool, push);
        HandlerWorld w;
        // The schedule gets a callback rather than a value, so its interval follows the connection
        // with no call to the schedule in between: polling before pairing, live after a handshake
        // with push, polling again once the socket closes.
        ScheduleWindows windows{w.clock, w.serverClock, w.http, w.endpoints, [&w] { return w.realtime.live(); }};
        w.transport.answer(kRtToken, 200, rtReply(push));
        QCOMPARE(windows.refreshEvery(), ScheduleWindows::kRefreshPolling);
        w.pairAndConnect();
        QCOMPARE(w.realtime.live(), push);
        QCOMPARE(windows.refreshEvery(), push ? ScheduleWindows::kRefreshLive : ScheduleWindows::kRefreshPolling);
        w.sockets.last()->serverCloses(3001, QStringLiteral("shutdown"));
        QVERIFY(!w.realtime.live());
        QCOMPARE(windows.refreshEvery(), ScheduleWindows::kRefreshPolling);
    }

    // A failed device token request is asked again at every attempt, and for a new code.
    void deviceTokenAskedAgainUntilHeld()
    {
        HandlerWorld w;
        w.transport.answer(kTvToken, 500);
        w.transport.answer(kRtToken, 503);
        w.socket.setPairingId(kCode);
        w.settle();
        // Once for the new code, once for the connection attempt that follows.
        QCOMPARE(w.requestsTo(kTvToken), 2);
        QCOMPARE(w.requestsTo(kRtToken), 1); // the attempt goes on without a token
        // The first failure waits 2 min. That retry is a single attempt and asks once for each of
        // the two, giving 3 and 2. The new code below again costs two device token requests, one
        // for the code and one for the attempt, which makes 5.
        w.clock.advance(2min);
        QCOMPARE(w.requestsTo(kTvToken), 3);
        QCOMPARE(w.requestsTo(kRtToken), 2);
        w.socket.setPairingId(QStringLiteral("777111"));
        w.settle();
        QCOMPARE(w.requestsTo(kTvToken), 5);
        // Once one is held, nothing more is asked.
        w.transport.answer(kTvToken, 200, R"({"ok":true,"token":"DEV2"})");
        w.transport.answer(kRtToken, 200, rtReply());
        w.clock.advance(8min); // the third failure in a row: failures count across codes
        QCOMPARE(w.requestsTo(kTvToken), 6);
        QCOMPARE(w.http.tvToken(), std::optional<QString>(QStringLiteral("DEV2")));
        QCOMPARE(w.sockets.count(), 1);
        w.sockets.last()->serverCloses(3500, QStringLiteral("invalid token"));
        // 3500 is final, so the handler starts over after 30 minutes. That is the fifth parameters
        // request: two for the first code, one for the new code, one after the 8 minutes, and this
        // one. The device token stays at 6 because DEV2 is held.
        w.clock.advance(31min);
        QCOMPARE(w.requestsTo(kRtToken), 5);
        QCOMPARE(w.requestsTo(kTvToken), 6);
    }

    // The three ways to fail count alike: each raises tokenFailures and waits 2 min at first. An
    // answer that is proper JSON but not usable is treated differently, as serverOff shows.
    void tokenFailureKinds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("transport error") << 0 << "connection refused";
        QTest::newRow("HTTP 500") << 500 << "rt_token HTTP 500";
        QTest::newRow("not JSON") << 200 << "invalid JSON";
    }
    void tokenFailureKinds()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        HandlerWorld w;
        // Status 0 selects a failure of the transport itself, with no HTTP answer. The other rows
        // share one body that is not JSON: with 500 the status decides, with 200 the parsing does.
        if (status == 0)
            w.transport.fail(kRtToken, QStringLiteral("connection refused"));
        else
            w.transport.answer(kRtToken, status, "<html>");
        LogCapture log;
        w.socket.setPairingId(kCode);
        w.settle();
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: token nahi mila (") + error + QStringLiteral(") — 2 min baad")));
        QCOMPARE(w.realtime.realtimeStatus(), QStringLiteral("token error: ") + error + QStringLiteral(" (09:00:00)"));
        QCOMPARE(w.realtime.tokenFailures(), 1);
    }

    // 2, 4, 8, 16, then 30 minutes; the network coming back with the retry far away retries at
    // once and starts the ladder again.
    void tokenFailureBackoffAndNetworkBack()
    {
        HandlerWorld w;
        w.transport.answer(kRtToken, 500);
        w.socket.setPairingId(kCode);
        w.settle();
        // The failure right after pairing sets the first wait of 2 min, and each round adds one
        // more: 1 + 6 = 7 failures. Doubling 16 would give 32 minutes, which is held at 30.
        for (int minutes : {2, 4, 8, 16, 30, 30}) {
            const int before = w.requestsTo(kRtToken);
            w.clock.advance(std::chrono::minutes(minutes) - 1s);
            QCOMPARE(w.requestsTo(kRtToken), before);
            w.clock.advance(1s);
            QCOMPARE(w.requestsTo(kRtToken), before + 1);
        }
        QCOMPARE(w.realtime.tokenFailures(), 7);
        // A network change with the retry 20 minutes away.
        w.clock.advance(10min);
        LogCapture log;
        const int before = w.requestsTo(kRtToken);
        w.connectivity.set(QStringList{QStringLiteral("ethernet")});
        w.settle();
        QCOMPARE(w.requestsTo(kRtToken), before + 1);
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: internet wapas — foran dobara")));
        QCOMPARE(w.realtime.tokenFailures(), 1); // reset, then this attempt failed
        // Back at the first step: 120 s after the attempt just made, not the 20 minutes that were
        // left and not another 30.
        QCOMPARE(w.realtime.retryAt(), std::optional<QDateTime>(w.clock.now().addSecs(120)));
    }

    // A retry less than 45 s away is left to come by itself; from 45 s on, the network change
    // brings it forward. A change that reports no link does not count, even 100 s before the
    // retry.
    void networkBackLeavesNearRetryAlone_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<int>("secondsBeforeRetry");
        QTest::addColumn<bool>("retriesNow");
        QTest::newRow("retry 45 s away") << QStringList{"wifi"} << 45 << true;
        QTest::newRow("retry 44 s away") << QStringList{"wifi"} << 44 << false;
        QTest::newRow("no link") << QStringList{"none"} << 100 << false;
    }
    void networkBackLeavesNearRetryAlone()
    {
        QFETCH(QStringList, types);
        QFETCH(int, secondsBeforeRetry);
        QFETCH(bool, retriesNow);
        HandlerWorld w;
        w.transport.answer(kRtToken, 500);
        w.socket.setPairingId(kCode);
        w.settle();
        // The first retry is due 120 s after pairing, so the clock stops at 75 s for the 45 s row
        // and at 76 s for the 44 s row. The count stays at 1 unless the network change itself made
        // a request.
        w.clock.advance(2min - std::chrono::seconds(secondsBeforeRetry));
        w.connectivity.set(types);
        w.settle();
        QCOMPARE(w.requestsTo(kRtToken), retriesNow ? 2 : 1);
    }

    // Answers that are not usable: 30 minutes, and the failure count starts again.
    void serverOff_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ok false") << QByteArray(R"({"ok":false})");
        QTest::newRow("no token") << QByteArray("{\"ok\":true,\"url\":\"wss://rt.example.test/c\"}");
        QTest::newRow("no url") << QByteArray(R"({"ok":true,"token":"RT1"})");
        QTest::newRow("not an object") << QByteArray("[1]");
        QTest::newRow("ok as text") << QByteArray("{\"ok\":\"true\",\"token\":\"RT1\",\"url\":\"wss://rt.example.test/c\"}");
    }
    void serverOff()
    {
        QFETCH(QByteArray, body);
        HandlerWorld w;
        // One transport error comes first, so the count stands at 1 when the unusable body arrives
        // at 2 min. Reading 0 afterwards then shows a reset and not merely a count that had not
        // moved.
        w.transport.once(kRtToken, FakeHttpTransport::error(QStringLiteral("down")));
        w.transport.answer(kRtToken, 200, body);
        w.socket.setPairingId(kCode);
        w.settle();
        w.clock.advance(2min);
        QCOMPARE(w.realtime.tokenFailures(), 0);
        QCOMPARE(w.sockets.count(), 0);
        QCOMPARE(w.realtime.realtimeStatus(), QStringLiteral("server off (09:02:00)"));
        w.clock.advance(30min - 1s);
        QCOMPARE(w.requestsTo(kRtToken), 2);
        w.clock.advance(1s);
        QCOMPARE(w.requestsTo(kRtToken), 3);
    }

    // Retries carry 0 to 29 whole seconds of jitter.
    void retryJitter()
    {
        HandlerWorld w;
        w.random.pick = TestRandom::Pick::High;
        w.transport.answer(kRtToken, 200, R"({"ok":false})");
        w.socket.setPairingId(kCode);
        w.settle();
        // The range is in whole seconds with both ends included. The high pick takes 29, so the
        // wait is 1800 + 29 = 1829 s.
        QCOMPARE(w.random.asked.last(), qMakePair(qint64(0), qint64(29)));
        QCOMPARE(w.realtime.retryAt(), std::optional<QDateTime>(w.clock.now().addSecs(30 * 60 + 29)));
    }

    // The client gave up (a terminal close): 30 minutes, then everything from the parameters on.
    void finalDisconnectRetriesAfter30Minutes()
    {
        HandlerWorld w;
        w.pairAndConnect();
        LogCapture log;
        w.sockets.last()->serverCloses(3500, QStringLiteral("invalid token"));
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: disconnected (3500 invalid token)")));
        QVERIFY(!w.realtime.client());
        QCOMPARE(w.realtime.retryAt(), std::optional<QDateTime>(w.clock.now().addSecs(1800)));
        w.clock.advance(30min - 1s);
        QCOMPARE(w.requestsTo(kRtToken), 1);
        QCOMPARE(w.sockets.count(), 1);
        w.clock.advance(1s);
        QCOMPARE(w.requestsTo(kRtToken), 2);
        QCOMPARE(w.sockets.count(), 2);
    }

    // A reconnectable loss is the client's to handle: a line, and no retry of our own.
    void reconnectableLossStaysWithTheClient()
    {
        HandlerWorld w;
        w.pairAndConnect();
        LogCapture log;
        w.sockets.last()->serverCloses(3001, QStringLiteral("shutdown"));
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: disconnected (3001 shutdown)")));
        QVERIFY(w.realtime.client());
        // Two timers for one loss could open two connections. Here the client reconnects after its
        // own 1 s with the token it has, so the parameters are not asked for again.
        QVERIFY(!w.realtime.retryAt());
        w.clock.advance(1s);
        QCOMPARE(w.sockets.count(), 2);
        QCOMPARE(w.requestsTo(kRtToken), 1);
    }

    // A server-side unsubscribe: the connection is built again after 1, 2, 4 … minutes (within an
    // hour of the last), and the screen refreshes once subscribed again.
    void serverUnsubscribeRebuildsLater()
    {
        HandlerWorld w;
        // Neither this reply nor the ones in the loop name a ping interval, so the long silences
        // between the steps do not trip the client's watchdog.
        w.pairAndConnect({{"client", "c1"}});
        for (int minutes : {1, 2, 4}) {
            LogCapture log;
            w.sockets.last()->serverSends(unsubscribePush(kChannel, 2000, "server unsubscribe"));
            QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: unsubscribed (2000 server unsubscribe)")));
            const int sockets = w.sockets.count();
            w.clock.advance(std::chrono::minutes(minutes) - 1s);
            QCOMPARE(w.sockets.count(), sockets);
            w.clock.advance(1s);
            QCOMPARE(w.sockets.count(), sockets + 1);
            // Opening the new socket is not enough for a refresh; it comes only with the subscribe
            // reply in the handshake below.
            QVERIFY(w.commands.isEmpty());
            w.handshake({{"client", "c2"}});
            QCOMPARE(w.commands, QStringList{"refresh"});
            QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: \"refresh\" (resubscribe)")));
            w.commands.clear();
            w.clock.advance(5s); // past the refresh suppression
        }
        // More than an hour later the ladder starts again at 1 minute.
        w.clock.advance(61min);
        w.sockets.last()->serverSends(unsubscribePush(kChannel, 2000, "server unsubscribe"));
        // The last wait was 4 minutes, so a ladder that went on would now wait 8. A socket after
        // one minute shows the fresh start.
        const int sockets = w.sockets.count();
        w.clock.advance(1min);
        QCOMPARE(w.sockets.count(), sockets + 1);
    }

    // After a reconnect the recovery decides: recovered → nothing, not recovered → the screen
    // catches up with "refresh" (reason "reconnect").
    void recoveryFailureRefreshes_data()
    {
        QTest::addColumn<bool>("recovered");
        QTest::newRow("recovered") << true;
        QTest::newRow("not recovered") << false;
    }
    void recoveryFailureRefreshes()
    {
        QFETCH(bool, recovered);
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        w.sockets.last()->serverCloses(3001, QStringLiteral("shutdown"));
        w.clock.advance(1s);
        LogCapture log;
        // was_recovering marks this as the answer to a recovery. The first subscription reports
        // recovered=false too, but it was not recovering and brings no refresh, as the empty list
        // in the recovered row shows.
        w.handshake({{"client", "c2"}}, {{"recoverable", true}, {"epoch", "E1"}, {"offset", 9}, {"was_recovering", true},
                                        {"recovered", recovered}});
        QCOMPARE(w.commands, recovered ? QStringList{} : QStringList{"refresh"});
        QCOMPARE(log.lines.contains(QStringLiteral("⚡ Realtime: \"refresh\" (reconnect)")), !recovered);
    }

    // The limit lies between 119.5 and 150 s and works in both directions, so a command stamped by
    // a clock that is ahead is dropped as well. refresh is exempt, also when written in capitals.
    void staleCommands_data()
    {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<double>("ageSeconds");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("150 s old") << "restartapp:5" << 150.0 << false;
        QTest::newRow("150 s ahead") << "restartapp:5" << -150.0 << false;
        QTest::newRow("119.5 s old") << "restartapp:5" << 119.5 << true;
        QTest::newRow("refresh 150 s old") << "refresh" << 150.0 << true;
        QTest::newRow("REFRESH 150 s ahead") << "REFRESH" << -150.0 << true;
    }
    void staleCommands()
    {
        QFETCH(QString, cmd);
        QFETCH(double, ageSeconds);
        QFETCH(bool, delivered);
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        LogCapture log;
        // ts is now minus the age, so a negative age puts the stamp in the future: -150 gives now
        // + 150 s. A delivered command keeps its spelling, REFRESH included.
        w.publish({{"cmd", cmd.toStdString()}, {"ts", w.nowSeconds() - ageSeconds}});
        QCOMPARE(w.commands, delivered ? QStringList{cmd} : QStringList{});
        if (!delivered) {
            QCOMPARE(log.lines, QStringList{QStringLiteral("⚡ Realtime: purana command \"restartapp:5\" (%1 s) — chhor diya")
                                                .arg(qRound(ageSeconds))});
            QCOMPARE(w.realtime.realtimeStatus(),
                     QStringLiteral("old cmd \"restartapp:5\" dropped (%1 s — ghari?) (09:00:00)").arg(ageSeconds));
        }
    }

    // A command without a time stamp, or whose "why" is given, is delivered with its reason logged.
    void deliveryLogsTheReason()
    {
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        LogCapture log;
        w.publish({{"cmd", "sendlog"}, {"why", "support ticket"}});
        QCOMPARE(w.commands, QStringList{"sendlog"});
        QCOMPARE(log.lines, (QStringList{"⚡ Realtime: \"sendlog\" (support ticket)", "Message for this receiver: sendlog"}));
        QCOMPARE(w.realtime.realtimeStatus(), QStringLiteral("last cmd \"sendlog\" (09:00:00)"));
    }

    // The window is 3 s, and a gap of exactly 3 s is already outside it. A second refresh after
    // the clock was set back 2 s also counts as too soon. runs covers both refreshes, so 1 means
    // the second was held back.
    void refreshSuppression_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("runs");
        QTest::newRow("same moment") << 0 << 1;
        QTest::newRow("2.999 s") << 2999 << 1;
        QTest::newRow("3 s") << 3000 << 2;
        QTest::newRow("clock set back 2 s") << -2000 << 1;
    }
    void refreshSuppression()
    {
        QFETCH(int, gapMs);
        QFETCH(int, runs);
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        w.publish({{"cmd", "refresh"}});
        if (gapMs >= 0)
            w.clock.advance(std::chrono::milliseconds(gapMs));
        else
            w.clock.setWallClock(w.clock.now().addMSecs(gapMs));
        LogCapture log;
        w.publish({{"cmd", "refresh"}});
        QCOMPARE(w.commands.size(), runs);
        QCOMPARE(log.lines.contains(QStringLiteral("🔁 refresh abhi abhi hua — dobara nahi")), runs == 1);
    }

    // "delay" 60 over 100 screens: each waits its own draw of 0 to 60,000 ms (whole
    // milliseconds), and the draws spread evenly over the minute.
    void delaySpreadsUniformly()
    {
        QList<qint64> waits;
        for (int screen = 0; screen < 100; ++screen) {
            HandlerWorld w;
            // The fixed seeds, 1000 to 1099, make the draws the same on each run of a build, so
            // the spread checked below does not vary by chance.
            w.random.pick = TestRandom::Pick::Seeded;
            w.random.engine.seed(1000 + screen);
            // With a ping interval of 25 the watchdog would end the silent connection after 35 s,
            // in the middle of the longer waits; this reply therefore names none.
            w.pairAndConnect({{"client", "c1"}});
            w.random.asked.clear();
            w.random.given.clear();
            // The delay of 60.7 is cut to 60 whole seconds and then becomes 60000 ms, as the asked
            // range shows.
            w.publish({{"cmd", "restartapp:5"}, {"delay", 60.7}});
            QCOMPARE(w.random.asked, (QList<QPair<qint64, qint64>>{{0, 60000}}));
            const qint64 wait = w.random.given.first();
            // A draw of 0 delivers at once: there is no millisecond before it to look at, and wait
            // - 1 would be negative.
            if (wait > 0) {
                w.clock.advance(std::chrono::milliseconds(wait - 1));
                QVERIFY(w.commands.isEmpty());
            }
            w.clock.advance(std::chrono::milliseconds(wait > 0 ? 1 : 0));
            QCOMPARE(w.commands, QStringList{"restartapp:5"});
            waits << wait;
        }
        QList<int> perTenSeconds(6, 0);
        for (qint64 wait : waits) {
            QVERIFY(wait >= 0 && wait <= 60000);
            // A wait of 60000 divided by 10000 gives 6, one past the end of the six buckets, so
            // min puts it in the last one, together with 50000 to 59999.
            ++perTenSeconds[std::min<int>(int(wait / 10000), 5)];
        }
        QStringList buckets;
        for (int count : perTenSeconds)
            buckets << QString::number(count);
        // An even spread puts 100 / 6, about 17, in each bucket. The bounds of 5 and 30 leave room
        // for random variation, while draws bunched at one end would fall outside them.
        for (int count : perTenSeconds)
            QVERIFY2(count >= 5 && count <= 30, qPrintable(buckets.join(QLatin1Char(','))));
    }

    void noDelay_data()
    {
        QTest::addColumn<double>("delay");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -5.0;
    }
    void noDelay()
    {
        QFETCH(double, delay);
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        w.publish({{"cmd", "sendlog"}, {"delay", delay}});
        QCOMPARE(w.commands, QStringList{"sendlog"});
    }

    // Publications that are not commands cost one line; the channel goes on.
    void badCommands_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("cmd a number") << QByteArray(R"({"cmd":5})");
        QTest::newRow("cmd empty") << QByteArray(R"({"cmd":""})");
        QTest::newRow("no cmd") << QByteArray(R"({"why":"x"})");
        QTest::newRow("a text") << QByteArray(R"("refresh")");
        QTest::newRow("a list") << QByteArray(R"(["refresh"])");
    }
    void badCommands()
    {
        QFETCH(QByteArray, data);
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        {
            LogCapture log;
            w.publish(Json::parse(data.toStdString()));
            QCOMPARE(log.lines.size(), 1);
        }
        QVERIFY(w.commands.isEmpty());
        w.publish({{"cmd", "sendlog"}});
        QCOMPARE(w.commands, QStringList{"sendlog"});
    }

    // "tvtoken" renews the device token and goes no further.
    void tvtokenRenewsTheDeviceToken_data()
    {
        QTest::addColumn<QString>("cmd");
        QTest::newRow("tvtoken") << "tvtoken";
        QTest::newRow("TVTOKEN with spaces") << " TVTOKEN ";
    }
    void tvtokenRenewsTheDeviceToken()
    {
        QFETCH(QString, cmd);
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        QCOMPARE(w.requestsTo(kTvToken), 1);
        w.publish({{"cmd", cmd.toStdString()}});
        w.settle();
        QCOMPARE(w.requestsTo(kTvToken), 2);
        QVERIFY(w.commands.isEmpty());
    }

    // "tv" says the server does not know the device's token: renewed without waiting.
    void parametersAskForANewDeviceToken_data()
    {
        // tokenRequests includes the one made for pairing, so 2 means a renewal. The socket is
        // opened in all three rows: the renewal does not hold up the connection.
        QTest::addColumn<QString>("tv");
        QTest::addColumn<int>("tokenRequests");
        QTest::newRow("none") << "none" << 2;
        QTest::newRow("bad") << "bad" << 2;
        QTest::newRow("ok") << "ok" << 1;
    }
    void parametersAskForANewDeviceToken()
    {
        QFETCH(QString, tv);
        QFETCH(int, tokenRequests);
        HandlerWorld w;
        w.transport.answer(kRtToken, 200, rtReply(true, tv.toUtf8().constData()));
        w.socket.setPairingId(kCode);
        w.settle();
        QCOMPARE(w.requestsTo(kTvToken), tokenRequests);
        QCOMPARE(w.sockets.count(), 1);
    }

    // The screen that registered last takes the commands; an old screen's clearing leaves it.
    void commandHandlerBelongsToTheLatestScreen()
    {
        HandlerWorld w;
        QStringList second;
        // The two ints serve just as owners: their addresses identify the screens and their values
        // are not used. The world's constructor has already registered itself, so oldScreen
        // replaces that handler first.
        int oldScreen = 0;
        int newScreen = 0;
        w.socket.setCommandHandler(&oldScreen, [&w](const QString& cmd) { w.commands << cmd; });
        w.socket.setCommandHandler(&newScreen, [&second](const QString& cmd) { second << cmd; });
        // Clearing works only for the current owner, so a screen torn down after its successor
        // registered cannot remove the successor's handler.
        w.socket.clearCommandHandler(&oldScreen);
        w.socket.dispatch(QStringLiteral("sendlog"));
        QCOMPARE(second, QStringList{"sendlog"});
        QVERIFY(w.commands.isEmpty());
        w.socket.clearCommandHandler(&newScreen);
        w.socket.dispatch(QStringLiteral("poplive"));
        QCOMPARE(second, QStringList{"sendlog"});
    }

    void handlerErrorsAreLogged()
    {
        HandlerWorld w;
        int screen = 0;
        // An exception leaving dispatch would reach this test and fail it, so dispatch has to
        // catch it and log its what() text.
        w.socket.setCommandHandler(&screen, [](const QString&) { throw std::runtime_error("boom"); });
        LogCapture log;
        w.socket.dispatch(QStringLiteral("sendlog"));
        QVERIFY(log.lines.contains(QStringLiteral("Command handler error: boom")));
    }

    // The connection's token is renewed through "rt_token.php" before it expires; an unusable
    // answer stops the client, a failing request backs off.
    void tokenRefreshThroughTheParameters()
    {
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}, {"expires", true}, {"ttl", 600}});
        w.transport.answer(kRtToken, 200,
                           "{\"ok\":true,\"token\":\"RT2\",\"url\":\"wss://rt.example.test/connection/websocket\",\"channel\":\"tv:482913\",\"push\":true}");
        w.clock.advance(600s);
        QCOMPARE(w.requestsTo(kRtToken), 2);
        const Json refresh = lastCommand(w.sockets.lastRecord(), "refresh");
        QCOMPARE(jsonText(refresh["refresh"]["token"]), QStringLiteral("\"RT2\""));
        w.sockets.last()->serverSends(replyTo(refresh, "refresh", {{"expires", true}, {"ttl", 600}}));
        // A failing request: a line, the back-off, and no request while it lasts.
        w.transport.answer(kRtToken, 500);
        LogCapture log;
        w.clock.advance(600s);
        QCOMPARE(w.requestsTo(kRtToken), 3);
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: token refresh nahi hua (rt_token HTTP 500) — 2 min baad")));
        // 100 s lie within the 2 min back-off. The client meanwhile asks its token source again at
        // its own pace of 5 to 10 s, and is answered with the rt_token backoff error without a
        // request going out.
        w.clock.advance(100s);
        QCOMPARE(w.requestsTo(kRtToken), 3);
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime error: rt_token backoff")));
        // An answer that is not usable: unauthorized, the client gives up, 30 minutes.
        w.transport.answer(kRtToken, 200, R"({"ok":false})");
        // This makes 130 s since the failure. The back-off ends at 120 s, so the client's next ask
        // does reach the server and meets the unusable answer.
        w.clock.advance(30s);
        QCOMPARE(w.requestsTo(kRtToken), 4);
        QVERIFY(!w.realtime.client());
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: disconnected (1 unauthorized)")));
        // The back-off ended within the last 10 s; the retry lies 30 minutes after that.
        QVERIFY(w.realtime.retryAt());
        // The 30 minutes count from that answer, which came between 120 and 130 s after the
        // failure, so up to 10 s of the 1800 may already be gone.
        const qint64 toRetry = w.clock.now().secsTo(*w.realtime.retryAt());
        QVERIFY2(toRetry >= 1790 && toRetry <= 1800, qPrintable(QString::number(toRetry)));
    }

    // A token refresh of a stopped client answers late: the new connection keeps its own state.
    void lateTokenRefreshOfAnOldClient()
    {
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}, {"expires", true}, {"ttl", 60}});
        // The slow answer says push=false. If it were taken for the new connection, live() would
        // be false at the end. The answer for the new code has push=true and comes at once, well
        // before this one.
        w.transport.once(kRtToken, FakeHttpTransport::reply(200, rtReply(false), {}, 5s));
        w.clock.advance(60s); // the refresh asks, the answer takes 5 s
        QCOMPARE(w.requestsTo(kRtToken), 2);
        w.socket.setPairingId(QStringLiteral("777111"));
        w.settle();
        QCOMPARE(w.sockets.count(), 2);
        w.handshake({{"client", "c2"}});
        QVERIFY(w.realtime.live());
        w.clock.advance(5s);
        QVERIFY(w.realtime.live());
    }

    // A new code while the old one's parameters are on their way: only the new code connects.
    void lateAnswersOfAnOldCodeAreDropped()
    {
        HandlerWorld w;
        // The one-time answer goes to the first code and takes 5 s; the next request gets the
        // standing answer at once. The code changes at 1 s, and the 10 s after that carry the
        // clock past the late answer, which must open no socket.
        w.transport.once(kRtToken, FakeHttpTransport::reply(200, rtReply(), {}, 5s));
        w.transport.answer(kRtToken, 200,
                           "{\"ok\":true,\"token\":\"RT9\",\"url\":\"wss://rt9.example.test/c\",\"channel\":\"tv:777111\",\"push\":true}");
        w.socket.setPairingId(kCode);
        w.settle();
        w.clock.advance(1s);
        w.socket.setPairingId(QStringLiteral("777111"));
        w.clock.advance(10s);
        QCOMPARE(w.sockets.count(), 1);
        QCOMPARE(w.sockets.lastRecord().url, QUrl(QStringLiteral("wss://rt9.example.test/c")));
        QCOMPARE(w.realtime.connectionCode(), QStringLiteral("777111"));
    }

    // The same code again starts over only when there is neither a client nor a retry pending.
    void connectAgainWithTheSameCode()
    {
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        // A client is there, so this call changes nothing. After stop there is neither a client
        // nor a retry, and the same call runs the chain from the parameters on.
        w.socket.connect();
        w.settle();
        QCOMPARE(w.requestsTo(kRtToken), 1);
        QCOMPARE(w.sockets.count(), 1);
        w.realtime.stop();
        w.socket.connect();
        w.settle();
        QCOMPARE(w.requestsTo(kRtToken), 2);
        QCOMPARE(w.sockets.count(), 2);
    }

    // Events of a client that was stopped do nothing.
    void oldClientEventsAreIgnored()
    {
        HandlerWorld w;
        w.pairAndConnect({{"client", "c1"}});
        // stop may destroy the client together with its socket, and a QPointer turns null when
        // that happens. If the socket is gone nothing can arrive, and the checks below hold just
        // the same.
        QPointer<FakeRealtimeSocket> old = w.sockets.last();
        w.realtime.stop();
        LogCapture log;
        if (old)
            old->serverSends(publication(kChannel, {{"cmd", "sendlog"}}, 50));
        QVERIFY(w.commands.isEmpty());
        QVERIFY(log.lines.isEmpty());
        QVERIFY(!w.realtime.live());
    }

    // The connection token goes in clear only where the application server is reached in clear too.
    void connectionAddresses_data()
    {
        // ws passes only when the application server itself is plain http on the same host; the
        // port may differ, as one row shows. An https server or another host leads to a refusal,
        // and the file and https rows are refused for their scheme.
        QTest::addColumn<QString>("appServer");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("wss") << "https://app.example.test" << "wss://rt.example.test/c" << "";
        QTest::newRow("ws beside an https server") << "https://app.example.test" << "ws://rt.example.test/c"
                                                   << "ws:// would carry the token in clear";
        QTest::newRow("ws to the http server's host") << "http://127.0.0.1:8080" << "ws://127.0.0.1:8081/c" << "";
        QTest::newRow("ws to another host of an http server") << "http://127.0.0.1:8080" << "ws://10.0.0.9/c"
                                                              << "ws:// would carry the token in clear";
        QTest::newRow("a file") << "https://app.example.test" << "file:///etc/passwd" << "not a WebSocket address";
        QTest::newRow("https") << "https://app.example.test" << "https://rt.example.test/c" << "not a WebSocket address";
    }
    void connectionAddresses()
    {
        QFETCH(QString, appServer);
        QFETCH(QString, url);
        QFETCH(QString, refusal);
        HandlerWorld w;
        // The settings change after the services were built, so these have to read the address at
        // the time of use rather than at construction. The change must come before pairing, which
        // asks for the parameters.
        w.settings.appServerBase = appServer;
        const Json reply = {{"ok", true}, {"token", "RT1"}, {"url", url.toStdString()}, {"channel", "c"}, {"push", true}};
        w.transport.answer(kRtToken, 200, QByteArray::fromStdString(reply.dump()));
        LogCapture log;
        w.socket.setPairingId(kCode);
        w.settle();
        if (refusal.isEmpty()) {
            QCOMPARE(w.sockets.count(), 1);
            QCOMPARE(w.sockets.lastRecord().url, QUrl(url));
            return;
        }
        QCOMPARE(w.sockets.count(), 0);
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Realtime: connect nahi hua (") + refusal + QStringLiteral(")")));
        QCOMPARE(w.realtime.realtimeStatus(), QStringLiteral("connect failed: ") + refusal + QStringLiteral(" (09:00:00)"));
        // A refused address waits as long as a final close does, 1800 s, and does not take the
        // short ladder of failed requests.
        QCOMPARE(w.realtime.retryAt(), std::optional<QDateTime>(w.clock.now().addSecs(1800)));
    }
};

QTEST_GUILESS_MAIN(TestRealtimeHandler)
#include "tst_realtime_handler.moc"
