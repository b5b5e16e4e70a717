// Who may act as a screen: the pairing door, answers to requests without the screen's device
// token, and the limit on refused requests per client. "Strangers" send from other loopback
// addresses (127.0.0.2, …), which the service counts as other clients.

#include "device_auth.h"
#include "player_endpoints.h"
#include "service_fixture.h"
#include "store.h"

#include <QTest>

using namespace qbtest;
using qb::service::DeviceAccess;
using qb::service::PlayerEndpoints;

namespace {

const QHostAddress kStranger(QStringLiteral("127.0.0.2"));
const QByteArray kFormType = "application/x-www-form-urlencoded";
// The address of the screens that the stranger (the test's own client) does not share.
const QString kDeviceElsewhere = QStringLiteral("192.0.2.7");
// A health summary as players send it along ({"v":"9.9.9"}, URL-safe Base64).
const QByteArray kHealth = QByteArray(R"({"v":"9.9.9"})").toBase64(QByteArray::Base64UrlEncoding);

QByteArray tokenOf(const Reply& reply) {
    if (reply.status != 200 || !reply.json().is_object() || !reply.json().value("ok", false))
        return {};
    return QByteArray::fromStdString(reply.json().value("token", std::string()));
}

QList<QPair<QByteArray, QByteArray>> withToken(const QByteArray& token) {
    return {{"X-TV-Token", token}};
}

} // namespace

class TestDeviceAccess : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
        m_fixture->putPlaylist(QStringLiteral("main"), ServiceFixture::playlistReply(QStringLiteral("main")));
    }
    void cleanup() { m_fixture.reset(); }

    // A screen paired on the dashboard: someone else who knows its code gets no token, reads
    // nothing and reports nothing in its name, and the device keeps working. The device itself,
    // having lost its token, gets one new token, once; the one it held works until then.
    void pairingLetsInOnlyTheScreensDevice() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode(); // the device, at 127.0.0.1
        const QByteArray held = tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}));
        QVERIFY(!held.isEmpty());
        f.pair(code, QStringLiteral("main"));
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;

        const QByteArray form = "code=" + code.toLatin1();
        const Reply stolen = f.from(kStranger, "POST", QStringLiteral("/tv_token.php"), form, {{"Content-Type", kFormType}});
        QCOMPARE(stolen.status, 403);
        QVERIFY(tokenOf(stolen).isEmpty());
        QCOMPARE(f.from(kStranger, "GET", slider).status, 401);
        QCOMPARE(f.from(kStranger, "GET", QStringLiteral("/status.php?code=") + code).status, 401);
        const Reply realtime = f.from(kStranger, "GET", QStringLiteral("/rt_token.php?code=") + code);
        QCOMPARE(realtime.status, 200);
        QCOMPARE(realtime.json()["token"].get<std::string>(), std::string(PlayerEndpoints::kRefusedRealtimeToken));
        QCOMPARE(f.from(kStranger, "POST", QStringLiteral("/tv_log.php?code=") + code, "log=forged",
                        {{"Content-Type", kFormType}})
                     .status,
                 401);
        const QByteArray count = "[{\"uniqueid\":\"" + code.toLatin1() + "\",\"record_id\":\"forged\"}]";
        QCOMPARE(f.from(kStranger, "POST", QStringLiteral("/counter.php"), count, {{"Content-Type", "application/json"}})
                     .status,
                 401);
        QVERIFY(f.screen(code)["logs"].empty());
        QVERIFY(f.screen(code)["counter"].empty());
        QCOMPARE(f.get(slider, withToken(held)).status, 200);

        // The device lost its token (it asks without one, from where it is).
        const QByteArray renewed =
            tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}));
        QVERIFY(!renewed.isEmpty());
        QCOMPARE(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}).status, 403);
        QCOMPARE(f.from(kStranger, "POST", QStringLiteral("/tv_token.php"), form, {{"Content-Type", kFormType}}).status,
                 403);
        QCOMPARE(f.get(slider, withToken(held)).status, 200);
        QCOMPARE(f.get(slider, withToken(renewed)).status, 200);
        QCOMPARE(f.get(slider, withToken(held)).status, 401);
        QCOMPARE(f.get(slider, withToken(renewed)).status, 200);
    }

    // A token issued to someone else (a neighbour behind the screen's own address, after a
    // pairing) does not shut the device out: the device's token works until the other one is used.
    void aTokenIssuedToAnotherLocksNobodyOutUntilUsed() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        const QByteArray held = tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}));
        f.pair(code, QStringLiteral("main"));
        const QByteArray other = tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}));
        QVERIFY(!other.isEmpty());
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.get(slider, withToken(held)).status, 200);
        // Its own renewal (with the token it holds) replaces the unused one.
        const QByteArray renewed = tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}},
                                                      withToken(held)));
        QVERIFY(!renewed.isEmpty());
        QCOMPARE(f.get(slider, withToken(other)).status, 401);
        QCOMPARE(f.get(slider, withToken(renewed)).status, 200);
        QCOMPARE(f.get(slider, withToken(held)).status, 401);
    }

    // The device is where it last used its token: a screen that moved to another address and then
    // lost its token is let in there after a pairing, no longer at the address that asked for the code.
    void theDeviceIsWhereItLastUsedItsToken() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        const QByteArray held = tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}));
        const QHostAddress moved(QStringLiteral("127.0.0.3"));
        QCOMPARE(f.from(moved, "GET", QStringLiteral("/function_slider.php?code=") + code, {}, withToken(held)).status,
                 200);
        f.pair(code, QStringLiteral("main"));
        const QByteArray form = "code=" + code.toLatin1();
        QCOMPARE(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}).status, 403);
        const Reply there = f.from(moved, "POST", QStringLiteral("/tv_token.php"), form, {{"Content-Type", kFormType}});
        QCOMPARE(there.status, 200);
        QVERIFY(!tokenOf(there).isEmpty());
    }

    // Without the screen's token (none, or a forged one), a known code is answered exactly like an
    // unknown one on every endpoint that takes a code, whatever the screen's state: fresh, paired
    // with a token, or paired again. The code itself, where an answer repeats it, is left out.
    void answersWithoutTheTokenDoNotTellCodesApart_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        const auto row = [](const char* name, const char* method, const char* target, const char* body = "",
                            const char* type = "application/x-www-form-urlencoded") {
            QTest::newRow(name) << QByteArray(method) << QString::fromLatin1(target) << QByteArray(body)
                                << QByteArray(type);
        };
        row("playlist", "GET", "/function_slider.php?code=%1");
        row("timed playlist", "GET", "/function_slider.php?code=%1&date=20270105&hour=10&min=00");
        row("status", "GET", "/status.php?code=%1&date=20270105&hour=10&min=00&tz=%2B01%3A00");
        row("status plan", "GET", "/status.php?code=%1&date=20270105&hour=10&min=00&tz=%2B01%3A00&windows=1");
        row("device token", "POST", "/tv_token.php", "code=%1");
        row("real-time token", "GET", "/rt_token.php?code=%1");
        row("menu", "GET", "/menu.php?code=%1");
        row("log", "POST", "/tv_log.php?code=%1", "log=x&v=1&p=linux");
        row("health", "GET", "/tv_health.php?code=%1");
        row("screen power", "GET", "/screen_power.php?code=%1&on=1&r=cec&at=2027-01-05+07%3A03%3A09&p=linux");
        row("location", "POST", "/getgeo.php", "latitude=1&longitude=2&pairingCode=%1&source=ip");
        row("update status", "POST", "/update_status.php?code=%1", R"({"status":"ok"})", "application/json");
        row("play counts", "POST", "/counter.php", R"([{"uniqueid":"%1","record_id":"1"}])", "application/json");
        row("play counts at a slide's address", "POST", "/counter/ads",
            R"({"uniqueid":"%1","record_id":"1"})", "application/json");
    }
    void answersWithoutTheTokenDoNotTellCodesApart() {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        ServiceFixture& f = *m_fixture;
        qb::service::Store& store = f.service().store();
        const QString fresh = store.issueCode(QStringLiteral("hw-fresh"), kDeviceElsewhere);
        const QString tokened = store.issueCode(QStringLiteral("hw-tokened"), kDeviceElsewhere);
        store.issueDeviceToken(tokened);
        store.pair(tokened, QStringLiteral("main"));
        const QString repaired = store.issueCode(QStringLiteral("hw-repaired"), kDeviceElsewhere);
        store.issueDeviceToken(repaired);
        store.pair(repaired, QStringLiteral("main"));
        store.pair(repaired, QStringLiteral("main"));
        QString unknown = QStringLiteral("777777");
        while (store.exists(unknown))
            unknown = QString::number(unknown.toInt() + 1);

        const auto answer = [&](const QString& code, const QByteArray& presented) {
            QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", contentType}, {"X-TV-Health", kHealth}};
            if (!presented.isEmpty())
                headers.append({"X-TV-Token", presented});
            const QString path = target.contains(QLatin1String("%1")) ? target.arg(code) : target;
            const Reply reply = f.request(method, path, QByteArray(body).replace("%1", code.toLatin1()), headers);
            return QByteArray::number(reply.status) + ' ' + reply.header("content-type") + ' ' +
                   reply.header("retry-after") + '\n' + QByteArray(reply.body).replace(code.toLatin1(), "CODE");
        };
        for (const QByteArray& presented : {QByteArray(), QByteArray("forged-token-0123456789")}) {
            const QByteArray expected = answer(unknown, presented);
            QVERIFY2(!expected.startsWith("2") || method == "GET", expected.constData());
            for (const QString& code : {fresh, tokened, repaired})
                QCOMPARE(answer(code, presented), expected);
        }
        // Nothing was kept for any of them.
        for (const QString& code : {fresh, tokened, repaired}) {
            const Json view = f.screen(code);
            for (const char* section : {"logs", "health", "power", "locations", "updates", "counter"})
                QVERIFY2(view[section].empty(), section);
            QCOMPARE(view["token"]["successor_waiting"].get<bool>(), false);
        }
    }

    // Guessing codes from one address meets 429 with Retry-After after a burst, on every endpoint
    // that takes a code together; the screens at that same address are served all along, with
    // their tokens and, for a fresh one, without; after the refill period one guess goes through.
    void guessesMeetTheLimitWhileScreensAreServed() {
        ServiceFixture& f = *m_fixture;
        const QString paired = f.newCode();
        const QByteArray token =
            tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), paired}}));
        QVERIFY(!token.isEmpty());
        f.pair(paired, QStringLiteral("main"));
        const QString fresh = f.newCode();

        const QStringList guesses{QStringLiteral("/function_slider.php?code=%1"), QStringLiteral("/status.php?code=%1"),
                                  QStringLiteral("/rt_token.php?code=%1"), QStringLiteral("/menu.php?code=%1"),
                                  QStringLiteral("/tv_health.php?code=%1")};
        int limited = 0;
        int answered = 0;
        QByteArray retryAfter;
        for (int i = 0; i < 300; ++i) {
            const QString code = QString::number(100000 + i * 7);
            const Reply reply = i % 6 == 5
                                    ? f.postJson(QStringLiteral("/counter.php"),
                                                 Json::array({Json{{"uniqueid", code.toStdString()}}}))
                                    : f.get(guesses[i % 6 % guesses.size()].arg(code));
            if (reply.status == 429) {
                ++limited;
                retryAfter = reply.header("retry-after");
            } else {
                ++answered;
            }
            if (i % 50 == 0) { // the screens behind the same address go on as ever
                QCOMPARE(f.get(QStringLiteral("/function_slider.php?code=") + paired, withToken(token)).status, 200);
                QCOMPARE(f.get(QStringLiteral("/status.php?code=") + paired, withToken(token)).status, 200);
                QCOMPARE(f.get(QStringLiteral("/function_slider.php?code=") + fresh).body, QByteArray("wait"));
            }
        }
        QVERIFY2(answered <= DeviceAccess::kGuessBurst + 1, qPrintable(QString::number(answered)));
        QVERIFY(limited >= 300 - DeviceAccess::kGuessBurst - 1);
        QVERIFY2(retryAfter.toInt() >= 1 && retryAfter.toInt() <= DeviceAccess::kGuessRefillMs / 1000,
                 retryAfter.constData());
        const Json realtime = f.get(QStringLiteral("/rt_token.php?code=") + paired, withToken(token)).json();
        QCOMPARE(realtime["tv"].get<std::string>(), std::string("ok"));
        QVERIFY(realtime["token"].get<std::string>() != PlayerEndpoints::kRefusedRealtimeToken);
        QVERIFY(f.get(QStringLiteral("/menu.php?code=") + paired, withToken(token)).json()["paired"].get<bool>());
        // Another client is not limited by this one.
        QCOMPARE(f.from(kStranger, "GET", QStringLiteral("/status.php?code=123456")).status, 401);

        f.service().clock().setOffsetSeconds(DeviceAccess::kGuessRefillMs / 1000);
        QCOMPARE(f.get(QStringLiteral("/status.php?code=123456")).status, 401);
        QCOMPARE(f.get(QStringLiteral("/status.php?code=123456")).status, 429);
    }

    // A player never meets the limit, whatever it polls: its requests carry its token, and a fresh
    // device's requests before it has one come from where it asked for its code.
    void playersNeverMeetTheLimit() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        // Several times the burst, back to back.
        for (int i = 0; i < 3 * DeviceAccess::kGuessBurst; ++i)
            QCOMPARE(f.get(QStringLiteral("/function_slider.php?code=") + code).body, QByteArray("wait"));
        const QByteArray token = tokenOf(f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}));
        f.pair(code, QStringLiteral("main"));
        const QStringList polls{QStringLiteral("/function_slider.php?code=%1"), QStringLiteral("/status.php?code=%1"),
                                QStringLiteral("/status.php?code=%1&windows=1"), QStringLiteral("/rt_token.php?code=%1"),
                                QStringLiteral("/menu.php?code=%1"), QStringLiteral("/tv_health.php?code=%1")};
        for (int i = 0; i < 4 * DeviceAccess::kGuessBurst; ++i)
            QCOMPARE(f.get(polls[i % polls.size()].arg(code), withToken(token)).status, 200);
    }

private:
    std::unique_ptr<ServiceFixture> m_fixture;
};

QTEST_GUILESS_MAIN(TestDeviceAccess)
#include "tst_device_access.moc"
