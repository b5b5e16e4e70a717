// The proof of play of a slideshow screen on the virtual clock: the records its shown slides
// queue, counting paused in the background and the upload at once on resume, own plays waiting 29
// minutes and paid plays going at the next tick, and the events of a scheduled playlist posted once
// each. The screens run with their real play counting, tracker and upload over an in-memory queue.

#include "../counting/counting_world.h"
#include "counting/play_tracker.h"
#include "schedule_world.h"
#include "slideshow/ad_limits.h"
#include "slideshow/screen_lifecycle.h"
#include "slideshow/screen_play_counting.h"

#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

const QString kCounterUrl = QStringLiteral("https://counter.example.test/count.php");
const QString kAdsUrl = QStringLiteral("https://ads.example.test/ads.php");

Json counterHeader(const QString& counter = QStringLiteral("yes"))
{
    return Json{{"counter", counter.toStdString()},
                {"counter_url", kCounterUrl.toStdString()},
                {"account_type", "premium"},
                {"provider_id", "77"},
                {"city", "Lahore"},
                {"country", "PK"},
                {"longitude", "74.3"},
                {"latitude", "31.5"}};
}

// An advertisement with a limit; with its own counter address when `counterUrl` is not null.
Json adSlide(const QString& name, const QString& counterUrl = {}, const QString& timing = QStringLiteral("7"))
{
    Json slide = imageSlide(name, {}, timing);
    slide["impressions_left"] = "100";
    slide["ad"] = "paid";
    if (!counterUrl.isNull())
        slide["counter_url"] = counterUrl.toStdString();
    return slide;
}

QString text(const CounterRecord& record, const char* key)
{
    return QString::fromStdString(record.value(key, std::string()));
}

QStringList keysOf(const CounterRecord& record)
{
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// The production parts of the proof of play over an in-memory queue, for the screens of a world.
struct Counting {
    Counting(Clock& clock, ServerClock& serverClock, HttpAccess& http, const PlatformInfo& platform)
        : clock(clock), upload(clock, serverClock, http, batches), records(platform, serverClock, location),
          tracker(http, upload, records)
    {
    }

    std::function<std::unique_ptr<PlayCounting>(AdLimits&, PlaylistControl&)> factory()
    {
        return [this](AdLimits& ads, PlaylistControl& screen) -> std::unique_ptr<PlayCounting> {
            auto made = std::make_unique<ScreenPlayCounting>(ScreenPlayCounting::Parts{clock, upload, tracker, ads, screen});
            current = made.get();
            return made;
        };
    }

    Clock& clock;
    FakeCounterQueue queue;
    QueueBatches<FakeCounterQueue> batches{queue};
    CounterUpload upload;
    NoLocationReports location;
    PlayRecordBuilder records;
    PlayTracker tracker;
    QPointer<ScreenPlayCounting> current;
};

// A slideshow screen of code "482913" with its real play counting, pictures from the scripted
// server and the counter address answering 200.
struct CountingScreen : SlideshowFakes {
    CountingScreen()
    {
        services.makePlayCounting = counting.factory();
        transport.answer(QStringLiteral("/count.php"), 200);
        transport.answer(QStringLiteral("/ads.php"), 200);
    }

    void open(std::vector<Json> slides, Json header = counterHeader())
    {
        QStringList names;
        for (const Json& slide : slides)
            names << QUrl(PlaylistRecords::url(slide)).fileName().chopped(4);
        servePictures(names);
        SlideshowRoute route;
        route.playlist.slides = std::move(slides);
        route.playlist.header = std::move(header);
        route.pairingCode = QStringLiteral("482913");
        session = std::make_unique<SlideshowSession>(services, std::move(route), routeId);
        session->start();
        clock.advance(1ms); // the queue's load, the immediate schedule check, then the first slide
    }
    // Lets `total` pass in steps of a second.
    void run(Duration total)
    {
        for (Duration passed = Duration::zero(); passed < total; passed += 1s)
            clock.advance(std::min<Duration>(1s, total - passed));
    }
    QStringList queuedIds() const { return idsOf(counting.queue.queue); }
    static QStringList idsOf(const CounterRecords& records)
    {
        QStringList ids;
        for (const CounterRecord& r : records)
            ids << text(r, "record_id");
        return ids;
    }
    // The record ids of every batch posted to a path, in order.
    QStringList postedIds(const QString& path) const
    {
        QStringList ids;
        for (const auto& r : transport.requestsTo(path)) {
            const CounterRecord body = CounterRecord::parse(r.request.body.toStdString());
            for (const CounterRecord& record : body)
                ids << text(record, "record_id");
        }
        return ids;
    }

    Counting counting{clock, serverClock, http, platform};
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    std::unique_ptr<SlideshowSession> session;
};

} // namespace

Q_DECLARE_METATYPE(nlohmann::ordered_json)

class TstPlayCounting : public QObject {
    Q_OBJECT

private slots:
    // One shown slide, one record: the screen's code and header fields, the play's times, the
    // slide's own counter address for an advertisement that names one.
    void shownSlideQueuesOneRecord_data()
    {
        QTest::addColumn<Json>("slide");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("recorded"); // records of the two plays: "a" then "b" (own content)
        QTest::addColumn<QString>("ad");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("adPlays");

        Json withMediaId = imageSlide(QStringLiteral("a"));
        withMediaId["media_id"] = 4411;
        QTest::newRow("own content") << withMediaId << "yes" << 2 << "" << "" << 0;
        QTest::newRow("advertisement with its own counter address")
            << adSlide(QStringLiteral("a"), kAdsUrl) << "yes" << 2 << "paid" << kAdsUrl << 1;
        QTest::newRow("advertisement with the header's counter address")
            << adSlide(QStringLiteral("a"), kCounterUrl) << "yes" << 2 << "paid" << "" << 1;
        QTest::newRow("advertisement without a counter address")
            << adSlide(QStringLiteral("a")) << "yes" << 2 << "paid" << "" << 1;
        QTest::newRow("counting off, advertisement with its own address")
            << adSlide(QStringLiteral("a"), kAdsUrl) << "no" << 1 << "paid" << kAdsUrl << 1;
        QTest::newRow("counting off, advertisement without one")
            << adSlide(QStringLiteral("a")) << "no" << 0 << "" << "" << 1;
        QTest::newRow("counting off") << imageSlide(QStringLiteral("a")) << "no" << 0 << "" << "" << 0;
    }
    void shownSlideQueuesOneRecord()
    {
        QFETCH(Json, slide);
        QFETCH(QString, counter);
        QFETCH(int, recorded);
        QFETCH(QString, ad);
        QFETCH(QString, to);
        QFETCH(int, adPlays);

        CountingScreen w;
        w.open({slide, imageSlide(QStringLiteral("b"), {}, QStringLiteral("600"))}, counterHeader(counter));
        const QDateTime shownAt = w.clock.now();
        w.run(10s); // "b" is on screen for ten minutes now
        QCOMPARE(w.session->ads().plays(urlOf(QStringLiteral("a"))), adPlays);

        const CounterRecords& queue = w.counting.queue.queue;
        QCOMPARE(int(queue.size()), recorded);
        QCOMPARE(w.counting.current->tickRunning(), recorded > 0);
        if (!recorded)
            return;
        const CounterRecord& r = queue.front();
        QStringList keys{"uniqueid",   "medianame", "apptype",   "startdate", "enddate",  "account_type",
                         "provider_id", "city",      "country",   "longitude", "latitude", "record_id"};
        if (slide.contains("media_id"))
            keys << "media_id";
        if (!ad.isEmpty())
            keys << "ad";
        if (!to.isEmpty())
            keys << "_to";
        QCOMPARE(keysOf(r), keys);
        QCOMPARE(text(r, "uniqueid"), QStringLiteral("482913"));
        QCOMPARE(text(r, "medianame"), QStringLiteral("a.jpg"));
        QCOMPARE(text(r, "apptype"), QStringLiteral("linux"));
        const QString format = QStringLiteral("yyyy-MM-dd-HH:mm:ss");
        QCOMPARE(text(r, "startdate"), shownAt.toString(format));
        QCOMPARE(text(r, "enddate"), shownAt.addSecs(7).toString(format));
        QCOMPARE(text(r, "account_type"), QStringLiteral("premium"));
        QCOMPARE(text(r, "provider_id"), QStringLiteral("77"));
        QCOMPARE(text(r, "city"), QStringLiteral("Lahore"));
        QCOMPARE(text(r, "country"), QStringLiteral("PK"));
        QCOMPARE(text(r, "longitude"), QStringLiteral("74.3"));
        QCOMPARE(text(r, "latitude"), QStringLiteral("31.5"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(text(r, "record_id")).hasMatch());
        if (recorded == 2)
            QVERIFY(text(r, "record_id") != text(queue.back(), "record_id"));
        if (slide.contains("media_id"))
            QCOMPARE(text(r, "media_id"), QStringLiteral("4411"));
        QCOMPARE(text(r, "ad"), ad);
        QCOMPARE(text(r, "_to"), to);
        // The next play of the screen ends where this one's time ends.
        QCOMPARE(w.session->counting().lastEndTime(),
                 std::optional<QDateTime>(shownAt.addSecs(recorded == 2 ? 7 + 600 : 7)));
        // Records without an address of their own go to the screen's.
        QCOMPARE(w.counting.upload.counterUrl(), kCounterUrl);
    }

    // In the background nothing is recorded; back in front, what was queued goes out at once,
    // through a back-off too, without waiting for the tick or the 29 minutes.
    void pausedRecordsNothingAndResumeUploads_data()
    {
        QTest::addColumn<bool>("backingOff");
        QTest::newRow("no back-off") << false;
        QTest::newRow("backing off after a refused upload") << true;
    }
    void pausedRecordsNothingAndResumeUploads()
    {
        QFETCH(bool, backingOff);
        CountingScreen w;
        w.open({imageSlide(QStringLiteral("a")), imageSlide(QStringLiteral("b"))});
        QCOMPARE(w.counting.queue.queue.size(), size_t(1));
        if (backingOff) {
            w.transport.once(QStringLiteral("/count.php"), FakeHttpTransport::reply(500));
            w.session->counting().postOfflineCounterData(false);
            w.clock.advance(0ms);
            QVERIFY(w.counting.upload.isBackingOff());
            QCOMPARE(w.counting.queue.queue.size(), size_t(1)); // put back
        }
        const int requestsBefore = int(w.transport.requestsTo(QStringLiteral("/count.php")).size());
        const QStringList queued = w.queuedIds();

        w.session->screen().onAppLifecycle(Qt::ApplicationHidden);
        w.run(50s); // seven slides shown
        QCOMPARE(w.queuedIds(), queued);
        QCOMPARE(int(w.transport.requestsTo(QStringLiteral("/count.php")).size()), requestsBefore);

        w.session->screen().onAppLifecycle(Qt::ApplicationActive);
        QCOMPARE(w.session->counting().lastEndTime(), std::optional<QDateTime>(w.serverClock.appNow()));
        w.clock.advance(0ms);
        const auto posts = w.transport.requestsTo(QStringLiteral("/count.php"));
        QCOMPARE(int(posts.size()), requestsBefore + 1);
        QCOMPARE(CountingScreen::idsOf(CounterRecord::parse(posts.last().request.body.toStdString())), queued);
        QCOMPARE(w.counting.queue.queue.size(), size_t(0));
        QVERIFY(!w.counting.upload.isBackingOff());
        // Plays are recorded again.
        w.run(8s);
        QCOMPARE(w.counting.queue.queue.size(), size_t(1));
    }

    // Own plays wait until the oldest is 29 minutes old and then go in one batch at the tick; a
    // paid play takes the whole queue with it at the next tick.
    void uploadWaitsForTheBatch_data()
    {
        QTest::addColumn<bool>("paid");
        QTest::addColumn<int>("uploadAt"); // s after the first play: the tick that uploads
        QTest::newRow("own plays: 29 minutes") << false << 1800;
        QTest::newRow("a paid play: the next tick") << true << 600;
    }
    void uploadWaitsForTheBatch()
    {
        QFETCH(bool, paid);
        QFETCH(int, uploadAt);
        CountingScreen w;
        const QString seventy = QStringLiteral("70");
        w.open({paid ? adSlide(QStringLiteral("a"), {}, seventy) : imageSlide(QStringLiteral("a"), {}, seventy),
                imageSlide(QStringLiteral("b"), {}, seventy)});
        QVERIFY(w.counting.current->tickRunning());

        w.run(std::chrono::seconds(uploadAt - 1));
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/count.php")).size(), 0);
        const QStringList queued = w.queuedIds();
        QCOMPARE(queued.size(), (uploadAt - 1) / 70 + 1);

        w.run(2s);
        const auto posts = w.transport.requestsTo(QStringLiteral("/count.php"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(w.postedIds(QStringLiteral("/count.php")), queued);
        QCOMPARE(w.counting.queue.queue.size(), size_t(0));
        QCOMPARE(w.counting.upload.pendingPlayCount(), 0);

        // The next batch forms from the plays after it.
        w.run(600s);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/count.php")).size(), paid ? 2 : 1);
    }

    // A screen that ends stops its tick; the queue keeps its plays for the next screen.
    void endedScreenStopsItsTick()
    {
        CountingScreen w;
        w.open({imageSlide(QStringLiteral("a")), imageSlide(QStringLiteral("b"))});
        QVERIFY(w.counting.current->tickRunning());
        w.session->dispose();
        QVERIFY(!w.counting.current->tickRunning());
        const size_t queued = w.counting.queue.queue.size();
        w.run(3600s);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/count.php")).size(), 0);
        QCOMPARE(w.counting.queue.queue.size(), queued);
    }

    // A screen that opens with counting on and finds plays of an earlier run sends them at once.
    void firstActivationSendsWhatWasQueued()
    {
        CountingScreen w;
        CountingWorld sample;
        w.counting.queue.queue = {sample.play(QStringLiteral("earlier-1"), 3), sample.play(QStringLiteral("earlier-2"), 2)};
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("600"))});
        w.clock.advance(0ms);
        QVERIFY(w.counting.current->trackingStarted());
        QCOMPARE(w.counting.queue.loads, 2); // the screen's start, then before the first activation's check
        QCOMPARE(w.postedIds(QStringLiteral("/count.php")).mid(0, 2), (QStringList{"earlier-1", "earlier-2"}));
    }

    // The events of a window reach the counter address once each: the start as a one-element
    // array when the window is joined, the closing play of its last slide and the end as objects
    // at its whole minute. The slide plays in between are queued records.
    void scheduleEventsPostedOnce()
    {
        const QDate day(2026, 3, 2);
        ScheduleWorld w(QDateTime(day, QTime(10, 5)));
        Counting counting(w.clock, w.serverClock, w.http, w.platform);
        w.services.makePlayCounting = counting.factory();
        Json normal = playlistReply({QStringLiteral("n1"), QStringLiteral("n2")}, counterHeader(QStringLiteral("no")));
        Json sched = playlistReply({QStringLiteral("s1"), QStringLiteral("s2")}, counterHeader());
        w.dashboard.lists[QStringLiteral("normal")] = normal;
        w.dashboard.lists[QStringLiteral("sched")] = sched;
        w.dashboard.windows << Dashboard::Window{QDateTime(day, QTime(10, 0)), QDateTime(day, QTime(10, 15)),
                                                 QStringLiteral("sched")};
        w.start();
        w.advanceTo(QTime(10, 15, 5));
        QVERIFY(!w.mode().scheduled());
        w.advanceTo(QTime(10, 20));

        QList<CounterRecord> starts;
        QList<CounterRecord> objects;
        QStringList ids;
        for (const QByteArray& body : w.dashboard.counted) {
            const CounterRecord posted = CounterRecord::parse(body.toStdString());
            if (posted.is_object()) {
                objects << posted;
                ids << text(posted, "record_id");
                continue;
            }
            for (const CounterRecord& r : posted) {
                ids << text(r, "record_id");
                if (text(r, "startdate") == text(r, "enddate")) // a slide play lasts its 7 s
                    starts << r;
            }
        }
        // The first post is the start, alone in its array, named after the first slide.
        const CounterRecord first = CounterRecord::parse(w.dashboard.counted.value(0).toStdString());
        QVERIFY(first.is_array());
        QCOMPARE(first.size(), size_t(1));
        QCOMPARE(text(first[0], "medianame"), QStringLiteral("s1.jpg"));
        QCOMPARE(text(first[0], "startdate"), QStringLiteral("2026-03-02-10:05:00"));
        QCOMPARE(starts.size(), 1);
        // Then the closing play of the last slide and the end, once each.
        QCOMPARE(objects.size(), 2);
        QCOMPARE(text(objects[0], "medianame"), QStringLiteral("s2.jpg"));
        QCOMPARE(text(objects[1], "medianame"), QStringLiteral("schedule_end"));
        for (const CounterRecord& r : objects) {
            QCOMPARE(text(r, "startdate"), QStringLiteral("2026-03-02-10:15:00"));
            QCOMPARE(text(r, "enddate"), QStringLiteral("2026-03-02-10:15:00"));
            QCOMPARE(text(r, "uniqueid"), w.code);
            QCOMPARE(text(r, "city"), QStringLiteral("Lahore"));
        }
        // Nothing arrived twice; the window's slide plays were queued records that the posted
        // events took along.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        QVERIFY(ids.size() > 3);
    }
};

QTEST_GUILESS_MAIN(TstPlayCounting)
#include "tst_play_counting.moc"
