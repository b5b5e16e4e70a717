/*
 * Runs the counter upload against a fake transport, a fake queue and a clock that moves when the
 * test advances it. A test fills the queue, starts an upload, a tick or a save through a probe,
 * then lets pending work settle. An upload takes the queued records as a batch, groups them by
 * destination, sends them in requests and puts back what was not accepted. Request bodies, take
 * counts, remaining ids and the failure count show the outcome. Clock steps of one second or one
 * millisecond on either side of a limit pin down each waiting time.
 */
#include "counting_world.h"
#include "log_capture.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

// Paths by which the fake transport is told what to answer and by which requests are looked up
// afterwards.
const QString kCount = QStringLiteral("/count.php");
const QString kAds = QStringLiteral("/ads.php");

// Ids are the prefix followed by 0 to n - 1, so they differ within one call and no record is
// dropped as a duplicate; callers need different prefixes to mix several groups.
CounterRecords plays(CountingWorld& w, int n, const QString& prefix, const QString& to = {})
{
    CounterRecords out;
    for (int i = 0; i < n; ++i)
        out.push_back(w.play(prefix + QString::number(i), 0, to));
    return out;
}

} // namespace

class TstCounterUpload : public QObject {
    Q_OBJECT

private slots:
    // A slide with its own counter address: its record goes there, the others to the screen's
    // address, and no body carries "_to".
    void ownCounterAddressGetsItsRecords()
    {
        CountingWorld w;
        w.transport.answer(kCount, 200);
        w.transport.answer(kAds, 200);
        // The ad play stands between the two own plays, so the own ones reach one request only if
        // records are grouped by destination rather than sent as runs of neighbours.
        w.queue.queue = {w.play("own1"), w.play("ad1", 0, CountingWorld::kAdsUrl), w.play("own2")};

        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        QVERIFY(run.isDone());
        QCOMPARE(w.sentIds(kCount), (QStringList{"own1", "own2"}));
        QCOMPARE(w.sentIds(kAds), QStringList{"ad1"});
        QCOMPARE(w.transport.requestsTo(kAds).first().request.url.toString(), CountingWorld::kAdsUrl);
        for (const auto& body : w.bodies(kCount) + w.bodies(kAds))
            for (const auto& r : body)
                QVERIFY(!r.contains("_to"));
        // After full success neither the queue nor the taken batch may hold anything, or the plays
        // would be counted again by the next upload.
        QVERIFY(w.queue.queue.empty());
        QVERIFY(w.queue.batch.empty());
    }

    void requestForm()
    {
        CountingWorld w;
        // Set before the upload starts, together with the token, so that the request is built for
        // an address on the service and carries the token header.
        w.settings.serviceDomain = QStringLiteral("example.com"); // the counter is on the service
        w.http.setTvToken(QStringLiteral("tok"));
        w.transport.answer(kCount, 200);
        w.queue.queue = {w.play("a")};
        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        const HttpRequest request = w.transport.requestsTo(kCount).first().request;
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Content-Type").value_or(""), QByteArray("application/json"));
        QCOMPARE(request.header("X-TV-Token").value_or(""), QByteArray("tok"));
        const auto body = CounterRecord::parse(request.body.toStdString());
        // Even a single record travels inside an array, so the receiver has one form to read.
        QVERIFY(body.is_array());
        QCOMPARE(body.size(), std::size_t(1));
        QCOMPARE(body[0], w.play("a"));
    }

    // A destination that does not answer within 90 s is a network error.
    void requestTimesOutAfter90Seconds()
    {
        CountingWorld w;
        w.transport.hang(kCount);
        w.queue.queue = {w.play("a")};
        VoidTaskProbe run(w.upload.postOfflineCounterData());
        // One second before the limit the request must still be pending; the next step reaches
        // exactly 90 s and ends it.
        w.clock.advance(89s);
        QVERIFY(!run.isDone());
        w.clock.advance(1s);
        QVERIFY(run.isDone());
        // The record goes back to the queue, since no answer means nobody confirmed it, and the
        // timeout counts as a failure for back-off.
        QCOMPARE(w.ids(w.queue.queue), QStringList{"a"});
        QCOMPARE(w.upload.flushFailures(), 1);
    }

    void duplicatesSentOnce_data()
    {
        QTest::addColumn<QString>("secondId");
        // Seconds added to the end of the second play, to make two plays differ in nothing but
        // their end.
        QTest::addColumn<int>("secondEndShift");
        QTest::addColumn<int>("sent");

        // The id decides when there is one: the ends differ by 5 s, but the equal ids still make
        // this one play.
        QTest::newRow("same record id") << "x" << 5 << 1;
        // Without ids the play's own data is compared, so an equal end gives one record and, in
        // the next row, an end 5 s later gives two.
        QTest::newRow("no id, same play") << "" << 0 << 1;
        QTest::newRow("no id, other end") << "" << 5 << 2;
        QTest::newRow("other id, same play") << "y" << 0 << 2;
    }
    void duplicatesSentOnce()
    {
        QFETCH(QString, secondId);
        QFETCH(int, secondEndShift);
        QFETCH(int, sent);

        CountingWorld w;
        w.transport.answer(kCount, 200);
        // The first record loses its id whenever the second has none, so those rows compare two
        // records without ids and not one with and one without.
        CounterRecord first = w.play(secondId.isEmpty() ? QString() : QStringLiteral("x"));
        CounterRecord second = w.play(secondId);
        const QDateTime end = QDateTime::fromString(QString::fromStdString(second["enddate"]), "yyyy-MM-dd-HH:mm:ss");
        second["enddate"] = end.addSecs(secondEndShift).toString("yyyy-MM-dd-HH:mm:ss").toStdString();
        w.queue.queue = {first, second};

        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        QCOMPARE(int(w.bodies(kCount).first().size()), sent);
        QVERIFY(w.queue.queue.empty()); // the repeated play is not put back either
    }

    // Two destinations, the first answering 500: its records go back, the second's are sent, and
    // the next uploads wait 1, 2, 4, 8, 16, 30 and 30 minutes.
    void refusingDestinationBacksOff()
    {
        CountingWorld w;
        w.transport.answer(kAds, 500);
        w.transport.answer(kCount, 200);
        // The larger the second argument, the earlier the start: "ad1" is the oldest, which puts
        // the refusing destination first.
        w.queue.queue = {w.play("ad1", 2, CountingWorld::kAdsUrl), w.play("own1", 1), w.play("ad2", 0, CountingWorld::kAdsUrl)};

        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        QCOMPARE(w.transport.requestsTo(kAds).size(), 1);
        // A status of 500 is an answer, so the upload goes on to the next destination; a network
        // error, tested further below, stops it.
        QCOMPARE(w.sentIds(kCount), QStringList{"own1"});
        QCOMPARE(w.ids(w.queue.queue), (QStringList{"ad1", "ad2"}));
        QVERIFY(w.upload.isBackingOff());

        // Minutes to wait after each failure in a row: doubled each time, with 32 cut to 30. The
        // failed upload above starts the first wait, and each retry in the loop fails and starts
        // the next.
        const QList<int> ladder{1, 2, 4, 8, 16, 30, 30};
        for (int minutes : ladder) {
            const int before = w.transport.requestsTo(kAds).size();
            w.clock.advance(std::chrono::minutes(minutes) - 1s);
            // Started one second before the wait ends: it must finish without a request and
            // without lengthening the wait, or the retry one second later would be refused too.
            VoidTaskProbe skipped(w.upload.postOfflineCounterData());
            w.settle();
            QVERIFY2(skipped.isDone(), "a skipped upload answers at once");
            QCOMPARE(w.transport.requestsTo(kAds).size(), before);
            w.clock.advance(1s);
            VoidTaskProbe retry(w.upload.postOfflineCounterData());
            w.settle();
            QCOMPARE(w.transport.requestsTo(kAds).size(), before + 1);
        }
        QCOMPARE(w.ids(w.queue.queue), (QStringList{"ad1", "ad2"}));
        // "own1" was accepted in the first upload, so the failure of the other destination must
        // not bring it back into the queue.
        QCOMPARE(w.transport.requestsTo(kCount).size(), 1); // nothing more to send there
    }

    void successEndsBackOff()
    {
        CountingWorld w;
        // Single replies are used up in order before the lasting answer applies: two failures,
        // then success.
        w.transport.once(kCount, FakeHttpTransport::reply(500));
        w.transport.once(kCount, FakeHttpTransport::reply(500));
        w.transport.answer(kCount, 200);
        w.queue.queue = {w.play("a")};

        VoidTaskProbe first(w.upload.postOfflineCounterData());
        // One minute is the wait after the first failure and two minutes the wait after the
        // second, so each retry starts just when it is allowed.
        w.clock.advance(1min);
        VoidTaskProbe second(w.upload.postOfflineCounterData());
        w.clock.advance(2min);
        VoidTaskProbe third(w.upload.postOfflineCounterData());
        w.settle();
        // Refused requests are listed too: the same record was put back twice and sent three
        // times.
        QCOMPARE(w.sentIds(kCount), (QStringList{"a", "a", "a"}));
        QCOMPARE(w.upload.flushFailures(), 0);
        QVERIFY(!w.upload.isBackingOff());

        // The next failure starts the ladder again at one minute.
        w.transport.once(kCount, FakeHttpTransport::reply(503));
        w.queue.queue = {w.play("b")};
        VoidTaskProbe fourth(w.upload.postOfflineCounterData());
        // Without the reset this would be the third failure in a row and wait 4 minutes; the retry
        // after 60 s would then make no fifth request.
        w.clock.advance(59s);
        VoidTaskProbe early(w.upload.postOfflineCounterData());
        w.settle();
        QCOMPARE(w.transport.requestsTo(kCount).size(), 4);
        w.clock.advance(1s);
        VoidTaskProbe late(w.upload.postOfflineCounterData());
        w.settle();
        QCOMPARE(w.transport.requestsTo(kCount).size(), 5);
    }

    // A network error on the first destination: no request to the second, everything back.
    void networkErrorStopsLaterDestinations()
    {
        CountingWorld w;
        w.transport.fail(kCount, QStringLiteral("connection refused"));
        w.transport.answer(kAds, 200);
        // By start the order is own1, ad1, own2. The own plays form one group, and it comes first
        // because it holds the oldest record.
        w.queue.queue = {w.play("own1", 3), w.play("ad1", 2, CountingWorld::kAdsUrl), w.play("own2", 1)};

        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        QCOMPARE(w.transport.requestsTo(kCount).size(), 1);
        QCOMPARE(w.transport.requestsTo(kAds).size(), 0);
        // Records return grouped by destination and not by start, so "own2" stands before the
        // older "ad1"; the untried group is put back as well.
        QCOMPARE(w.ids(w.queue.queue), (QStringList{"own1", "own2", "ad1"}));
        QCOMPARE(w.upload.flushFailures(), 1);
    }

    // 450 records: requests of 200, 200 and 50, in order of their start; a refused second request
    // puts back only what was not accepted.
    void chunksOf200_data()
    {
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<int>("requests");
        // Records expected back in the queue. With the second request refused these are its 200
        // and the 50 never sent, so a refusal also stops the remaining requests to that
        // destination.
        QTest::addColumn<int>("putBack");
        QTest::newRow("all accepted") << 200 << 3 << 0;
        QTest::newRow("second refused") << 500 << 2 << 250;
    }
    void chunksOf200()
    {
        QFETCH(int, secondStatus);
        QFETCH(int, requests);
        QFETCH(int, putBack);

        CountingWorld w;
        // The first two requests get their own replies; the lasting answer below covers the third
        // if it is made.
        w.transport.once(kCount, FakeHttpTransport::reply(200));
        w.transport.once(kCount, FakeHttpTransport::reply(secondStatus));
        w.transport.answer(kCount, 200);
        for (int i = 0; i < 450; ++i) // newest first: the upload orders them by start
            w.queue.queue.push_back(w.play(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), i));

        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        const auto bodies = w.bodies(kCount);
        QCOMPARE(bodies.size(), requests);
        // Sizes by position; when the second request is refused, just the first two are compared.
        const QList<int> sizes{200, 200, 50};
        QStringList sent;
        for (int i = 0; i < bodies.size(); ++i) {
            QCOMPARE(int(bodies[i].size()), sizes[i]);
            for (const auto& r : bodies[i])
                sent << QString::fromStdString(r["startdate"]);
        }
        QStringList sorted = sent;
        // The date text runs from year to second with fixed widths, so sorting it as text sorts it
        // by time, across request borders as well.
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sent, sorted);
        QCOMPARE(int(w.queue.queue.size()), putBack);
        // Start order runs from p449 down to p000. The first request takes p449 to p250, so the
        // oldest record left, and the first one put back, is p249.
        if (putBack)
            QCOMPARE(QString::fromStdString(w.queue.queue.front()["record_id"]), QStringLiteral("p249"));
    }

    void datesValidated_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("sent");
        // Start text expected in the body, which for encoded input is the decoded and trimmed
        // form; it is empty where the record is dropped.
        QTest::addColumn<QString>("sentStart");

        const QString s = QStringLiteral("2026-03-02-08:59:00");
        const QString e = QStringLiteral("2026-03-02-08:59:10");
        auto b64 = [](const QString& t) { return QString::fromLatin1(t.toUtf8().toBase64()); };
        QTest::newRow("plain") << s << e << true << s;
        QTest::newRow("base64, decoded") << b64(s) << b64(e) << true << s;
        // Blanks are trimmed once the text is decoded; the last row shows that plain text with a
        // leading space gets no such help and is dropped.
        QTest::newRow("base64 with blanks, trimmed") << b64(" " + s + "\n") << b64(e) << true << s;
        QTest::newRow("base64 of garbage") << b64("yesterday") << b64(e) << false << "";
        QTest::newRow("base64 of invalid UTF-8") << QStringLiteral("/w==") << b64(e) << false << "";
        // Both dates must have the same form: one encoded and one plain date make the record
        // invalid, though each could be read by itself.
        QTest::newRow("only one base64") << b64(s) << e << false << "";
        QTest::newRow("missing start") << "" << e << false << "";
        QTest::newRow("no real day") << "2026-02-30-10:00:00" << e << false << "";
        QTest::newRow("no real time") << "2026-03-02-25:00:00" << e << false << "";
        QTest::newRow("bad end form") << s << "2026-03-02 08:59:10" << false << "";
        // It has the right shape, but month 0 and day 0 make no real date, so checking the pattern
        // alone would let it through.
        QTest::newRow("the failure date") << "0000-00-00-00:00:00" << e << false << "";
        QTest::newRow("space-padded") << " " + s << e << false << "";
    }
    void datesValidated()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, sent);
        QFETCH(QString, sentStart);

        CountingWorld w;
        w.transport.answer(kCount, 200);
        CounterRecord r = w.play("a");
        r["startdate"] = start.toStdString();
        r["enddate"] = end.toStdString();
        // The good record ensures that a request is made even when the other is dropped, so there
        // is a body to look at.
        w.queue.queue = {r, w.play("good")};

        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();

        const CounterRecord body = w.bodies(kCount).first();
        QCOMPARE(int(body.size()), sent ? 2 : 1);
        if (sent) {
            // The record is found by its id, so the check does not depend on the order of the two
            // within the body.
            const auto& got = body[0]["record_id"] == "a" ? body[0] : body[1];
            QCOMPARE(QString::fromStdString(got["startdate"]), sentStart);
            QCOMPARE(QString::fromStdString(got["enddate"]), QStringLiteral("2026-03-02-08:59:10"));
        }
        QVERIFY(w.queue.queue.empty()); // a dropped record is not put back
    }

    // Ten own plays within 20 minutes wait until the oldest is 29 minutes old; a paid play or one
    // without a start goes at the next tick.
    void tickWaitsForOwnPlays()
    {
        CountingWorld w;
        w.transport.answer(kCount, 200);
        // Plays are added at minutes 0, 2, ... 18, and the clock stops at minute 20.
        for (int i = 0; i < 10; ++i) {
            w.queue.queue.push_back(w.play(QString::number(i)));
            w.clock.advance(2min);
        }
        // The oldest is 20 minutes old.
        LogCapture log;
        VoidTaskProbe tick(w.upload.counterTick());
        w.settle();
        QCOMPARE(w.transport.requestsTo(kCount).size(), 0);
        QVERIFY(log.lines.contains(QStringLiteral("⏳ Counter: 10 apni play(s) — 30 min batch ka intezar")));

        // Brings the oldest play to 28 min 59 s, still too young; the second added after this tick
        // makes it exactly 29 minutes and the batch is due.
        w.clock.advance(9min - 1s);
        VoidTaskProbe early(w.upload.counterTick());
        w.settle();
        QCOMPARE(w.transport.requestsTo(kCount).size(), 0);

        w.clock.advance(1s);
        VoidTaskProbe due(w.upload.counterTick());
        w.settle();
        QCOMPARE(w.sentIds(kCount).size(), 10);
    }

    void tickSendsSoon_data()
    {
        // Key and value are written over an otherwise ordinary record, so that one change is all
        // that can make the tick send.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("paid") << "ad" << "1";
        QTest::newRow("own destination") << "_to" << CountingWorld::kAdsUrl;
        QTest::newRow("no start") << "startdate" << "";
    }
    void tickSendsSoon()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        CountingWorld w;
        w.transport.answer(kCount, 200);
        w.transport.answer(kAds, 200);
        CounterRecord r = w.play("x");
        r[key.toStdString()] = value.toStdString();
        w.queue.queue = {w.play("own"), r};

        VoidTaskProbe tick(w.upload.counterTick());
        w.settle();
        // The take is counted and not the request bodies, because the record without a start is
        // dropped when dates are checked, and the ad row goes to another path than the one with
        // its own destination.
        QCOMPARE(w.queue.takes, 1);
    }

    void tickSendsAnOldBatch()
    {
        CountingWorld w;
        w.transport.answer(kCount, 200);
        // Stands for records taken by an earlier upload that did not finish; the queue itself is
        // empty, so the tick has to look at the batch too.
        w.queue.batch = {w.play("left")};
        VoidTaskProbe tick(w.upload.counterTick());
        w.settle();
        QCOMPARE(w.sentIds(kCount), QStringList{"left"});

        VoidTaskProbe idle(w.upload.counterTick()); // nothing queued, no batch: no upload
        w.settle();
        // Still the one take from the first tick: an idle tick must not even start an upload.
        QCOMPARE(w.queue.takes, 1);
    }

    // Callers while an upload runs share it: one take, one request.
    void concurrentCallersShareOneUpload()
    {
        CountingWorld w;
        // The answer comes after 5 s, which keeps the upload running while the other callers
        // arrive.
        w.transport.answer(kCount, 200, {}, {}, 5s);
        w.queue.queue = {w.play("a")};

        VoidTaskProbe first(w.upload.postOfflineCounterData());
        // Being forced makes no difference here: it joins the running upload instead of starting a
        // second one.
        VoidTaskProbe second(w.upload.postOfflineCounterData(true));
        VoidTaskProbe tick(w.upload.counterTick());
        w.clock.advance(1s);
        QVERIFY(w.upload.isUploading());
        QVERIFY(!first.isDone() && !second.isDone());
        w.clock.advance(5s);
        QVERIFY(first.isDone() && second.isDone() && tick.isDone());
        QCOMPARE(w.queue.takes, 1);
        QCOMPARE(w.transport.requestsTo(kCount).size(), 1);

        VoidTaskProbe after(w.upload.postOfflineCounterData()); // a new upload once it ended
        w.settle();
        // An upload called directly takes from the queue even when it is empty, so the count rises
        // although no new play was added.
        QCOMPARE(w.queue.takes, 2);
    }

    // During back-off a forced upload passes at most once per 60 seconds.
    void forcedUploadsDuringBackOff()
    {
        CountingWorld w;
        w.transport.answer(kCount, 500);
        w.queue.queue = {w.play("a")};
        VoidTaskProbe failing(w.upload.postOfflineCounterData());
        w.settle();
        QCOMPARE(w.upload.flushFailures(), 1);
        // The wait after the first failure lasts 60 s, so at 59 s a normal upload is still held
        // back and makes no take.
        w.clock.advance(59s);

        VoidTaskProbe normal(w.upload.postOfflineCounterData());
        w.settle();
        QCOMPARE(w.queue.takes, 1);

        VoidTaskProbe forced(w.upload.postOfflineCounterData(true)); // passes; fails again: 2 min
        w.settle();
        QCOMPARE(w.queue.takes, 2);

        // Now at 118 s, 59 s after the forced upload that passed; one more second completes the 60
        // and the next forced one goes through, though back-off lasts until 179 s.
        w.clock.advance(59s);
        VoidTaskProbe tooSoon(w.upload.postOfflineCounterData(true));
        w.settle();
        QCOMPARE(w.queue.takes, 2);

        w.clock.advance(1s);
        VoidTaskProbe again(w.upload.postOfflineCounterData(true));
        w.settle();
        QCOMPARE(w.queue.takes, 3);
        QCOMPARE(w.upload.flushFailures(), 3);
    }

    void nothingToSendLeavesBackOff()
    {
        CountingWorld w;
        w.transport.once(kCount, FakeHttpTransport::reply(500));
        w.queue.queue = {w.play("a")};
        VoidTaskProbe failing(w.upload.postOfflineCounterData());
        w.settle();
        w.queue.queue.clear();
        w.clock.advance(1min);
        VoidTaskProbe empty(w.upload.postOfflineCounterData());
        w.settle();
        QCOMPARE(w.queue.takes, 2);
        // An upload with nothing to send is neither success nor failure: the count stays at 1, and
        // back-off is over just because its minute has passed.
        QCOMPARE(w.upload.flushFailures(), 1);
        QVERIFY(!w.upload.isBackingOff());
    }

    // An unexpected error keeps the batch for the next take and backs off.
    void unexpectedErrorKeepsTheBatch_data()
    {
        QTest::addColumn<bool>("inTake");
        QTest::newRow("take fails") << true;
        QTest::newRow("finish fails") << false;
    }
    void unexpectedErrorKeepsTheBatch()
    {
        QFETCH(bool, inTake);
        CountingWorld w;
        // The refusal gives the upload records to put back, which is the step where the failing
        // rewrite strikes.
        w.transport.answer(kCount, 500);
        w.queue.queue = {w.play("a")};
        w.queue.failTake = inTake;
        w.queue.failFinish = !inTake;
        LogCapture log;
        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();
        QVERIFY(run.isDone());
        // In the second row both the refusal and the failed rewrite occur, yet the upload counts
        // as one failure, so the wait is one minute in both rows.
        QCOMPARE(w.upload.flushFailures(), 1);
        const QString line = inTake ? QStringLiteral("⚠️ Unexpected error in counter batch: queue file unreadable")
                                    : QStringLiteral("⚠️ Unexpected error in counter batch: rewrite failed");
        QVERIFY(log.lines.contains(line));

        w.queue.failTake = w.queue.failFinish = false;
        w.transport.answer(kCount, 200);
        w.clock.advance(1min);
        VoidTaskProbe retry(w.upload.postOfflineCounterData());
        w.settle();
        // The last id is checked because the row with the failing finish has already sent the
        // record once, in the refused request.
        QCOMPARE(w.sentIds(kCount).last(), QStringLiteral("a"));
        QVERIFY(w.queue.batch.empty() && w.queue.queue.empty());
    }

    // Records with no destination, or one that is no web address, are kept and hold up no other
    // destination.
    void recordsWithoutUsableDestination_data()
    {
        QTest::addColumn<QString>("screenUrl");
        // The kept record's own destination; if empty, the record depends on the screen's address,
        // which the second row leaves empty as well.
        QTest::addColumn<QString>("keptTo");
        QTest::newRow("no web address") << CountingWorld::kCounterUrl << "file:///etc/passwd";
        QTest::newRow("screen without address") << "" << "";
    }
    void recordsWithoutUsableDestination()
    {
        QFETCH(QString, screenUrl);
        QFETCH(QString, keptTo);
        CountingWorld w;
        w.transport.answer(kCount, 200);
        w.upload.setCounterUrl(screenUrl);
        // "sent" names its destination itself, so it can go out even when the screen has no
        // address; "kept" is older and would block it if groups were not independent.
        w.queue.queue = {w.play("kept", 1, keptTo), w.play("sent", 0, CountingWorld::kCounterUrl)};
        VoidTaskProbe run(w.upload.postOfflineCounterData());
        w.settle();
        QCOMPARE(w.transport.requests().size(), 1);
        QCOMPARE(w.sentIds(kCount), QStringList{"sent"});
        QCOMPARE(w.ids(w.queue.queue), QStringList{"kept"});
        // A record that cannot be addressed is no failure; counting it would hold back sendable
        // plays for as long as it stays queued.
        QCOMPARE(w.upload.flushFailures(), 0);
    }

    void saveQueuesAndSendsAt500()
    {
        CountingWorld w;
        w.transport.answer(kCount, 200);
        w.queue.queue = plays(w, 498, "old");
        VoidTaskProbe save(w.upload.saveCounterDataOffline(w.play("499")));
        w.settle();
        // The 499th play is just stored. The 500th triggers the upload from within the save, and
        // all 500 go out, more than one request can hold.
        QCOMPARE(w.upload.pendingPlayCount(), 499);
        QCOMPARE(w.queue.takes, 0);

        VoidTaskProbe fiveHundredth(w.upload.saveCounterDataOffline(w.play("500")));
        w.settle();
        QCOMPARE(w.queue.takes, 1);
        QCOMPARE(w.sentIds(kCount).size(), 500);
        QCOMPARE(w.upload.pendingPlayCount(), 0);
    }

    void saveFailureIsLogged()
    {
        CountingWorld w;
        w.queue.failAdd = true;
        LogCapture log;
        VoidTaskProbe save(w.upload.saveCounterDataOffline(w.play("a")));
        w.settle();
        // The save ends normally although the play was not stored; the log line is the sign of the
        // loss, so playback code awaiting it sees no error.
        QVERIFY(save.isDone() && !save.hasFailed());
        QCOMPARE(log.lines, QStringList{"⚠️ ERROR saving offline tracking data: disk full"});
    }

    // Inside a proof-of-play live window a saved play is uploaded 15 seconds later; one timer for
    // several plays; none after the window.
    void popLiveWindow()
    {
        CountingWorld w;
        w.transport.answer(kCount, 200);
        // The window closes 60 s from now on the server clock, the time by which saved plays are
        // judged.
        w.upload.openPopLiveWindow(w.serverClock.appNow().addSecs(60));
        w.queue.queue = {w.play("a")};
        w.upload.playSaved();
        w.clock.advance(5s);
        // At 5 s this neither restarts the running timer nor adds one: the upload still comes 15 s
        // after the first play, and a second timer would show as another take at 20 s.
        w.upload.playSaved();
        w.clock.advance(10s - 1ms);
        QCOMPARE(w.queue.takes, 0);
        w.clock.advance(1ms);
        QCOMPARE(w.queue.takes, 1);
        QCOMPARE(w.sentIds(kCount), QStringList{"a"});

        // The clock now stands at 65 s, past the 60 s window, so the next play starts no timer and
        // waits for the usual upload.
        w.clock.advance(50s); // the window has closed
        w.queue.queue = {w.play("b")};
        w.upload.playSaved();
        w.clock.advance(1min);
        QCOMPARE(w.queue.takes, 1);
    }
};

QTEST_GUILESS_MAIN(TstCounterUpload)
#include "tst_counter_upload.moc"
