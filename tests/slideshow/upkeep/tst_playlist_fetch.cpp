// The one playlist fetch of a screen's upkeep, against a scripted server on the virtual clock: what
// it answers for each kind of reply, and when the answer no longer matters.

#include "core/deployment_settings.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "slideshow/upkeep/playlist_fetch.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

// Lets the data tables below hold a Reason: addColumn and QFETCH find a column's type through its
// metatype. The macro must stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(qb::PlaylistFetch::Reason)

namespace {

using Reason = PlaylistFetch::Reason;
using Result = PlaylistFetch::Result;

const QString kPath = QStringLiteral("/function_slider.php");

// Everything one fetch needs, wired together. Members are built in the order they are declared,
// and the later ones take references to the earlier ones, so reordering them would hand out
// objects that do not exist yet. The log comes first and so outlives the rest.
struct FetchWorld {
    FetchWorld() { settings.appServerBase = QStringLiteral("https://app.example.test"); }

    TaskProbe<Result> fetch(PlaylistFetch::Request request)
    {
        return TaskProbe<Result>(playlists.fetch(std::move(request)));
    }

    LogCapture log;
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0))};
    DeploymentSettings settings;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    HttpAccess http{clock, transport, settings, connectivity};
    Endpoints endpoints{settings};
    PlaylistFetch playlists{clock, http, endpoints, QStringLiteral("482913")};
};

// A header that counts and two pictures.
QByteArray goodBody()
{
    // Dumps as a list of three objects: the counter, then a.jpg and b.jpg. The first is taken as
    // the header, so the tests expect two slides.
    nlohmann::ordered_json body = nlohmann::ordered_json::array();
    body.push_back({{"counter", "1"}});
    for (const char* name : {"a", "b"})
        body.push_back({{"url", std::string("http://media.example/") + name + ".jpg"}});
    return QByteArray::fromStdString(body.dump());
}

// Balanced brackets, so nested(3) is "[[[]]]". The text is valid JSON at every depth, which leaves
// the depth limit as the only reason to refuse it.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

// QtTest runs each slot once per row of its _data partner. Every run builds its own FetchWorld, so
// request counts start at zero and no scripted reply carries over.
class TstPlaylistFetch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultsAndReasons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<bool>("hasHeader");
        QTest::addColumn<int>("slides");
        QTest::addColumn<QString>("fault");
        const QByteArray good = goodBody();
        QTest::newRow("good body") << 200 << good << Reason::Fetched << true << 2 << QString();
        // Without a header object the first element counts as a slide too, and bare numbers are
        // accepted as slides: two elements, two slides.
        QTest::newRow("a list without a header") << 200 << QByteArray("[1,2]") << Reason::Fetched << false << 2 << QString();
        QTest::newRow("an empty list") << 200 << QByteArray("[]") << Reason::Fetched << false << 0 << QString();
        QTest::newRow("non-200 status") << 503 << QByteArray("busy") << Reason::Status << false << 0 << QString();
        // The body would parse to two slides, so the expected 0 shows that the status decides
        // before the list is used.
        QTest::newRow("not found, a list body") << 404 << good << Reason::Status << false << 0 << QString();
        QTest::newRow("bad JSON") << 200 << QByteArray("<html>502</html>") << Reason::NotAList << false << 0
                                  << QStringLiteral("the reply is not a JSON list");
        QTest::newRow("an object, not a list") << 200 << QByteArray(R"({"no_data":"0"})") << Reason::NotAList << false << 0
                                               << QStringLiteral("the reply is not a JSON list");
        QTest::newRow("too deep") << 200 << nested(JsonLimits::kMaxDepth + 1) << Reason::NotAList << false << 0
                                  << QStringLiteral("the reply is not a JSON list");
        // The outermost list holds a single element, the rest of the nesting, hence one slide.
        QTest::newRow("as deep as allowed") << 200 << nested(JsonLimits::kMaxDepth) << Reason::Fetched << false << 1
                                            << QString();
    }
    void resultsAndReasons()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Reason, reason);
        QFETCH(bool, hasHeader);
        QFETCH(int, slides);
        QFETCH(QString, fault);
        FetchWorld w;
        w.transport.answer(kPath, status, body);
        const TaskProbe<Result> probe = w.fetch({});
        w.clock.advance(10ms);
        QVERIFY(probe.isDone());
        const Result got = probe.value();
        QCOMPARE(got.reason, reason);
        // Status and body come back for refused replies as well, such as 503 with "busy".
        QCOMPARE(got.status, status);
        QCOMPARE(got.body, body);
        QCOMPARE(got.fault, fault);
        QCOMPARE(got.reply.hasHeader, hasHeader);
        QCOMPARE(int(got.reply.playlist.slides.size()), slides);
        // The empty list is left out here, so this test settles nothing about its signature.
        // has_value() is checked first because reading an empty optional is undefined.
        if (got.fetched() && slides > 0) {
            QVERIFY(got.reply.playlist.signature.has_value());
            QCOMPARE(*got.reply.playlist.signature, PlaylistRecords::playlistSig(got.reply.playlist.slides));
        }
        if (hasHeader)
            QCOMPARE(got.reply.playlist.header["counter"], nlohmann::ordered_json("1"));
        // Exactly one request in every row: the fetch itself does not try again after a bad status
        // or body.
        QCOMPARE(w.transport.requestsTo(kPath).size(), 1);
    }

    void failuresWithoutAReply_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("doneAfterMs");
        QTest::newRow("transport failure") << false << Reason::Failed << QStringLiteral("connection refused") << 10;
        // The request's own time limit (20 s) comes before the fetch's 30 s.
        QTest::newRow("a server that never answers") << true << Reason::Failed << QString() << 20000;
    }
    void failuresWithoutAReply()
    {
        QFETCH(bool, hangs);
        QFETCH(Reason, reason);
        QFETCH(QString, fault);
        QFETCH(int, doneAfterMs);
        FetchWorld w;
        if (hangs)
            w.transport.hang(kPath);
        else
            w.transport.fail(kPath, QStringLiteral("connection refused"));
        const TaskProbe<Result> probe = w.fetch({});
        w.clock.advance(std::chrono::milliseconds(doneAfterMs - 1));
        // For the refused connection 10 ms is an upper bound: 9 ms have passed and the fetch must
        // already be done. For the silent server the time is exact: at 19999 ms it must still be
        // waiting, and the next step takes it past 20000.
        QCOMPARE(probe.isDone(), doneAfterMs <= 10);
        w.clock.advance(10ms);
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value().reason, reason);
        // The silent server's row names no text, so contains() holds for whatever the fault says;
        // the check after this one still demands some text.
        QVERIFY2(probe.value().fault.contains(fault), qPrintable(probe.value().fault));
        QVERIFY(!probe.value().fault.isEmpty());
        QVERIFY(probe.value().failed());
    }

    // The time-stamped fetch asks for the playlist of the given minute; a body at hand is read
    // without asking.
    void whatIsAsked()
    {
        FetchWorld w;
        w.transport.answer(kPath, 200, "[{}]");
        PlaylistFetch::Request stamped;
        // Differs from the world's clock, which starts at 10:00, so "07" below can only come from
        // the request. The 30 seconds are dropped.
        stamped.at = QDateTime(QDate(2026, 3, 2), QTime(10, 7, 30));
        const TaskProbe<Result> first = w.fetch(std::move(stamped));
        w.clock.advance(10ms);
        QVERIFY(first.isDone() && first.value().fetched());
        const QList<FakeHttpTransport::Recorded> asked = w.transport.requestsTo(kPath);
        // A mismatch returns from the test here, which keeps asked[0] from reading an empty list.
        QCOMPARE(asked.size(), 1);
        const QUrlQuery query(asked[0].request.url);
        QCOMPARE(query.queryItemValue(QStringLiteral("date")), QStringLiteral("20260302"));
        QCOMPARE(query.queryItemValue(QStringLiteral("hour")), QStringLiteral("10"));
        QCOMPARE(query.queryItemValue(QStringLiteral("min")), QStringLiteral("07"));

        PlaylistFetch::Request inHand;
        inHand.inHand = goodBody();
        const TaskProbe<Result> second = w.fetch(std::move(inHand));
        // The clock has not moved since the call, so a body in hand is answered at once, with
        // status 200 although no server replied.
        QVERIFY(second.isDone());
        QVERIFY(second.value().fetched());
        QCOMPARE(second.value().status, 200);
        QCOMPARE(int(second.value().reply.playlist.slides.size()), 2);
        // Still the one request of the first fetch.
        QCOMPARE(w.transport.requestsTo(kPath).size(), 1);
    }

    // An answer nobody wants any more is Stale: the asker went away during the request, or no
    // longer wants it when the reply comes. A reply's status is answered before that.
    void answersThatNoLongerMatter_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("askerGone");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("asker gone") << 200 << true << true << Reason::Stale;
        // With the 500 row below this fixes the order of the checks: a lost asker outranks the
        // status, and the status outranks wanted().
        QTest::newRow("asker gone, another status") << 500 << true << true << Reason::Stale;
        QTest::newRow("no longer wanted") << 200 << false << false << Reason::Stale;
        QTest::newRow("not wanted, another status") << 500 << false << false << Reason::Status;
        QTest::newRow("still wanted") << 200 << false << true << Reason::Fetched;
    }
    void answersThatNoLongerMatter()
    {
        QFETCH(int, status);
        QFETCH(bool, askerGone);
        QFETCH(bool, wanted);
        QFETCH(Reason, reason);
        FetchWorld w;
        // The reply takes 1 s, which leaves time to change things while the request is under way.
        w.transport.answer(kPath, status, "[{}]", {}, 1s);
        auto asker = std::make_unique<QObject>();
        bool stillWanted = true;
        PlaylistFetch::Request request;
        request.asker = asker.get();
        // Captures by reference, so the fetch sees the value at the moment it asks, not the one at
        // the start.
        request.wanted = [&stillWanted] { return stillWanted; };
        const TaskProbe<Result> probe = w.fetch(std::move(request));
        w.clock.advance(500ms);
        if (askerGone)
            asker.reset();
        stillWanted = wanted;
        // Brings the total to 1100 ms, just past the reply. The fetch must end even when its asker
        // is gone.
        w.clock.advance(600ms);
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value().reason, reason);
    }
};

// The Q_OBJECT class lives in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TstPlaylistFetch)
#include "tst_playlist_fetch.moc"
