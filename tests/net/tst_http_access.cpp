/*
 * Exercises HttpAccess against a fake transport, a fake connectivity source and a virtual clock,
 * so time-outs, delayed replies and cache lifetimes run without real waiting. A test scripts
 * replies by path, starts a request, moves the clock and then looks at both the outcome and the
 * request the transport recorded. Covered are the device headers and who receives them, the
 * tracking of accepted health records, the reply size limit, the replacement of clients after
 * time-outs, the time-zone parameter and the offline check. Scripts must be set before the request
 * they answer, and a delayed result appears only after the clock has been advanced.
 */
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "http_outcome.h"
#include "log_capture.h"
#include "net/http_access.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// Holds one HttpAccess with everything it depends on. Members are destroyed in reverse order, so
// http goes first, while the clock, transport, settings and connectivity it was given still exist.
// Keep it declared last.
struct World {
    VirtualClock clock;
    DeploymentSettings settings;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    std::unique_ptr<HttpAccess> http;

    World()
    {
        settings.appServerBase = QStringLiteral("https://app.quillbeam.tv");
        settings.serviceDomain = QStringLiteral("quillbeam.tv");
        // Created after the settings are filled in, and held by pointer so that a test can destroy
        // it early with reset() while requests are still running.
        http = std::make_unique<HttpAccess>(clock, transport, settings, connectivity);
    }

    // Starts the request at once: the transport has it recorded when this returns, so last() can
    // be read straight away. A reply without a delay is already there too, and a path with no
    // script is answered with 404.
    TaskProbe<HttpOutcome> get(const QString& url, Duration timeout = HttpAccess::kDefaultTimeout)
    {
        return TaskProbe<HttpOutcome>(outcomeOf(http->httpGet(QUrl(url), timeout)));
    }
    // Needs at least one recorded request, as constLast() on an empty list is not allowed. Returns
    // a copy, so later requests do not change what a test has kept.
    FakeHttpTransport::Recorded last() const { return transport.requests().constLast(); }
};

// Keeps the order of the headers, which callerHeadersKept() compares as well as the names.
QStringList headerNames(const HttpHeaders& headers)
{
    QStringList names;
    for (const auto& h : headers)
        names << QString::fromLatin1(h.first);
    return names;
}

} // namespace

// Tests that send requests build their own World, so recorded requests, client numbers and virtual
// time start afresh in each row.
class TstHttpAccess : public QObject {
    Q_OBJECT

private slots:
    void deviceHeaders_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token"); // "-" = none
        QTest::addColumn<QString>("health"); // "-" = none
        QTest::addColumn<bool>("sendsToken");
        QTest::addColumn<bool>("sendsHealth");

        const QString slider = QStringLiteral("/function_slider.php?code=1");
        QTest::newRow("playlist on the service") << "https://app.quillbeam.tv" + slider << "tok" << "H" << true << true;
        QTest::newRow("the bare domain") << "https://quillbeam.tv/tv_health.php?code=1" << "tok" << "H" << true << true;
        // Host names are case-insensitive, and QUrl lowers them while parsing, so this row must
        // behave like the first one.
        QTest::newRow("host in upper case") << "https://APP.QuillBeam.TV" + slider << "tok" << "H" << true << true;
        // The health record travels with particular scripts, here function_slider.php and
        // tv_health.php, while the token goes to whatever path the host serves.
        QTest::newRow("status endpoint: token only") << "https://app.quillbeam.tv/status.php?code=1" << "tok" << "H" << true << false;
        // A plain "ends with" comparison would accept this host. The service domain has to match
        // as a whole or follow a dot.
        QTest::newRow("ends with the letters, no dot") << "https://evilquillbeam.tv" + slider << "tok" << "H" << false << false;
        QTest::newRow("domain inside another host") << "https://quillbeam.tv.example.com" + slider << "tok" << "H" << false << false;
        QTest::newRow("other host") << "https://cdn.example.com" + slider << "tok" << "H" << false << false;
        QTest::newRow("no token: health alone") << "https://app.quillbeam.tv" + slider << "-" << "H" << false << true;
        QTest::newRow("empty token") << "https://app.quillbeam.tv" + slider << "" << "H" << false << true;
        QTest::newRow("empty health value") << "https://app.quillbeam.tv" + slider << "tok" << "" << true << false;
        QTest::newRow("no health value") << "https://app.quillbeam.tv/tv_health.php" << "tok" << "-" << true << false;
        QTest::newRow("nothing known") << "https://app.quillbeam.tv" + slider << "-" << "-" << false << false;
        // The script name has to end the path, and the query does not count. Both this row and the
        // next still get the token, since that depends on the host alone.
        QTest::newRow("path only contains the name") << "https://app.quillbeam.tv/function_slider.php.bak" << "tok" << "H" << true << false;
        QTest::newRow("name only in the query") << "https://app.quillbeam.tv/menu.php?x=tv_health.php" << "tok" << "H" << true << false;
    }
    void deviceHeaders()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, health);
        QFETCH(bool, sendsToken);
        QFETCH(bool, sendsHealth);

        World w;
        // "-" becomes an absent value and "" a present but empty one. Neither may produce a
        // header, so the two kinds of rows expect the same result by different routes.
        w.http->setTvToken(token == "-" ? std::nullopt : std::optional<QString>(token));
        w.http->setHealth(health == "-" ? std::nullopt : std::optional<QString>(health), QStringLiteral("sig"));
        auto probe = w.get(url);
        QVERIFY(probe.isDone());

        const HttpRequest sent = w.last().request;
        QCOMPARE(sent.header("X-TV-Token").has_value(), sendsToken);
        if (sendsToken)
            QCOMPARE(*sent.header("X-TV-Token"), QByteArray("tok"));
        QCOMPARE(sent.header("X-TV-Health").has_value(), sendsHealth);
        if (sendsHealth)
            QCOMPARE(*sent.header("X-TV-Health"), QByteArray("H"));
        // The total catches headers that nobody asked for: with token and health the list has
        // exactly two entries, with neither it is empty.
        QCOMPARE(sent.headers.size(), int(sendsToken) + int(sendsHealth));
    }

    // The token goes to the application and status servers themselves, or to service hosts over
    // https; never in clear to another port or scheme of a service host.
    void deviceHeadersOnlyToTheServersOrigins_data()
    {
        QTest::addColumn<QString>("appServer");
        QTest::addColumn<QString>("statusServer");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("sendsToken");

        const QString https = QStringLiteral("https://app.quillbeam.tv");
        const QString local = QStringLiteral("http://app.quillbeam.tv:8080");
        QTest::newRow("https service host") << https << "" << "https://cdn.quillbeam.tv/a" << true;
        QTest::newRow("https service host, another port") << https << "" << "https://app.quillbeam.tv:8443/a" << true;
        // Same host, but the configured server is https, so the plain http address is a different
        // origin. A match on the host name alone would send the token in clear.
        QTest::newRow("http on the https server's host") << https << "" << "http://app.quillbeam.tv/a" << false;
        QTest::newRow("http server itself") << local << "" << "http://app.quillbeam.tv:8080/a" << true;
        QTest::newRow("http server, another port") << local << "" << "http://app.quillbeam.tv:9090/a" << false;
        QTest::newRow("http server, default port") << local << "" << "http://app.quillbeam.tv/a" << false;
        // The server is configured without a port and the address names port 80. Both mean the
        // same origin, so default ports must be filled in before comparing.
        QTest::newRow("http status server itself") << https << "http://status.quillbeam.tv" << "http://status.quillbeam.tv:80/s"
                                                   << true;
        QTest::newRow("http service host that is no server") << local << "http://status.quillbeam.tv"
                                                             << "http://cdn.quillbeam.tv/a" << false;
        // Being a configured server is not enough: the host must also lie in the service domain,
        // which World sets to quillbeam.tv.
        QTest::newRow("server outside the service domain") << "http://api.example.com" << "" << "http://api.example.com/a"
                                                           << false;
        QTest::newRow("another scheme") << local << "" << "ftp://app.quillbeam.tv:8080/a" << false;
    }
    void deviceHeadersOnlyToTheServersOrigins()
    {
        QFETCH(QString, appServer);
        QFETCH(QString, statusServer);
        QFETCH(QString, url);
        QFETCH(bool, sendsToken);
        World w;
        // The settings change after HttpAccess was built, and the rows expect the new servers to
        // count. The bases must therefore be read when a request is made, not copied at
        // construction.
        w.settings.appServerBase = appServer;
        w.settings.statusServerBase = statusServer;
        w.http->setTvToken(QStringLiteral("tok"));
        w.http->setHealth(QStringLiteral("H"), QStringLiteral("sig"));
        QCOMPARE(w.http->sendsDeviceHeaders(QUrl(url)), sendsToken);
        // Matches http and https. The ftp row is decided by sendsDeviceHeaders() alone and sends
        // no request.
        if (QUrl(url).scheme().startsWith(QLatin1String("http"))) {
            // The script name is appended so that the path qualifies for the health record too.
            // Token and health must then share one decision: both are sent or both are held back.
            auto probe = w.get(url + QStringLiteral("/function_slider.php"));
            QVERIFY(probe.isDone());
            QCOMPARE(w.last().request.header("X-TV-Token").has_value(), sendsToken);
            QCOMPARE(w.last().request.header("X-TV-Health").has_value(), sendsToken);
        }
    }

    void callerHeadersKept()
    {
        World w;
        const HttpHeaders mine{{"Content-Type", "application/json"}, {"X-Extra", "1"}};
        const QUrl url(QStringLiteral("https://app.quillbeam.tv/update_status.php?code=1"));

        TaskProbe<HttpOutcome> plain(outcomeOf(w.http->httpPost(url, QByteArray("{}"), mine)));
        QVERIFY(plain.isDone());
        QCOMPARE(w.last().request.headers, mine); // nothing known: unchanged

        w.http->setTvToken(QStringLiteral("tok"));
        // The caller's old token uses another spelling. Header names ignore case, so it has to be
        // replaced, not joined by a second one: the result has a single token header with the
        // current value, the caller's X-Extra, and a default Content-Type because none was given.
        const HttpHeaders withStale{{"x-tv-token", "old"}, {"X-Extra", "1"}};
        TaskProbe<HttpOutcome> token(outcomeOf(w.http->httpPost(url, QByteArray("{}"), withStale)));
        QVERIFY(token.isDone());
        const HttpRequest sent = w.last().request;
        QCOMPARE(headerNames(sent.headers), (QStringList{"X-TV-Token", "X-Extra", "Content-Type"}));
        QCOMPARE(*sent.header("x-tv-token"), QByteArray("tok"));
    }

    void headCarriesNoDeviceHeaders()
    {
        World w;
        w.http->setTvToken(QStringLiteral("tok"));
        w.http->setHealth(QStringLiteral("H"), QStringLiteral("sig"));
        // With a 200 on a path that qualifies for the health record, a GET would have marked the
        // signature as sent. The empty signature below therefore shows that the HEAD request took
        // no part in it.
        w.transport.answer(QStringLiteral("/function_slider.php"), 200);
        TaskProbe<HttpOutcome> probe(outcomeOf(w.http->httpHead(QUrl(QStringLiteral("https://app.quillbeam.tv/function_slider.php")), 5s)));
        QVERIFY(probe.isDone());
        QCOMPARE(w.last().request.method, QByteArray("HEAD"));
        QVERIFY(w.last().request.headers.isEmpty());
        QVERIFY(!w.http->lastHealthSigSent());
    }

    void postBodies()
    {
        World w;
        const QUrl url(QStringLiteral("https://app.quillbeam.tv/getgeo.php"));
        const HttpForm form{{QStringLiteral("code"), QStringLiteral("12 34")},
                            {QStringLiteral("log"), QStringLiteral("a&b=c ä+")}};
        TaskProbe<HttpOutcome> formPost(outcomeOf(w.http->httpPost(url, form)));
        QVERIFY(formPost.isDone());
        QCOMPARE(w.last().request.method, QByteArray("POST"));
        // The form is encoded like query parameters: a space becomes +, a literal + becomes %2B,
        // and & and = inside a value are escaped so that they do not split it into further fields.
        // The fields keep their order.
        QCOMPARE(w.last().request.body, QByteArray("code=12+34&log=a%26b%3Dc+%C3%A4%2B"));
        QCOMPARE(*w.last().request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));

        const QByteArray json = R"({"us":"ok","bn":7})";
        TaskProbe<HttpOutcome> raw(outcomeOf(w.http->httpPost(url, json, {{"Content-Type", "application/json"}}, 10s)));
        QVERIFY(raw.isDone());
        QCOMPARE(w.last().request.body, json);
        // A Content-Type from the caller is used as it is, with no default added beside it.
        // Without one, a form is sent as urlencoded and raw bytes as plain UTF-8 text.
        QCOMPARE(w.last().request.headers, (HttpHeaders{{"Content-Type", "application/json"}}));

        TaskProbe<HttpOutcome> text(outcomeOf(w.http->httpPost(url, QByteArray("hello"))));
        QVERIFY(text.isDone());
        QCOMPARE(*w.last().request.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    }

    void healthAcceptance_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("transportError");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("200") << "/function_slider.php" << 200 << false << true;
        QTest::newRow("204 ping") << "/tv_health.php" << 204 << false << true;
        QTest::newRow("299") << "/tv_health.php" << 299 << false << true;
        // Acceptance means a status from 200 to 299. A 304 is an answer but not an acceptance, so
        // the record has to count as not delivered.
        QTest::newRow("304") << "/function_slider.php" << 304 << false << false;
        QTest::newRow("404") << "/function_slider.php" << 404 << false << false;
        QTest::newRow("500") << "/tv_health.php" << 500 << false << false;
        QTest::newRow("transport error") << "/function_slider.php" << 0 << true << false;
        // The status script gets no health header, so its 200 says nothing about the record and
        // must not mark it as sent.
        QTest::newRow("200 without the header") << "/status.php" << 200 << false << false;
    }
    void healthAcceptance()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, transportError);
        QFETCH(bool, accepted);

        World w;
        w.http->setHealth(QStringLiteral("H"), QStringLiteral("sig-1"));
        if (transportError)
            w.transport.fail(path, QStringLiteral("reset"));
        else
            w.transport.answer(path, status);
        // Moves away from the clock's starting point, so the time checked below has to come from
        // the clock at the answer and cannot be a start value left in place.
        w.clock.advance(90s);
        auto probe = w.get("https://app.quillbeam.tv" + path + "?code=1");
        QVERIFY(probe.isDone());
        // An HTTP error status is a response, not an error: the 404 and 500 rows have no error
        // here and still leave the health record unaccepted.
        QCOMPARE(probe.value().error.has_value(), transportError);
        QCOMPARE(w.http->lastHealthSigSent().has_value(), accepted);
        QCOMPARE(w.http->lastHealthSentAt().has_value(), accepted);
        if (accepted) {
            QCOMPARE(*w.http->lastHealthSigSent(), QStringLiteral("sig-1"));
            QCOMPARE(*w.http->lastHealthSentAt(), w.clock.now());
        }
    }

    // The signature of the record that rode along counts, not the one current at the answer.
    void healthSignatureReadAtStart()
    {
        World w;
        w.http->setHealth(QStringLiteral("H1"), QStringLiteral("sig-1"));
        // The reply takes 3 s and the record is replaced after 1 s. When the answer arrives, sig-1
        // must be noted, because H1 was in the request. Noting sig-2 would make a record count as
        // delivered that was never sent.
        w.transport.answer(QStringLiteral("/function_slider.php"), 200, "[]", {}, 3s);
        auto probe = w.get(QStringLiteral("https://app.quillbeam.tv/function_slider.php?code=1"));
        w.clock.advance(1s);
        w.http->setHealth(QStringLiteral("H2"), QStringLiteral("sig-2"));
        w.clock.advance(2s);
        QVERIFY(probe.isDone());
        QCOMPARE(*w.http->lastHealthSigSent(), QStringLiteral("sig-1"));
        // The signature dates from the start of the request, but the time is that of the answer: 3
        // s here, not 0 s.
        QCOMPARE(*w.http->lastHealthSentAt(), w.clock.now());
        QCOMPARE(*w.last().request.header("X-TV-Health"), QByteArray("H1"));
    }

    void statusesAndErrors()
    {
        World w;
        w.transport.answer(QStringLiteral("/boom"), 500, "server error", {{"Retry-After", "5"}});
        w.transport.fail(QStringLiteral("/refused"), QStringLiteral("Connection refused"));

        auto error = w.get(QStringLiteral("https://app.quillbeam.tv/boom"));
        QVERIFY(error.isDone());
        // A 500 comes back as a response with status, body and headers, so callers have to check
        // the status themselves. The error field is for requests that got no usable reply.
        QVERIFY(!error.value().error);
        QCOMPARE(error.value().response->status, 500);
        QCOMPARE(error.value().response->body, QByteArray("server error"));
        QCOMPARE(*error.value().response->header("retry-after"), QByteArray("5"));

        auto refused = w.get(QStringLiteral("https://app.quillbeam.tv/refused"));
        QVERIFY(refused.isDone());
        QCOMPARE(*refused.value().error, HttpError::Kind::Transport);
        QCOMPARE(refused.value().message, QStringLiteral("Connection refused"));

        // A transport error keeps the client in use.
        auto again = w.get(QStringLiteral("https://app.quillbeam.tv/boom"));
        QVERIFY(again.isDone());
        // Three requests, one of them refused, all ran on client 1. Replacing the client is
        // reserved for time-outs, as timeoutsReplaceTheClient() shows.
        QCOMPARE(w.transport.clientCount(), 1);
        for (const auto& r : w.transport.requests())
            QCOMPARE(r.clientId, 1);
    }

    // Every server reply is read into memory, so its body has a limit: a reply over it fails with
    // TooLarge (one log line) when its announced length or the piece that passes it arrives.
    void replyOverTheLimit_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QList<QByteArray>>("pieces"); // one a second, the first with the head
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<int>("failsAtMs"); // -1: answered
        const QByteArray mib(1024 * 1024, 'x');
        const QList<QByteArray> nine(9, mib);
        // Pieces arrive at 0 s, 1 s and so on. After the eighth, at 7 s, exactly 8 MiB are in,
        // which is still allowed; the ninth at 8000 ms passes the limit. The body never ends, so
        // waiting for its end before checking would not work.
        QTest::newRow("endless body") << "GET" << nine << QByteArray() << true << 8000;
        // 8388609 is 8 * 1024 * 1024 + 1. The body itself is two bytes, so the announced length
        // alone must cause the failure, before the data is read.
        QTest::newRow("announced over the limit") << "GET" << QList<QByteArray>{"{}"} << QByteArray("8388609") << false << 0;
        QTest::newRow("body over the limit, in one piece") << "GET" << QList<QByteArray>{QByteArray(8 * 1024 * 1024 + 1, 'x')}
                                                   << QByteArray() << false << 0;
        QTest::newRow("POST reply over the limit") << "POST" << nine << QByteArray() << false << 8000;
        // The limit is inclusive: eight pieces of 1 MiB are delivered whole, while one byte more
        // fails.
        QTest::newRow("exactly the limit") << "GET" << QList<QByteArray>(8, mib) << QByteArray() << false << -1;
    }
    void replyOverTheLimit()
    {
        QFETCH(QString, method);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, contentLength);
        QFETCH(bool, endless);
        QFETCH(int, failsAtMs);
        World w;
        QList<FakeHttpTransport::Chunk> chunks;
        // Delays count from the previous piece, so 1000 ms each puts piece i at i seconds, with
        // the first arriving together with the head.
        for (qsizetype i = 0; i < pieces.size(); ++i)
            chunks.append({i == 0 ? 0ms : 1000ms, pieces[i]});
        HttpHeaders headers;
        if (!contentLength.isEmpty())
            headers.append({"Content-Length", contentLength});
        w.transport.script(QStringLiteral("/function_slider.php"),
                           FakeHttpTransport::streamed(200, chunks, endless ? FakeHttpTransport::BodyEnd::Stall
                                                                            : FakeHttpTransport::BodyEnd::Finish,
                                                       headers));
        LogCapture log;
        const QUrl url(QStringLiteral("https://app.quillbeam.tv/function_slider.php?code=1"));
        TaskProbe<HttpOutcome> probe(outcomeOf(method == QLatin1String("GET") ? w.http->httpGet(url)
                                                                              : w.http->httpPost(url, HttpForm{{"a", "b"}})));
        // The limit is handed to the transport with the request, so the transfer can be stopped
        // while it is running and not just measured once it is complete.
        QCOMPARE(w.last().request.maxBodyBytes, HttpAccess::kMaxReplyBytes);
        // Runs to the moment of the expected failure, or to at least 7 s. For the answered row
        // that is when its eighth and last piece arrives; the extra second below leaves room for
        // the reply to finish.
        w.clock.advance(Duration(std::max(failsAtMs, 7000)));
        if (failsAtMs < 0) {
            w.clock.advance(1s);
            QVERIFY(probe.value().response);
            QCOMPARE(probe.value().response->body.size(), HttpAccess::kMaxReplyBytes);
            QVERIFY(log.lines.isEmpty());
            return;
        }
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value().error, std::optional<HttpError::Kind>(HttpError::Kind::TooLarge));
        // The address is logged without its query, so the code does not end up in the log.
        // Comparing the whole list also proves that there is a single line.
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Server reply dropped, reply larger than 8 MiB: %1 "
                                                       "https://app.quillbeam.tv/function_slider.php").arg(method)});
        QCOMPARE(w.transport.clientCount(), 1); // not a time-out: the client stays
    }

    // A time-out ends the transfer itself, not only the wait for it.
    void timeoutAbortsTheTransfer()
    {
        World w;
        w.transport.hang(QStringLiteral("/hang"));
        auto hung = w.get(QStringLiteral("https://app.quillbeam.tv/hang"));
        // One millisecond short of the default time-out of 20 s: nothing may be aborted yet, and
        // the next millisecond must do it.
        w.clock.advance(19999ms);
        QCOMPARE(w.transport.abortedRequests(), 0);
        w.clock.advance(1ms);
        QCOMPARE(*hung.value().error, HttpError::Kind::Timeout);
        QCOMPARE(w.transport.abortedRequests(), 1);
        QCOMPARE(w.transport.waitingCount(), 0);
    }

    void timeoutsReplaceTheClient()
    {
        World w;
        w.transport.hang(QStringLiteral("/hang"));
        w.transport.answer(QStringLiteral("/slow"), 200, "late", {}, 60s);
        const QString hang = QStringLiteral("https://app.quillbeam.tv/hang");

        // Needs its own 90 s limit, because the default of 20 s would end it long before the
        // answer at 60 s. It shares client 1 with the request that times out and must not be hurt
        // by that.
        auto slow = w.get(QStringLiteral("https://app.quillbeam.tv/slow"), 90s); // client 1
        auto first = w.get(hang);                                                 // client 1
        w.clock.advance(19999ms);
        QVERIFY(!first.isDone());
        w.clock.advance(1ms);
        QVERIFY(first.isDone());
        QCOMPARE(*first.value().error, HttpError::Kind::Timeout);
        QVERIFY(first.value().message.contains(QStringLiteral("20 s")));

        // The time-out at 20 s retired client 1, so new requests go to client 2. When this one
        // times out at 30 s, client 2 is retired in turn and the next request gets client 3.
        auto second = w.get(hang, 10s); // t = 20 s, a fresh client
        QCOMPARE(w.last().clientId, 2);
        w.clock.advance(10s);
        QCOMPARE(*second.value().error, HttpError::Kind::Timeout);

        auto third = w.get(QStringLiteral("https://app.quillbeam.tv/ok")); // t = 30 s
        QCOMPARE(w.last().clientId, 3);
        QCOMPARE(third.value().response->status, 404);

        // The slow request finishes on the retired client before that is closed.
        w.clock.advance(30s); // t = 60 s
        QVERIFY(slow.isDone());
        QCOMPARE(slow.value().response->body, QByteArray("late"));

        // A retired client stays open for another 120 s so that its running requests can finish.
        // Client 1 was retired at 20 s and closes at 140 s; client 2 was retired at 30 s and
        // closes at 150 s. Client 3 is still in use and stays open.
        w.clock.advance(79999ms); // t = 139.999 s
        QVERIFY(!w.transport.closedAtMs(1));
        w.clock.advance(1ms);
        QCOMPARE(w.transport.closedAtMs(1), std::optional<qint64>(140000));
        QVERIFY(!w.transport.closedAtMs(2));
        w.clock.advance(10s);
        QCOMPARE(w.transport.closedAtMs(2), std::optional<qint64>(150000));
        QVERIFY(!w.transport.closedAtMs(3));
        QCOMPARE(w.transport.waitingCount(), 0); // the hung requests ended with their clients
    }

    // Two time-outs on the same client retire it once; the client that replaced it stays.
    void timeoutOnAnAlreadyRetiredClient()
    {
        World w;
        w.transport.hang(QStringLiteral("/hang"));
        const QString hang = QStringLiteral("https://app.quillbeam.tv/hang");
        auto a = w.get(hang, 20s);
        auto b = w.get(hang, 25s);
        // At 22 s the first request has timed out and retired client 1, while the second is still
        // waiting on that same client until 25 s.
        w.clock.advance(22s);
        QVERIFY(a.isDone() && !b.isDone());
        auto c = w.get(QStringLiteral("https://app.quillbeam.tv/x")); // client 2
        w.clock.advance(3s);
        // This time-out belongs to client 1, which is already retired. Retiring whatever client is
        // current at this point would wrongly drop client 2, so the client that the request
        // started on has to be compared.
        QCOMPARE(*b.value().error, HttpError::Kind::Timeout);
        auto d = w.get(QStringLiteral("https://app.quillbeam.tv/x"));
        QCOMPARE(w.last().clientId, 2);
        QCOMPARE(w.transport.clientCount(), 2);
        w.clock.advance(200s);
        // Still 20 s + 120 s: the later time-out at 25 s must not push the closing back to 145 s.
        QCOMPARE(w.transport.closedAtMs(1), std::optional<qint64>(140000));
        QVERIFY(!w.transport.closedAtMs(2));
    }

    void outlivesItsOwner()
    {
        World w;
        w.http->setHealth(QStringLiteral("H"), QStringLiteral("sig"));
        w.transport.answer(QStringLiteral("/function_slider.php"), 200, "[]", {}, 5s);
        w.transport.hang(QStringLiteral("/hang"));
        auto answered = w.get(QStringLiteral("https://app.quillbeam.tv/function_slider.php"));
        auto hung = w.get(QStringLiteral("https://app.quillbeam.tv/hang"));
        // Destroys HttpAccess with two requests in flight. Both must still complete, one with its
        // answer at 5 s and one by time-out at 20 s, so a running request may not reach back into
        // the destroyed object for its state.
        w.http.reset();
        w.clock.advance(30s);
        QVERIFY(answered.isDone());
        QCOMPARE(answered.value().response->body, QByteArray("[]"));
        QCOMPARE(*hung.value().error, HttpError::Kind::Timeout);
        // The time-out comes after the owner is gone, so it must not leave a timer waiting to
        // close the client 120 s later.
        QCOMPARE(w.clock.pendingTimers(), 0);
    }

    void destructionClosesRetiredClients()
    {
        World w;
        w.transport.hang(QStringLiteral("/hang"));
        auto a = w.get(QStringLiteral("https://app.quillbeam.tv/hang"));
        w.clock.advance(20s);
        QVERIFY(a.isDone());
        // Client 1 was retired at 20 s and would close at 140 s. Destruction has to close it right
        // away and cancel that timer, which would otherwise fire for an owner that no longer
        // exists.
        w.http.reset();
        QVERIFY(w.transport.closedAtMs(1));
        QCOMPARE(w.clock.pendingTimers(), 0);
    }

    void tzParam_data()
    {
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<QString>("expected");
        // 19800 s is 5 * 3600 + 30 * 60. The plus is written as %2B, since a raw + in a query is
        // read as a space.
        QTest::newRow("+05:30") << 19800 << "&tz=%2B05%3A30";
        QTest::newRow("UTC") << 0 << "&tz=%2B00%3A00";
        QTest::newRow("-03:00") << -10800 << "&tz=-03%3A00";
        // Hours and minutes must come from the absolute value: -12600 s is 3 h 30 min behind.
        // Rounding the hours down first would give -4.
        QTest::newRow("-03:30") << -12600 << "&tz=-03%3A30";
        QTest::newRow("+05:45") << 20700 << "&tz=%2B05%3A45";
        QTest::newRow("+14:00") << 50400 << "&tz=%2B14%3A00";
        // The hour is 0 here and carries no sign, so the minus has to be taken from the whole
        // offset.
        QTest::newRow("-00:30") << -1800 << "&tz=-00%3A30";
    }
    void tzParam()
    {
        QFETCH(int, offsetSeconds);
        QFETCH(QString, expected);
        const QDateTime at(QDate(2026, 7, 1), QTime(12, 0), QTimeZone(offsetSeconds));
        // The static form takes the offset from the given moment. The member form below takes it
        // from the clock's time zone, and both must agree.
        QCOMPARE(HttpAccess::tzParam(at), expected);

        World w;
        w.clock.setTimeZone(QTimeZone(offsetSeconds));
        QCOMPARE(w.http->tzParam(), expected);
    }

    void tzParamFollowsDaylightSaving()
    {
        const QTimeZone berlin("Europe/Berlin");
        if (!berlin.isValid())
            QSKIP("no time-zone data");
        // Same zone, two offsets: the result depends on the date passed in, so an offset must not
        // be remembered across a daylight-saving change.
        QCOMPARE(HttpAccess::tzParam(QDateTime(QDate(2026, 1, 15), QTime(12, 0), berlin)), QStringLiteral("&tz=%2B01%3A00"));
        QCOMPARE(HttpAccess::tzParam(QDateTime(QDate(2026, 7, 15), QTime(12, 0), berlin)), QStringLiteral("&tz=%2B02%3A00"));
    }

    void deviceOffline_data()
    {
        QTest::addColumn<int>("mode"); // FakeConnectivity::Mode
        QTest::addColumn<QStringList>("types"); // {"?"} = cannot tell
        QTest::addColumn<QString>("server"); // "ok", "error status", "down", "hang", "-" = not asked
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("waitSeconds");

        const int answer = int(FakeConnectivity::Mode::Answer);
        QTest::newRow("wifi") << answer << QStringList{"wifi"} << "-" << false << 0;
        // One usable connection is enough: "none" beside "ethernet" does not make the device
        // offline, and the server is not asked.
        QTest::newRow("none and ethernet") << answer << QStringList{"none", "ethernet"} << "-" << false << 0;
        // Not knowing counts as online, whether the source cannot tell, fails or does not reply.
        // Only a clear report of no connection leads to the server check.
        QTest::newRow("cannot tell") << answer << QStringList{"?"} << "-" << false << 0;
        QTest::newRow("query fails") << int(FakeConnectivity::Mode::Fail) << QStringList{} << "-" << false << 0;
        // The connectivity query gets 5 s. After that the device is taken to be online, without a
        // request to the server.
        QTest::newRow("query hangs") << int(FakeConnectivity::Mode::Hang) << QStringList{} << "-" << false << 5;
        QTest::newRow("none, server answers") << answer << QStringList{"none"} << "ok" << false << 0;
        // Any HTTP answer proves that the network works, so a 503 means online just as a 200 does.
        QTest::newRow("none, server answers 503") << answer << QStringList{"none"} << "error status" << false << 0;
        QTest::newRow("none, server refuses") << answer << QStringList{"none"} << "down" << true << 0;
        // The server check has its own limit of 6 s, shorter than the 20 s of an ordinary request.
        // Running into it counts as offline.
        QTest::newRow("none, server hangs") << answer << QStringList{"none"} << "hang" << true << 6;
        // An empty list is treated like "none": the server has the last word.
        QTest::newRow("empty list, server down") << answer << QStringList{} << "down" << true << 0;
    }
    void deviceOffline()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, types);
        QFETCH(QString, server);
        QFETCH(bool, offline);
        QFETCH(int, waitSeconds);

        World w;
        w.http->setTvToken(QStringLiteral("tok"));
        if (types == QStringList{"?"})
            w.connectivity.set(std::nullopt);
        else
            w.connectivity.set(types);
        w.connectivity.setMode(FakeConnectivity::Mode(mode));
        if (server == "ok")
            w.transport.answer(QStringLiteral("/"), 200);
        else if (server == "error status")
            w.transport.answer(QStringLiteral("/"), 503);
        else if (server == "down")
            w.transport.fail(QStringLiteral("/"), QStringLiteral("Connection refused"));
        else if (server == "hang")
            w.transport.hang(QStringLiteral("/"));

        TaskProbe<bool> probe(w.http->isDeviceOffline());
        if (waitSeconds > 0) {
            // Stops 1 ms before the limit to show that the result is still open, then takes the
            // last step. Both a limit that is too short and one that is too long fail here.
            w.clock.advance(std::chrono::seconds(waitSeconds) - 1ms);
            QVERIFY(!probe.isDone());
            w.clock.advance(1ms);
        }
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), offline);

        const auto heads = w.transport.requests();
        // "-" rows must not touch the network at all, and the others send exactly one request,
        // with no retry.
        QCOMPARE(heads.size(), server == "-" ? 0 : 1);
        if (!heads.isEmpty()) {
            QCOMPARE(heads[0].request.method, QByteArray("HEAD"));
            QCOMPARE(heads[0].request.url, QUrl(w.settings.appServerBase));
            // A token is set above, yet the check must not carry it: the request is a bare HEAD to
            // the application server's base address.
            QVERIFY(heads[0].request.headers.isEmpty());
        }
    }

    void reachabilityProbeShared()
    {
        World w;
        w.connectivity.set(QStringList{"none"});
        w.transport.answer(QStringLiteral("/"), 200, {}, {}, 2s);

        // The first two calls start together and the third joins 1 s later, while the check is
        // still running. All three get the answer that arrives at 2 s, from a single request.
        TaskProbe<bool> a(w.http->isDeviceOffline());
        TaskProbe<bool> b(w.http->isDeviceOffline());
        w.clock.advance(1s);
        TaskProbe<bool> c(w.http->isDeviceOffline());
        w.clock.advance(1s);
        QVERIFY(a.isDone() && b.isDone() && c.isDone());
        QVERIFY(!a.value() && !b.value() && !c.value());
        QCOMPARE(w.transport.requests().size(), 1);

        // The server goes away; within 30 s of the probe's start the old answer still holds.
        w.transport.fail(QStringLiteral("/"), QStringLiteral("Network unreachable"));
        w.clock.advance(27999ms); // 29.999 s after the start
        TaskProbe<bool> d(w.http->isDeviceOffline());
        QVERIFY(d.isDone());
        QVERIFY(!d.value());
        QCOMPARE(w.transport.requests().size(), 1);

        // Now 30 s after the check began, the kept answer has expired and a new request finds the
        // server gone. The age counts from the start of the check, not from its answer at 2 s;
        // otherwise the old result would hold until 32 s.
        w.clock.advance(1ms);
        TaskProbe<bool> e(w.http->isDeviceOffline());
        QVERIFY(e.isDone());
        QVERIFY(e.value());
        QCOMPARE(w.transport.requests().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstHttpAccess)
#include "tst_http_access.moc"
