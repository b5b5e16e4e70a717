/*
 * Runs TvAuth against a scripted server to show where the token for a code comes from and when it
 * is sent. A token can come from the protected store, from the preferences, or from a request to
 * the token path, and it then sits in HttpAccess, which adds it to playlist requests as
 * X-TV-Token. ensure leaves a token that is in place for the same code alone, while renew drops it
 * first and asks again. Answers arrive as the tests advance the virtual clock, which lets them
 * overlap requests in a fixed order.
 */
#include "core/memory_prefs.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/tv_auth.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace std::chrono_literals;
using qbtest::FakeHttpTransport;

namespace {
// The fake transport is scripted and searched by path, so both constants must match the paths that
// Endpoints builds.
const QString kTokenPath = QStringLiteral("/tv_token.php");
const QString kPlaylistPath = QStringLiteral("/function_slider.php");

DeploymentSettings testSettings()
{
    DeploymentSettings s;
    s.appServerBase = QStringLiteral("https://app.example.test");
    s.statusServerBase = QStringLiteral("https://status.example.test");
    s.serviceDomain = QStringLiteral("example.test");
    return s;
}

// The URL is taken by value so that the coroutine keeps its own copy while it waits. http is only
// a reference and must outlive the task.
QCoro::Task<HttpResponse> fetch(HttpAccess& http, QUrl url)
{
    co_return co_await http.httpGet(url);
}
} // namespace

// The token service with a scripted server behind it.
struct AuthWorld {
    // The order of the members matters: settings is filled before endpoints and http are built
    // from it, and auth comes last because it is handed http, secrets, prefs and endpoints.
    VirtualClock clock;
    FakeHttpTransport transport{clock};
    qbtest::FakeConnectivity connectivity;
    DeploymentSettings settings = testSettings();
    Endpoints endpoints{settings};
    HttpAccess http{clock, transport, settings, connectivity};
    MemorySecretStore secrets;
    MemoryPrefs prefs;
    TvAuth auth{http, secrets, prefs, endpoints};

    // The X-TV-Token a playlist request sends now, or std::nullopt.
    std::optional<QByteArray> tokenHeaderNow()
    {
        // This sends a real playlist request and moves the clock by 1 ms, which also counts
        // towards any delayed token answer. Requests of earlier calls stay recorded, so the last
        // one is read.
        transport.answer(kPlaylistPath, 200, "wait");
        qbtest::TaskProbe<HttpResponse> probe(fetch(http, endpoints.functionSlider(QStringLiteral("1234"))));
        clock.advance(1ms);
        return transport.requestsTo(kPlaylistPath).last().request.header("X-TV-Token");
    }
    // Returns the raw bodies in the order sent, such as "code=1234", so one comparison checks the
    // number of token requests as well as their codes.
    QList<QString> tokenRequestCodes() const
    {
        QList<QString> codes;
        for (const auto& r : transport.requestsTo(kTokenPath))
            codes << QString::fromUtf8(r.request.body);
        return codes;
    }
};

class TstTvAuth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void concurrentEnsureSendsOneRequest()
    {
        AuthWorld w;
        qbtest::LogCapture log;
        // The 2 s delay keeps the first request under way while the second ensure starts. That one
        // has to wait for the same answer instead of sending its own request.
        w.transport.answer(kTokenPath, 200, R"({"ok": true, "token": "s3cret-token"})", {}, 2s);
        qbtest::VoidTaskProbe a(w.auth.ensure("1234"));
        qbtest::VoidTaskProbe b(w.auth.ensure("1234"));
        w.clock.advance(2s);
        QVERIFY(a.isDone() && b.isDone());
        QCOMPARE(w.tokenRequestCodes(), QList<QString>{"code=1234"});
        QCOMPARE(w.http.tvToken(), std::optional<QString>("s3cret-token"));
        QCOMPARE(w.secrets.read(TvAuth::storageKey("1234")), std::optional<QString>("s3cret-token"));
        QCOMPARE(w.tokenHeaderNow(), std::optional<QByteArray>("s3cret-token"));
        QVERIFY(log.lines.contains(QStringLiteral("🔑 TV token mil gaya")));
        for (const QString& line : log.lines)
            QVERIFY2(!line.contains("s3cret"), "the token is never logged");

        qbtest::VoidTaskProbe again(w.auth.ensure("1234")); // in place: no request
        QVERIFY(again.isDone());
        QCOMPARE(w.tokenRequestCodes().size(), 1);
        // A token fetched from the server goes into the protected store only and must not show up
        // in the plain preferences.
        QVERIFY(!w.prefs.contains(TvAuth::storageKey("1234")));
    }

    void storedTokenIsUsedWithoutRequestButOnlyForItsCode()
    {
        AuthWorld w;
        w.secrets.write(TvAuth::storageKey("A1"), "token-a");
        // The server offers a different token, so using it for A1 by mistake would show up as
        // token-b.
        w.transport.answer(kTokenPath, 200, R"({"ok": true, "token": "token-b"})");
        qbtest::VoidTaskProbe a(w.auth.ensure("A1"));
        QVERIFY(a.isDone());
        QCOMPARE(w.http.tvToken(), std::optional<QString>("token-a"));
        QVERIFY(w.tokenRequestCodes().isEmpty());

        // The token in place belongs to A1 and does not count for B2, so a request is sent. Tokens
        // are stored by code, which is why the one for A1 is still there afterwards.
        qbtest::VoidTaskProbe b(w.auth.ensure("B2"));
        w.clock.advance(1ms);
        QCOMPARE(w.tokenRequestCodes(), QList<QString>{"code=B2"});
        QCOMPARE(w.http.tvToken(), std::optional<QString>("token-b"));
        QCOMPARE(w.auth.tokenCode(), std::optional<QString>("B2"));
        QCOMPARE(w.secrets.read(TvAuth::storageKey("A1")), std::optional<QString>("token-a"));
        QCOMPARE(w.secrets.read(TvAuth::storageKey("B2")), std::optional<QString>("token-b"));
    }

    // A token found in the preferences is used, written to the protected store and removed from
    // the preferences, all without a request and without the clock moving.
    void tokenInPreferencesMovesIntoTheProtectedStore()
    {
        AuthWorld w;
        w.prefs.setString(TvAuth::storageKey("1234"), "old-token");
        qbtest::VoidTaskProbe probe(w.auth.ensure("1234"));
        QVERIFY(probe.isDone());
        QCOMPARE(w.http.tvToken(), std::optional<QString>("old-token"));
        QVERIFY(!w.prefs.contains(TvAuth::storageKey("1234")));
        QCOMPARE(w.secrets.read(TvAuth::storageKey("1234")), std::optional<QString>("old-token"));
        QVERIFY(w.tokenRequestCodes().isEmpty());
    }

    void renewSendsNoTokenUntilTheNewOneArrives()
    {
        AuthWorld w;
        w.secrets.write(TvAuth::storageKey("1234"), "old-token");
        qbtest::VoidTaskProbe first(w.auth.ensure("1234"));
        QCOMPARE(w.tokenHeaderNow(), std::optional<QByteArray>("old-token"));

        qbtest::LogCapture log;
        w.transport.answer(kTokenPath, 200, R"({"ok": true, "token": "new-token"})", {}, 5s);
        qbtest::VoidTaskProbe renewal(w.auth.renew("1234"));
        QVERIFY(log.lines.contains(QStringLiteral("🔑 TV token dobara le rahe hain")));
        // The old token leaves the store when the renewal starts, not when the answer arrives, so
        // it cannot be loaded again in the meantime.
        QVERIFY(!w.secrets.read(TvAuth::storageKey("1234")));
        // A playlist request made during the renewal does not wait for it and goes out without the
        // header. It uses up 1 ms of the 5 s delay, so the advance below is more than enough.
        QCOMPARE(w.tokenHeaderNow(), std::nullopt);
        w.clock.advance(5s);
        QVERIFY(renewal.isDone());
        QCOMPARE(w.tokenHeaderNow(), std::optional<QByteArray>("new-token"));
    }

    // The first request is sent at 0 s and answered at 10 s; the renewal is sent at 1 s and
    // answered at 3 s. At 3 s "fresh" is in place, and at 13 s the late "stale" has arrived
    // without replacing it. The retired task must still finish, or its caller would wait forever.
    void aRenewalRetiresTheOlderRequest()
    {
        AuthWorld w;
        // The two replies are used up in order, so the slow one goes to ensure and the quick one
        // to renew.
        w.transport.once(kTokenPath, FakeHttpTransport::reply(200, R"({"ok": true, "token": "stale"})", {}, 10s));
        w.transport.once(kTokenPath, FakeHttpTransport::reply(200, R"({"ok": true, "token": "fresh"})", {}, 2s));
        qbtest::VoidTaskProbe first(w.auth.ensure("1234"));
        w.clock.advance(1s);
        qbtest::VoidTaskProbe renewal(w.auth.renew("1234"));
        w.clock.advance(2s);
        QCOMPARE(w.http.tvToken(), std::optional<QString>("fresh"));
        w.clock.advance(10s); // the slow first answer arrives late and does not take over
        QCOMPARE(w.http.tvToken(), std::optional<QString>("fresh"));
        QVERIFY(first.isDone() && renewal.isDone());
    }

    void failedRepliesAreLoggedAndNothingStored_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        const QString refused = QStringLiteral("⚠️ JSON refused (tv token reply): not JSON: syntax error at byte %1");
        // A token has to be a JSON string; a number is not converted. As this reply carries no
        // error text, the HTTP status is logged in its place.
        QTest::newRow("numeric token") << 200 << QByteArray(R"({"ok": true, "token": 12345})")
                                       << QStringList{"🔑 TV token nahi mila: 200"};
        QTest::newRow("server says no") << 200 << QByteArray(R"({"ok": false, "error": "unknown code"})")
                                        << QStringList{"🔑 TV token nahi mila: unknown code"};
        // When the reply has an error text, that is logged and the status 403 is not.
        QTest::newRow("error status with JSON") << 403 << QByteArray(R"({"ok": false, "error": "blocked"})")
                                                << QStringList{"🔑 TV token nahi mila: blocked"};
        QTest::newRow("HTML error page") << 502 << QByteArray("<html>Bad gateway</html>")
                                         << QStringList{refused.arg(1), "🔑 TV token nahi mila: 502"};
        // With status 200 a body that is not JSON gets its own message, whereas the 502 page above
        // is reported by its status. The refusal names byte 2 because the "t" could still begin
        // "true" and the "o" cannot follow it.
        QTest::newRow("not JSON") << 200 << QByteArray("token=abc")
                                  << QStringList{refused.arg(2), "🔑 TV token: reply is not JSON (baad mein dobara)"};
        // An array is valid JSON, so there is no refusal line, but it holds no token and ends like
        // a reply without one.
        QTest::newRow("JSON array") << 200 << QByteArray(R"(["abc"])") << QStringList{"🔑 TV token nahi mila: 200"};
    }
    void failedRepliesAreLoggedAndNothingStored()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        AuthWorld w;
        qbtest::LogCapture log;
        w.transport.answer(kTokenPath, status, body);
        qbtest::VoidTaskProbe probe(w.auth.ensure("1234"));
        w.clock.advance(1ms);
        QVERIFY(probe.isDone());
        // The whole list is compared, so an extra line or a different order fails as well.
        QCOMPARE(log.lines, lines);
        QCOMPARE(w.http.tvToken(), std::nullopt);
        QVERIFY(!w.secrets.read(TvAuth::storageKey("1234")));
    }

    void hungServerEndsTheAttemptAfterFifteenSeconds()
    {
        AuthWorld w;
        qbtest::LogCapture log;
        w.transport.hang(kTokenPath);
        qbtest::VoidTaskProbe probe(w.auth.ensure("1234"));
        // One millisecond before the limit the attempt must still be waiting; the next advance
        // reaches exactly 15 s and ends it.
        w.clock.advance(14999ms);
        QVERIFY(!probe.isDone());
        w.clock.advance(1ms);
        QVERIFY(probe.isDone());
        QCOMPARE(log.lines.size(), 1);
        // Only the start and the end of the line are checked, so the wording of the time-out error
        // between them may change.
        QVERIFY(log.lines.first().startsWith(QStringLiteral("🔑 TV token: ")));
        QVERIFY(log.lines.first().endsWith(QStringLiteral(" (baad mein dobara)")));

        w.transport.answer(kTokenPath, 200, R"({"ok": true, "token": "later"})");
        qbtest::VoidTaskProbe retry(w.auth.ensure("1234")); // the next ensure tries again
        w.clock.advance(1ms);
        QCOMPARE(w.http.tvToken(), std::optional<QString>("later"));
    }

    // Both calls must finish at once, without the clock moving. The check covers requests to any
    // path, not just the token path.
    void emptyCodeDoesNothing()
    {
        AuthWorld w;
        qbtest::VoidTaskProbe a(w.auth.ensure(QString()));
        qbtest::VoidTaskProbe b(w.auth.renew(QString()));
        QVERIFY(a.isDone() && b.isDone());
        QVERIFY(w.transport.requests().isEmpty());
    }
};

// Creates main with a QCoreApplication, so no display is needed. The moc file has to be included
// after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TstTvAuth)
#include "tst_tv_auth.moc"
