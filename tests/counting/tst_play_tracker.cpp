/*
 * Follows a play or a schedule event from the tracker to the counter server over a test transport
 * and a manual clock. Schedule events are posted at once and go to the queue when that can't be
 * done; a successful post also sets off an upload of what waits there. Slide plays are put in the
 * queue, and the upload's tick sends them. Tests set the transport's answer before starting the
 * task, then settle or advance the clock before they look at requests, queue and log.
 */
#include "counting/play_tracker.h"
#include "counting_world.h"
#include "log_capture.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

const QString kCount = QStringLiteral("/count.php");

// Holds one tracker and what it is built from. The declaration order is the construction order:
// records needs platform, world and location, and tracker needs world and records, so tracker must
// stay below them.
struct Tracking {
    CountingWorld world;
    PlatformInfo platform{PlatformProbe::pretend(QStringLiteral("linux"))};
    NoLocationReports location;
    PlayRecordBuilder records{platform, world.serverClock, location};
    PlayTracker tracker{world.http, world.upload, records};
    CounterFields fields;
    // The two addresses differ so that medianame shows where a record's name came from: first.jpg
    // from the head of this list, last.jpg from the slide event's own address.
    std::vector<nlohmann::ordered_json> slides{
        nlohmann::ordered_json::parse(R"({"url":"https://c.example.com/first.jpg"})"),
        nlohmann::ordered_json::parse(R"({"url":"https://c.example.com/last.jpg"})")};

    Tracking()
    {
        fields.uniqueid = QStringLiteral("482913");
        fields.counterUrl = CountingWorld::kCounterUrl;
    }

    // Takes its time from the world's clock and gives a media address only to "slide", so the
    // other two events must find their name without one.
    ScheduleEventPlay event(const QString& name) const
    {
        const bool first = name == QLatin1String("schedule_start");
        return {name, world.clock.now(), first, !first,
                name == QLatin1String("slide") ? QStringLiteral("https://c.example.com/last.jpg") : QString()};
    }
    // The device has no link and the application server does not answer.
    void goOffline()
    {
        world.connectivity.set(QStringList{QStringLiteral("none")});
        world.transport.fail(QStringLiteral("/"), QStringLiteral("no route to host"));
    }
};

} // namespace

// Each test builds its own Tracking, so requests, queued records and clock time do not carry over.
// A log capture, where there is one, has to exist before the task starts, because the tracker logs
// while it runs.
class TstPlayTracker : public QObject {
    Q_OBJECT

private slots:
    // "schedule_start" goes as a one-element array, the other events as one object.
    void eventBodies_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("array");
        QTest::addColumn<QString>("medianame");
        QTest::newRow("schedule_start") << "schedule_start" << true << "first.jpg";
        QTest::newRow("slide") << "slide" << false << "last.jpg";
        QTest::newRow("schedule_end") << "schedule_end" << false << "schedule_end";
    }
    void eventBodies()
    {
        QFETCH(QString, event);
        QFETCH(bool, array);
        QFETCH(QString, medianame);

        Tracking t;
        t.world.transport.answer(kCount, 200);
        LogCapture log;
        VoidTaskProbe run(t.tracker.trackScheduleEvent(t.event(event), t.fields, false, t.slides));
        t.world.settle();

        QVERIFY(run.isDone());
        const auto requests = t.world.transport.requestsTo(kCount);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].request.header("Content-Type").value_or(""), QByteArray("application/json"));
        const auto body = CounterRecord::parse(requests[0].request.body.toStdString());
        QCOMPARE(body.is_array(), array);
        // Both shapes hold the same kind of record, so unwrapping the array lets the checks below
        // serve all rows.
        const CounterRecord record = array ? body.at(0) : body;
        if (array)
            QCOMPARE(body.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(record["medianame"]), medianame);
        QCOMPARE(QString::fromStdString(record["apptype"]), QStringLiteral("linux"));
        // A posted event must not stay in the queue as well, or a later upload would count it
        // twice.
        QVERIFY(t.world.queue.queue.empty());
        // The logged payload is compared with the body bytes that were sent, so the two can't
        // drift apart.
        QVERIFY(log.lines.contains(QStringLiteral("✅ Event '") + medianame
                                   + QStringLiteral("' tracked successfully with payload:")
                                   + QString::fromUtf8(requests[0].request.body)));
    }

    // A posted event starts an upload of what waits in the queue.
    void postedEventSendsTheQueue()
    {
        Tracking t;
        t.world.transport.answer(kCount, 200);
        t.world.queue.queue = {t.world.play("waiting", 0, {})};
        t.world.queue.queue[0]["ad"] = "1";
        VoidTaskProbe run(t.tracker.trackScheduleEvent(t.event("schedule_end"), t.fields, false, t.slides));
        t.world.settle();
        // One request is the event itself and the other is the upload that carries the waiting
        // record.
        QCOMPARE(t.world.transport.requestsTo(kCount).size(), 2);
        QCOMPARE(t.world.sentIds(kCount), QStringList{"waiting"});
    }

    // An event that cannot be posted is queued for the batch upload.
    void eventQueuedWhenNotPosted_data()
    {
        // The number of posts tells the rows apart: offline makes no attempt at all, while a
        // refusal or a broken connection comes after one attempt. In all three the record ends up
        // in the queue once.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("line");
        QTest::newRow("offline") << "offline" << 0 << "📴 No internet. Saving scheduled tracking data offline.";
        // The log gives the length of the response, 5 for "oops!", and not its text.
        QTest::newRow("refused") << "500" << 1 << "⚠️ Failed to track event. Status: 500, Response: 5 bytes";
        QTest::newRow("error") << "error" << 1 << "⚠️ Error tracking event: connection reset";
    }
    void eventQueuedWhenNotPosted()
    {
        QFETCH(QString, how);
        QFETCH(int, posts);
        QFETCH(QString, line);

        Tracking t;
        if (how == QLatin1String("offline"))
            t.goOffline();
        else if (how == QLatin1String("500"))
            t.world.transport.answer(kCount, 500, "oops!");
        else
            t.world.transport.fail(kCount, QStringLiteral("connection reset"));
        LogCapture log;
        VoidTaskProbe run(t.tracker.trackScheduleEvent(t.event("schedule_start"), t.fields, false, t.slides));
        // Ten seconds pass and the number of posts must still be 0 or 1, so a failed event is not
        // posted again within that time but left to the queue.
        t.world.clock.advance(10s);

        QVERIFY(run.isDone());
        QCOMPARE(t.world.transport.requestsTo(kCount).size(), posts);
        QCOMPARE(t.world.queue.queue.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(t.world.queue.queue[0]["medianame"]), QStringLiteral("first.jpg"));
        QVERIFY2(log.lines.contains(line), qPrintable(log.lines.join('\n')));
        QCOMPARE(t.world.queue.takes, 0); // nothing is uploaded after a failed post
    }

    void eventNotRecorded_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("counterUrl");
        QTest::addColumn<QString>("line");
        QTest::newRow("paused") << true << CountingWorld::kCounterUrl
                                << "⏸️ Tracking paused. Skipping schedule event: schedule_end";
        QTest::newRow("no counter address") << false << "" << "⚠️ No counter URL found, skipping tracking.";
    }
    void eventNotRecorded()
    {
        QFETCH(bool, paused);
        QFETCH(QString, counterUrl);
        QFETCH(QString, line);
        Tracking t;
        t.fields.counterUrl = counterUrl;
        LogCapture log;
        VoidTaskProbe run(t.tracker.trackScheduleEvent(t.event("schedule_end"), t.fields, paused, t.slides));
        t.world.settle();
        QVERIFY(run.isDone());
        QVERIFY(t.world.transport.requests().isEmpty());
        QVERIFY(t.world.queue.queue.empty());
        // Compares the whole log: the call is announced before either check, and one reason
        // follows. With no counter address the first line ends after the colon and space.
        QCOMPARE(log.lines, (QStringList{"DEBUG: _trackScheduleEvent called. _counterUrl: " + counterUrl, line}));
    }

    // An advertisement with its own counter address: its record carries "_to", goes out at the
    // next tick although it is new, reaches that address, and the body has no "_to".
    void ownCounterAddressEndToEnd()
    {
        Tracking t;
        t.world.transport.answer(QStringLiteral("/ads.php"), 200);
        const SlidePlay play{QStringLiteral("https://c.example.com/ad.mp4"), QStringLiteral("1"), CountingWorld::kAdsUrl,
                             t.world.clock.now(), t.world.clock.now().addSecs(15), QStringLiteral("m-1")};
        // Tracking puts the record in the queue, where "_to" can still be seen; the tick below
        // sends it.
        TaskProbe<bool> tracked(t.tracker.trackSlide(play, t.fields, false));
        t.world.settle();
        QCOMPARE(QString::fromStdString(t.world.queue.queue.at(0)["_to"]), CountingWorld::kAdsUrl);

        VoidTaskProbe tick(t.world.upload.counterTick());
        t.world.settle();
        const auto requests = t.world.transport.requestsTo(QStringLiteral("/ads.php"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].request.url.toString(), CountingWorld::kAdsUrl);
        const auto body = CounterRecord::parse(requests[0].request.body.toStdString());
        // The upload sends an array even for one record, unlike a single slide event, which goes
        // as a bare object.
        QCOMPARE(body.size(), std::size_t(1));
        QVERIFY(!body[0].contains("_to"));
        QCOMPARE(QString::fromStdString(body[0]["media_id"]), QStringLiteral("m-1"));
        QCOMPARE(QString::fromStdString(body[0]["medianame"]), QStringLiteral("ad.mp4"));
        QVERIFY(t.world.transport.requestsTo(kCount).isEmpty());
        QVERIFY(t.world.queue.queue.empty());
    }

    // A play is queued when tracking isn't paused and the screen or the slide has an address, so a
    // slide's own address is enough when the screen's is empty. With both empty nothing is queued
    // and the call answers false. The "-" stands for no address supplied, which is not the same as
    // an empty one.
    void slidePlays_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("counterUrl");
        QTest::addColumn<QString>("slideCounterUrl"); // "-" = none
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("to"); // "-" = no "_to"
        QTest::newRow("screen's address") << false << CountingWorld::kCounterUrl << "-" << true << "-";
        QTest::newRow("slide's own address") << false << CountingWorld::kCounterUrl << CountingWorld::kAdsUrl << true
                                             << CountingWorld::kAdsUrl;
        QTest::newRow("only the slide has one") << false << "" << CountingWorld::kAdsUrl << true << CountingWorld::kAdsUrl;
        QTest::newRow("no address at all") << false << "" << "" << false << "-";
        QTest::newRow("paused") << true << CountingWorld::kCounterUrl << "-" << false << "-";
    }
    void slidePlays()
    {
        QFETCH(bool, paused);
        QFETCH(QString, counterUrl);
        QFETCH(QString, slideCounterUrl);
        QFETCH(bool, queued);
        QFETCH(QString, to);

        Tracking t;
        t.fields.counterUrl = counterUrl;
        SlidePlay play{QStringLiteral("https://c.example.com/a.jpg"), QStringLiteral("1"), std::nullopt,
                       t.world.clock.now(), t.world.clock.now().addSecs(10), {}};
        if (slideCounterUrl != QLatin1String("-"))
            play.slideCounterUrl = slideCounterUrl;
        TaskProbe<bool> run(t.tracker.trackSlide(play, t.fields, paused));
        t.world.settle();
        QVERIFY(run.isDone());
        QCOMPARE(run.value(), queued);
        QCOMPARE(t.world.queue.queue.size(), std::size_t(queued ? 1 : 0));
        if (queued) {
            QCOMPARE(QString::fromStdString(t.world.queue.queue[0].value("_to", "-")), to);
            // The upload's count has to include a record the tracker has just queued.
            QCOMPARE(t.world.upload.pendingPlayCount(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TstPlayTracker)
#include "tst_play_tracker.moc"
