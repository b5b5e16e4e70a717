// Proof of play against the real reference service over loopback: a slideshow screen with its
// real play counting, the durable counter queue in a temporary folder and the process-wide upload
// post to the service's counter addresses, which store each play once by "record_id". The
// slideshow's timers run on the virtual clock (it moves only while nothing is under way on the
// network), so the 29-minute wait and the back-off's minutes pass in moments.

#include "counting/counter_queue.h"
#include "counting/counter_upload.h"
#include "counting/play_tracker.h"
#include "play_store.h"
#include "service_fixture.h"
#include "store.h"
#include "service_player.h"
#include "slideshow/screen_play_counting.h"
#include "slideshow/slideshow_session.h"

#include <QSet>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// The queue as the upload sees it, noting the id of every record added; a finish can be made to
// fail as if the process ended between the answer of the service and the end of the batch.
class WatchedBatches final : public CounterBatches {
public:
    explicit WatchedBatches(CounterQueue& queue) : m_queue(queue) {}

    QStringList added;
    bool cutBeforeFinish = false;

    QCoro::Task<int> load() override { return m_inner.load(); }
    QCoro::Task<int> add(CounterRecord record) override
    {
        added << QString::fromStdString(record.value("record_id", std::string()));
        return m_inner.add(std::move(record));
    }
    QCoro::Task<CounterRecords> take() override { return m_inner.take(); }
    QCoro::Task<> finish(CounterRecords unsent) override
    {
        if (cutBeforeFinish)
            throw std::runtime_error("the process ended");
        return m_inner.finish(std::move(unsent));
    }
    int queuedCount() const override { return m_inner.queuedCount(); }
    bool sendSoon() const override { return m_inner.sendSoon(); }
    std::optional<QDateTime> oldestStart() const override { return m_inner.oldestStart(); }
    bool sendingPending() const override { return m_inner.sendingPending(); }

private:
    CounterQueue& m_queue;
    QueueBatches<CounterQueue> m_inner{m_queue};
};

// A player process: the slideshow's services, the counter queue over `folder`, the upload and
// the tracker, and the screens' play counting made from them.
struct CountingPlayer : Player {
    CountingPlayer(const QString& baseUrl, const QString& folder)
        : Player(baseUrl), queue(folder)
    {
        services.makePlayCounting = [this](AdLimits& ads, PlaylistControl& screen) -> std::unique_ptr<PlayCounting> {
            return std::make_unique<ScreenPlayCounting>(ScreenPlayCounting::Parts{clock, upload, tracker, ads, screen});
        };
    }

    // The record ids of every body posted to a counter path, request by request.
    QList<QStringList> postedIds(const QString& path) const
    {
        QList<QStringList> requests;
        for (const QByteArray& body : transport.postedTo(path)) {
            QStringList ids;
            for (const auto& record : Json::parse(body.toStdString()))
                ids << QString::fromStdString(record.value("record_id", std::string()));
            requests << ids;
        }
        return requests;
    }

    CounterQueue queue;
    WatchedBatches batches{queue};
    CounterUpload upload{clock, serverClock, http, batches};
    NoLocationReports location;
    PlayRecordBuilder records{platform, serverClock, location};
    PlayTracker tracker{http, upload, records};
};

// The service with two pictures and a playlist for one screen: own content and, when `withAd`,
// an advertisement with its own counter address "/counter/ads"; each slide 70 s (so that no play
// falls on a tick of the 600-s check).
struct CountedScreen {
    explicit CountedScreen(bool withAd = false)
    {
        if (!service.start())
            return;
        writePicture(service.service().mediaDir() + QStringLiteral("/red.jpg"), Qt::red);
        writePicture(service.service().mediaDir() + QStringLiteral("/blue.jpg"), Qt::blue);
        Json header = Json{{"counter", "yes"}, {"counter_url", service.url(QStringLiteral("/counter.php")).toStdString()}};
        Json reply = Json::array({header});
        reply.push_back(pictureSlide(service.url(QStringLiteral("/media/red.jpg")), 70));
        Json blue = pictureSlide(service.url(QStringLiteral("/media/blue.jpg")), 70);
        if (withAd) {
            blue["impressions_left"] = "100000";
            blue["ad"] = "paid";
            blue["counter_url"] = service.url(QStringLiteral("/counter/ads")).toStdString();
        }
        reply.push_back(blue);
        service.putPlaylist(QStringLiteral("counted"), reply);
        code = service.newCode();
        service.pair(code, QStringLiteral("counted"));
        started = true;
    }

    // The ids of the plays the service stored for the screen (at a destination, or at all).
    QStringList storedIds(const QString& destination = {})
    {
        QStringList ids;
        for (const qb::service::StoredPlay& play : service.service().store().plays().plays(code)) {
            if (destination.isEmpty() || play.destination == destination)
                ids << QString::fromStdString(play.record.value("record_id", std::string()));
        }
        return ids;
    }
    void fault(const QString& path, const QString& mode, int count)
    {
        const Reply reply = service.admin("POST", QStringLiteral("/admin/faults"),
                                          Json{{"path", path.toStdString()}, {"mode", mode.toStdString()}, {"count", count}});
        QCOMPARE(reply.status, 200);
    }

    ServiceFixture service;
    QTemporaryDir counterFolder;
    QString code;
    bool started = false;
};

bool sameOnce(const QStringList& stored, const QStringList& played)
{
    return QSet<QString>(stored.begin(), stored.end()) == QSet<QString>(played.begin(), played.end())
           && stored.size() == played.size();
}

} // namespace

class TstCountingService : public QObject {
    Q_OBJECT

private slots:
    // Own plays reach the service in one batch once the oldest is 29 minutes old, then the next
    // batch 30 minutes later; every play is stored once.
    void everyPlayStoredOnceInBatches()
    {
        CountedScreen s;
        QVERIFY(s.started);
        CountingPlayer player(s.service.url(QString()), s.counterFolder.path());
        QVERIFY(player.open(s.code));

        QVERIFY(player.run(1790s, 1s));
        QCOMPARE(s.storedIds().size(), 0);
        const QStringList firstBatch = player.batches.added;
        QCOMPARE(firstBatch.size(), 26); // a play every 70 s

        QVERIFY(player.run(20s, 1s)); // the tick at 1800 s
        QCOMPARE(player.postedIds(QStringLiteral("/counter.php")), QList<QStringList>{firstBatch});
        QVERIFY(sameOnce(s.storedIds(), firstBatch));
        QCOMPARE(player.upload.pendingPlayCount(), 0);

        QVERIFY(player.run(1800s, 1s));
        QCOMPARE(player.postedIds(QStringLiteral("/counter.php")).size(), 2);
        player.session->dispose();
        QVERIFY(player.run(1s));
        VoidTaskProbe last(player.upload.postOfflineCounterData(true));
        QVERIFY(player.run(1s));
        QVERIFY(last.isDone());
        QVERIFY(sameOnce(s.storedIds(), player.batches.added));
        QVERIFY(player.batches.added.size() >= 51);
    }

    // A destination that answers 500 for a while: the upload backs off 1, 2, 4, 8, 16 minutes
    // (a caller asking every 10 s gets through only then), the other destination keeps storing,
    // and in the end every play is stored once.
    void refusingDestinationBacksOffAndLosesNothing_data()
    {
        QTest::addColumn<QString>("refusing");
        QTest::newRow("the header's counter address") << QStringLiteral("/counter.php");
        QTest::newRow("the advertisement's own address") << QStringLiteral("/counter/ads");
    }
    void refusingDestinationBacksOffAndLosesNothing()
    {
        QFETCH(QString, refusing);
        CountedScreen s(/*withAd=*/true);
        QVERIFY(s.started);
        CountingPlayer player(s.service.url(QString()), s.counterFolder.path());
        QVERIFY(player.open(s.code));
        QVERIFY(player.run(179s, 1s));
        s.fault(refusing, QStringLiteral("status:500"), 5);

        // Ask every 10 s for 35 minutes; note when the refusing address was tried.
        QList<qint64> tried;
        for (int i = 0; i < 210; ++i) {
            const int before = int(player.transport.postedTo(refusing).size());
            player.session->counting().postOfflineCounterData(false);
            QVERIFY(player.run(10s, 1s));
            if (int(player.transport.postedTo(refusing).size()) > before)
                tried << player.clock.monotonicMs() / 1000;
            if (refusing == QLatin1String("/counter/ads") && tried.size() == 2)
                QVERIFY(!s.storedIds(QStringLiteral("/counter.php")).isEmpty()); // the other one stores
        }
        QVERIFY(tried.size() >= 6);
        const QList<qint64> ladder{60, 120, 240, 480, 960};
        for (int i = 0; i < ladder.size(); ++i) {
            const qint64 gap = tried[i + 1] - tried[i];
            QVERIFY2(gap >= ladder[i] && gap <= ladder[i] + 10, qPrintable(QStringLiteral("gap %1: %2 s").arg(i).arg(gap)));
        }
        QCOMPARE(player.upload.flushFailures(), 0); // the sixth attempt got through

        player.session->dispose();
        QVERIFY(player.run(1s));
        VoidTaskProbe last(player.upload.postOfflineCounterData(true));
        QVERIFY(player.run(1s));
        QVERIFY(last.isDone());
        QVERIFY(sameOnce(s.storedIds(), player.batches.added));
    }

    // The player ends between the service's answer and the end of the batch: the next process
    // finds the batch on disk and sends it again, before the plays queued after it; the service
    // stores each play once.
    void cutUploadSentAgainAndStoredOnce()
    {
        CountedScreen s;
        QVERIFY(s.started);
        QStringList played;
        QStringList firstPost;
        {
            CountingPlayer first(s.service.url(QString()), s.counterFolder.path());
            QVERIFY(first.open(s.code));
            QVERIFY(first.run(179s, 1s));
            first.batches.cutBeforeFinish = true;
            first.session->counting().postOfflineCounterData(true);
            QVERIFY(first.run(1s));
            QCOMPARE(first.postedIds(QStringLiteral("/counter.php")).size(), 1);
            firstPost = first.postedIds(QStringLiteral("/counter.php")).first();
            QCOMPARE(firstPost.size(), 3);
            QVERIFY(sameOnce(s.storedIds(), firstPost));
            QVERIFY(first.run(110s, 1s)); // two more plays, queued behind the batch
            played = first.batches.added;
            QCOMPARE(played.size(), 5);
        } // the process and its queue are gone; the files stay

        CountingPlayer second(s.service.url(QString()), s.counterFolder.path());
        second.upload.setCounterUrl(s.service.url(QStringLiteral("/counter.php"))); // as its first screen does
        VoidTaskProbe load(second.upload.loadCounterQueue());
        QVERIFY(second.run(1s));
        QVERIFY(load.isDone() && second.queue.sendingPending());
        QCOMPARE(second.upload.pendingPlayCount(), 2);
        VoidTaskProbe resend(second.upload.postOfflineCounterData(true));
        QVERIFY(second.run(1s));
        VoidTaskProbe rest(second.upload.postOfflineCounterData(true));
        QVERIFY(second.run(1s));
        QVERIFY(resend.isDone() && rest.isDone());
        const QList<QStringList> posts = second.postedIds(QStringLiteral("/counter.php"));
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts[0], firstPost);          // the cut batch again, first
        QCOMPARE(posts[1], played.mid(3));      // then what came after it
        QVERIFY(sameOnce(s.storedIds(), played)); // each once
        QVERIFY(!second.queue.sendingPending());
        QCOMPARE(second.queue.queuedCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TstCountingService)
#include "tst_counting_service.moc"
