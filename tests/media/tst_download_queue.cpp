// The download queue of a slideshow screen, on the virtual clock against a scripted server.

#include "log_capture.h"
#include "media/download_queue.h"
#include "media/media_counters.h"
#include "media_world.h"

#include <QImage>
#include <QSet>
#include <QtTest>

using namespace std::chrono_literals;
using namespace qbtest;
using Chunk = FakeHttpTransport::Chunk;
using BodyEnd = FakeHttpTransport::BodyEnd;
using Json = nlohmann::ordered_json;
using Options = qb::MediaLookup::Options;
using MaybeFile = std::optional<QString>;

namespace {

// The body has no suspension point, and a QCoro task starts running when it is called, so the
// answer is ready before the caller awaits it. That lets the tests below expect a finished probe
// without moving the clock.
QCoro::Task<bool> answerNow(bool value)
{
    co_return value;
}

// The address goes through mediaUrl, the same helper the tests use for their expected values, so a
// slide and a direct request for one path carry the same string.
Json slide(const QString& path, const char* type)
{
    Json s = Json::object();
    s["url"] = mediaUrl(path).toStdString();
    s["type"] = type;
    return s;
}

// A maxWait of 0ms means "do not wait": the call answers at once and the download goes on behind
// it. For a wait without a limit the tests pass a plain Options{} instead, which leaves maxWait at
// its default.
Options waitFor(std::optional<qb::Duration> maxWait, bool urgent = false, qb::Duration enqueueDelay = 0ms)
{
    Options o;
    o.maxWait = maxWait;
    o.urgent = urgent;
    o.enqueueDelay = enqueueDelay;
    return o;
}

// The screen around a queue: its playlist, whether it is mounted, its failure marks, the network.
struct QueueWorld : MediaWorld {
    // The callbacks capture this, so a QueueWorld must stay where it was built and must not be
    // copied or moved. They read the members at each call, which is why a test can change slides,
    // mounted, offline or failed after the queue exists.
    QueueWorld()
    {
        qb::DownloadQueue::Screen screen;
        // The return type has to be spelled out: a lambda with a deduced type would return a copy
        // of the playlist at each call instead of a reference to the member.
        screen.slides = [this]() -> const std::vector<Json>& { return slides; };
        screen.isMounted = [this] { return mounted; };
        screen.isMarkedFailed = [this](const QString& url) {
            // Each question is noted, whatever the answer, so a test can tell a slide that was
            // rejected for its type from one that got as far as the failure check.
            failedAsked << url;
            return failed.contains(url);
        };
        screen.isDeviceOffline = [this] {
            // Counted so that tests can prove when the network is not asked about at all, as for a
            // look without a download or a slide that is already on disk.
            ++offlineChecks;
            return answerNow(offline);
        };
        // The support folder is the one whose size calculateCacheUsage reports as app storage. It
        // lies in the world's temporary directory, and nothing here creates it: the usage test
        // makes it itself.
        queue = std::make_unique<qb::DownloadQueue>(clock, *cache, counters, screen, dir.path() + QStringLiteral("/support"));
    }

    // A download that answers after `seconds` with a small body.
    void slowAnswer(const QString& path, int seconds, const QByteArray& body = "data")
    {
        // The delay runs on the virtual clock, so the answer arrives when a test advances far
        // enough, not by waiting in real time.
        transport.script(path, FakeHttpTransport::reply(200, body, {}, std::chrono::seconds(seconds)));
    }

    // Paths are easier to compare than full addresses. The running download is not part of this
    // list; downloadingUrl() reports it separately.
    QStringList queuedPaths() const
    {
        QStringList out;
        for (const QString& url : queue->queued())
            out << QUrl(url).path();
        return out;
    }

    qb::MediaCounters counters;
    std::vector<Json> slides;
    bool mounted = true;
    bool offline = false;
    int offlineChecks = 0;
    QSet<QString> failed;
    QStringList failedAsked;
    // Declared last so that it is destroyed first, while the counters, the playlist and the marks
    // its callbacks reach are still alive. A pointer rather than a value lets a test destroy the
    // queue early.
    std::unique_ptr<qb::DownloadQueue> queue;
};

} // namespace

// Each test builds its own QueueWorld, so no cache, script or clock carries over from one test to
// the next. Time moves only through clock.advance, which makes limits testable to the second:
// still pending one second before, finished at the limit.
class TstDownloadQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three callers with different patience share one 5 s download: one gives up after 3 s, the
    // others get the file. Giving up ends the wait of that caller alone, not the download.
    void theSameAddressIsDownloadedOnceForEveryCaller()
    {
        QueueWorld w;
        w.slowAnswer(QStringLiteral("/a.jpg"), 5);
        const QString url = mediaUrl(QStringLiteral("/a.jpg"));
        TaskProbe<MaybeFile> slideChange(w.queue->getCachedFile(url, waitFor(3s, true)));
        TaskProbe<MaybeFile> preload(w.queue->getCachedFile(url, waitFor(120s, true)));
        TaskProbe<MaybeFile> pass(w.queue->getCachedFile(url, Options{}));
        w.clock.advance(3s);
        QVERIFY(slideChange.isDone());
        QCOMPARE(slideChange.value(), MaybeFile()); // too slow for the slide: played from the network
        // 3 s + 2 s reaches the 5 s at which the server answers, so both remaining callers are
        // completed by the same download.
        w.clock.advance(2s);
        QVERIFY(preload.isDone() && pass.isDone());
        QVERIFY(preload.value().has_value());
        QCOMPARE(pass.value(), preload.value());
        QVERIFY(QFileInfo::exists(*preload.value()));
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/a.jpg")).size(), 1);
        // Once the download has ended nobody may be left registered for the address, including the
        // caller that timed out earlier.
        QVERIFY(!w.queue->hasWaiter(url));

        // Next time it comes from disk at once.
        TaskProbe<MaybeFile> again(w.queue->getCachedFile(url, waitFor(3s, true)));
        // The clock has not moved since the call, so a hit on disk must complete without waiting
        // for any timer.
        QVERIFY(again.isDone());
        QCOMPARE(again.value(), preload.value());
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/a.jpg")).size(), 1);
    }

    // Covers the order of the queue: first come, first served, except that an urgent request moves
    // an address to the front. It never interrupts the download that is already running.
    void urgentRequestsJumpTheQueue()
    {
        QueueWorld w;
        for (const char* p : {"/now.jpg", "/b.jpg", "/c.jpg", "/d.jpg"})
            w.slowAnswer(QString::fromLatin1(p), 10);
        // With a wait of 0ms the returned tasks can be dropped; the requests still stand. The
        // first address takes the free slot at once and the other three line up behind it.
        for (const char* p : {"/now.jpg", "/b.jpg", "/c.jpg", "/d.jpg"})
            w.queue->getCachedFile(mediaUrl(QString::fromLatin1(p)), waitFor(0ms));
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/now.jpg")));
        QCOMPARE(w.queuedPaths(), (QStringList{"/b.jpg", "/c.jpg", "/d.jpg"}));

        // Asking again for what is downloading, or not urgently, changes nothing.
        w.queue->getCachedFile(mediaUrl(QStringLiteral("/now.jpg")), waitFor(3s, true));
        // /c.jpg is already queued, so a second request that is not urgent neither adds it twice
        // nor moves it.
        w.queue->getCachedFile(mediaUrl(QStringLiteral("/c.jpg")), waitFor(3s, false));
        QCOMPARE(w.queuedPaths(), (QStringList{"/b.jpg", "/c.jpg", "/d.jpg"}));

        // /d.jpg is last in line and must be moved, not added again: the list goes from b, c, d to
        // d, b, c and still has three entries.
        TaskProbe<MaybeFile> urgent(w.queue->getCachedFile(mediaUrl(QStringLiteral("/d.jpg")), waitFor(120s, true)));
        QCOMPARE(w.queuedPaths(), (QStringList{"/d.jpg", "/b.jpg", "/c.jpg"}));
        // Each answer takes 10 s and one download runs at a time, so every 10 s step ends one and
        // starts the head of the queue.
        w.clock.advance(10s);
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/d.jpg")));
        w.clock.advance(10s);
        QVERIFY(urgent.isDone() && urgent.value().has_value());
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/b.jpg")));
        // Two downloads remain, /b.jpg and /c.jpg, at 10 s each.
        w.clock.advance(20s);
        const auto order = w.transport.requests();
        QStringList paths;
        for (const auto& r : order)
            paths << r.request.url.path();
        // The requests as the server saw them confirm the order, and also that repeated requests
        // caused no second download.
        QCOMPARE(paths, (QStringList{"/now.jpg", "/d.jpg", "/b.jpg", "/c.jpg"}));
    }

    void whatIsCachedDependsOnTheExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("cached");
        // The query holds a dot of its own, so taking the text after the last dot of the whole
        // address would give "def". The extension must come from the path, and in lower case.
        QTest::newRow("upper-case MP4 with a query") << "/v/clip.MP4?token=abc.def" << "mp4" << true;
        QTest::newRow("jpeg") << "/p/photo.jpeg" << "jpeg" << true;
        // The extension is recognised here and still not cached, unlike the next two rows, where
        // there is no extension to go by.
        QTest::newRow("live stream") << "/live/index.m3u8" << "m3u8" << false;
        QTest::newRow("bare number") << "/media/98765" << "" << false;
        QTest::newRow("trailing dot") << "/media/file." << "" << false;
        QTest::newRow("unsupported") << "/doc/slides.pdf" << "pdf" << false;
    }
    // Asks twice for each address, because the second request is what separates the two outcomes:
    // a cacheable medium is then served from disk, while the others again answer empty without a
    // request from the queue.
    void whatIsCachedDependsOnTheExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(bool, cached);
        QueueWorld w;
        const QString url = mediaUrl(path);
        QCOMPARE(qb::DownloadQueue::urlExtension(url), extension);
        // Answers are scripted by path alone, so the query of the first row has to be taken off
        // here.
        w.transport.answer(QUrl(url).path(), 200, "bytes");

        MaybeFile last;
        for (int i = 0; i < 2; ++i) {
            TaskProbe<MaybeFile> probe(w.queue->getCachedFile(url, Options{}));
            // Gives a cacheable medium time to be downloaded. On the second round the file is
            // already there.
            w.clock.advance(1s);
            QVERIFY(probe.isDone());
            QCOMPARE(probe.value().has_value(), cached);
            last = probe.value();
        }
        // Streamed from the network every time, or downloaded once and then played from disk.
        QCOMPARE(w.transport.requestsTo(QUrl(url).path()).size(), cached ? 1 : 0);
        if (cached) {
            QVERIFY(QFileInfo::exists(*last));
            // The stored file carries the normalised extension, so /v/clip.MP4 ends up on disk
            // with the suffix mp4.
            QCOMPARE(QFileInfo(*last).suffix(), extension);
        } else {
            QVERIFY(w.storeFiles().isEmpty());
        }
    }

    // The caller gets its empty answer at once, and the address joins the queue only after
    // enqueueDelay. Whether the screen is still mounted matters when the delay ends, not when the
    // request is made.
    void notWaitingQueuesTheDownloadAfterItsDelay()
    {
        QueueWorld w;
        w.transport.answer(QStringLiteral("/v.mp4"), 200, "video");
        const QString url = mediaUrl(QStringLiteral("/v.mp4"));
        TaskProbe<MaybeFile> probe(w.queue->getCachedFile(url, waitFor(0ms, true, 15s)));
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), MaybeFile());
        w.clock.advance(14s);
        // One second before the 15 s delay ends there must be no request yet; the next second
        // brings it.
        QCOMPARE(w.transport.requests().size(), 0);
        w.clock.advance(1s);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/v.mp4")).size(), 1);

        // A screen gone by then queues nothing.
        w.transport.answer(QStringLiteral("/w.mp4"), 200, "video");
        w.queue->getCachedFile(mediaUrl(QStringLiteral("/w.mp4")), waitFor(0ms, false, 15s));
        // Unmounted after the request but before its delay runs out, so a check made at call time
        // alone would let this download through.
        w.mounted = false;
        w.clock.advance(15s);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/w.mp4")).size(), 0);
    }

    // Offline, a request for a medium that is not on disk answers empty right away even with no
    // limit on its wait, and no request is sent that would have to time out first.
    void offlineAndNotCachedPlaysNothingFromDisk()
    {
        QueueWorld w;
        w.offline = true;
        const QString url = mediaUrl(QStringLiteral("/x.jpg"));
        TaskProbe<MaybeFile> probe(w.queue->getCachedFile(url, Options{}));
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), MaybeFile());
        QCOMPARE(w.transport.requests().size(), 0);
        // Looking only never asks about the network.
        Options lookOnly;
        // With startDownload off the call just looks in the cache. Since it could not start a
        // download anyway, the network check must be skipped, and the counter has to stay where it
        // was.
        lookOnly.startDownload = false;
        const int checks = w.offlineChecks;
        TaskProbe<MaybeFile> look(w.queue->getCachedFile(url, lookOnly));
        QCOMPARE(w.offlineChecks, checks);
    }

    void aStalledDownloadFailsAndTheNextOneStarts()
    {
        QueueWorld w;
        // One chunk arrives after 1 s and then nothing more, with the connection left open. The
        // transfer never ends by itself, so the queue has to notice the silence.
        w.transport.script(QStringLiteral("/big.mp4"),
                           FakeHttpTransport::streamed(200, {Chunk{1s, QByteArray(1024 * 1024, 'v')}}, BodyEnd::Stall));
        w.transport.answer(QStringLiteral("/next.jpg"), 200, "next");
        TaskProbe<MaybeFile> big(w.queue->getCachedFile(mediaUrl(QStringLiteral("/big.mp4")), Options{}));
        TaskProbe<MaybeFile> next(w.queue->getCachedFile(mediaUrl(QStringLiteral("/next.jpg")), Options{}));
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/big.mp4")));
        QCOMPARE(w.queuedPaths(), QStringList{QStringLiteral("/next.jpg")});
        // At 60 s the last data is 59 s old, so the download is still allowed to run. One second
        // later the silence has lasted 60 s and it fails, at 61 s after its start.
        w.clock.advance(60s);
        QVERIFY(!big.isDone());
        w.clock.advance(1s);
        QVERIFY(big.isDone());
        QCOMPARE(big.value(), MaybeFile());
        // The failure frees the slot, and the scripted answer has no delay, so the next download
        // starts and completes within the same advance.
        QVERIFY(next.isDone());
        QVERIFY(next.value().has_value());
        // The megabyte that did arrive must not be recorded as a cached file.
        QVERIFY(!w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/big.mp4"))));

        // A server that never answers is given up after 30 s.
        w.transport.hang(QStringLiteral("/silent.mp4"));
        TaskProbe<MaybeFile> silent(w.queue->getCachedFile(mediaUrl(QStringLiteral("/silent.mp4")), Options{}));
        w.clock.advance(29s);
        QVERIFY(!silent.isDone());
        w.clock.advance(1s);
        QVERIFY(silent.isDone());
        QCOMPARE(silent.value(), MaybeFile());
    }

    // A download past its 20 minutes is given up and stopped: its transfer is aborted, nothing of
    // it stays in the store, and the queue goes on with the next download, however many are given up.
    void downloadsOverTwentyMinutesAreGivenUpAndStopped()
    {
        QueueWorld w;
        // Slow but steady bodies that never stall and keep above the minimum rate (4 KiB/s over a
        // minute): 250,000 bytes every 50 s for 45 and 60 minutes.
        const auto trickle = [](int minutes) {
            // 250,000 bytes in 50 s is 5,000 bytes a second, above the 4,096 of the minimum rate.
            // The 50 s gap also stays below the 60 s that count as a stall, so the total time is
            // the one limit left to hit.
            const QByteArray piece(250000, 'x');
            QList<Chunk> chunks;
            // One chunk per 50 s: 45 minutes is 2,700 s and gives 54 chunks, 60 minutes gives 72.
            // Both run well past 20 minutes.
            for (int s = 50; s <= minutes * 60; s += 50)
                chunks.append(Chunk{50s, piece});
            return FakeHttpTransport::streamed(200, chunks);
        };
        w.transport.script(QStringLiteral("/a.mp4"), trickle(45));
        w.transport.script(QStringLiteral("/b.mp4"), trickle(60));
        w.transport.script(QStringLiteral("/d.mp4"), trickle(60));
        w.transport.answer(QStringLiteral("/c.jpg"), 200, "c");
        TaskProbe<MaybeFile> a(w.queue->getCachedFile(mediaUrl(QStringLiteral("/a.mp4")), Options{}));
        TaskProbe<MaybeFile> b(w.queue->getCachedFile(mediaUrl(QStringLiteral("/b.mp4")), Options{}));
        TaskProbe<MaybeFile> d(w.queue->getCachedFile(mediaUrl(QStringLiteral("/d.mp4")), Options{}));
        TaskProbe<MaybeFile> c(w.queue->getCachedFile(mediaUrl(QStringLiteral("/c.jpg")), Options{}));

        // All four were requested at the start, but the 20 minutes count from when a download gets
        // the slot: a ends at 20 minutes, b at 40 and d at 60.
        w.clock.advance(20min);
        QVERIFY(a.isDone());
        QCOMPARE(a.value(), MaybeFile());
        QCOMPARE(w.transport.abortedStreams(), 1);
        // Running out of total time is not a stall, so this counter must stay at zero throughout.
        QCOMPARE(w.counters.stalledDownloads, 0);
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/b.mp4")));
        // Exactly one partial file also shows that the one left by a has been removed.
        QVERIFY(w.storeFiles().filter(QStringLiteral(".part")).size() == 1); // b streams to disk

        w.clock.advance(20min);
        QVERIFY(b.isDone());
        QCOMPARE(w.transport.abortedStreams(), 2);
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/d.mp4")));
        w.clock.advance(20min);
        QVERIFY(d.isDone());
        // Three given up, and the next download still runs.
        QVERIFY(c.isDone());
        QVERIFY(c.value().has_value());
        QCOMPARE(w.counters.stalledDownloads, 0);
        QCOMPARE(w.transport.openStreams(), 0);
        for (const char* path : {"/a.mp4", "/b.mp4", "/d.mp4"})
            QVERIFY(!w.cache->fileCache().getFileFromStore(mediaUrl(QLatin1String(path))));
        // The store holds the finished c and nothing else: no partial file of the three that were
        // given up.
        QCOMPARE(w.storeFiles(), QStringList{QFileInfo(*c.value()).fileName()});
    }

    // Cancelling empties the queue and answers its waiters, but leaves the running download alone.
    // An enqueue whose delay is still running must be dropped as well.
    void standByCompletesEveryWaitingRequestAtOnce()
    {
        QueueWorld w;
        w.slowAnswer(QStringLiteral("/running.mp4"), 30);
        for (const char* p : {"/q1.jpg", "/q2.jpg", "/q3.jpg"})
            w.slowAnswer(QString::fromLatin1(p), 1);
        TaskProbe<MaybeFile> running(w.queue->getCachedFile(mediaUrl(QStringLiteral("/running.mp4")), Options{}));
        // The probes are held by pointer so that they keep their addresses while the vector grows.
        std::vector<std::unique_ptr<TaskProbe<MaybeFile>>> waiting;
        for (const char* p : {"/q1.jpg", "/q2.jpg", "/q3.jpg"})
            waiting.push_back(std::make_unique<TaskProbe<MaybeFile>>(
                w.queue->getCachedFile(mediaUrl(QString::fromLatin1(p)), Options{})));
        // And one delayed enqueue still pending.
        w.queue->getCachedFile(mediaUrl(QStringLiteral("/later.mp4")), waitFor(0ms, false, 15s));
        w.clock.advance(1s);

        w.queue->cancelQueuedDownloads();
        for (const auto& probe : waiting) {
            QVERIFY(probe->isDone());
            QCOMPARE(probe->value(), MaybeFile());
        }
        QVERIFY(w.queue->queued().isEmpty());
        QVERIFY(!running.isDone());
        // The clock now stands at 31 s, past the 30 s of the running download and past the 15 s of
        // the delayed enqueue. That makes the single request counted below a proof for both.
        w.clock.advance(30s);
        QVERIFY(running.isDone());
        QVERIFY(running.value().has_value()); // the running download finished normally
        QCOMPARE(w.transport.requests().size(), 1);
    }

    // A pass starts at the given slide, wraps round to the beginning, and skips entries that are
    // malformed, unsupported, marked failed or already cached. A list it has finished is not
    // walked again for 30 minutes unless the list changes.
    void aPassQueuesThePlaylistFromTheGivenSlide()
    {
        QueueWorld w;
        Json notAnObject = Json::array();
        Json noUrl = Json::object();
        noUrl["type"] = "image/jpeg";
        w.slides = {slide(QStringLiteral("/0.jpg"), "image/jpeg"),
                    slide(QStringLiteral("/1.mp4"), "video/mp4"),
                    notAnObject,
                    noUrl,
                    slide(QStringLiteral("/live.m3u8"), "video/m3u8"),
                    slide(QStringLiteral("/page.html"), "text/html"),
                    slide(QStringLiteral("/failed.jpg"), "image/png"),
                    slide(QStringLiteral("/12345"), "image/jpeg"),
                    slide(QStringLiteral("/cached.png"), "image/png"),
                    slide(QStringLiteral("/2.jpg"), "image/jpeg")};
        w.download(QStringLiteral("/cached.png"));
        w.failed.insert(mediaUrl(QStringLiteral("/failed.jpg")));
        for (const char* p : {"/0.jpg", "/1.mp4", "/2.jpg"})
            w.slowAnswer(QString::fromLatin1(p), 20);

        // Index 9 is /2.jpg, the last slide. It takes the slot first, and the walk goes on from
        // index 0 with /0.jpg and /1.mp4.
        VoidTaskProbe pass(w.queue->queueRestOfPlaylist(9));
        QVERIFY(pass.isDone());
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/2.jpg")));
        QCOMPARE(w.queuedPaths(), (QStringList{"/0.jpg", "/1.mp4"}));
        QVERIFY(w.failedAsked.contains(mediaUrl(QStringLiteral("/failed.jpg"))));
        // The type is checked before the failure mark, so slides that could not be cached anyway
        // are never asked about.
        QVERIFY(!w.failedAsked.contains(mediaUrl(QStringLiteral("/live.m3u8"))));
        QVERIFY(!w.failedAsked.contains(mediaUrl(QStringLiteral("/page.html"))));
        // The pass marks a slide as used when it queues it, although /1.mp4 has not been
        // downloaded yet.
        QVERIFY(w.cache->lastUsedMs(mediaUrl(QStringLiteral("/1.mp4"))).has_value());

        // The same list again within 30 minutes: no second pass.
        w.queue->cancelQueuedDownloads();
        VoidTaskProbe soon(w.queue->queueRestOfPlaylist(0));
        QVERIFY(w.queue->queued().isEmpty());
        w.clock.advance(30min);
        VoidTaskProbe later(w.queue->queueRestOfPlaylist(0));
        // /2.jpg is on disk by now; /0.jpg starts at once.
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/0.jpg")));
        QCOMPARE(w.queuedPaths().join(u','), QStringLiteral("/1.mp4"));
        // A changed list is queued at once.
        w.queue->cancelQueuedDownloads();
        w.slides.push_back(slide(QStringLiteral("/3.jpg"), "image/jpeg"));
        w.slowAnswer(QStringLiteral("/3.jpg"), 20);
        VoidTaskProbe changed(w.queue->queueRestOfPlaylist(0));
        QCOMPARE(w.queuedPaths(), (QStringList{"/1.mp4", "/3.jpg"}));
    }

    void offlineThePassStopsAtTheFirstSlideThatNeedsADownload()
    {
        QueueWorld w;
        w.slides = {slide(QStringLiteral("/cached.jpg"), "image/jpeg"), slide(QStringLiteral("/b.jpg"), "image/jpeg"),
                    slide(QStringLiteral("/c.jpg"), "image/jpeg")};
        w.download(QStringLiteral("/cached.jpg"));
        w.offline = true;
        VoidTaskProbe pass(w.queue->queueRestOfPlaylist(0));
        QVERIFY(pass.isDone());
        // The cached slide needs no check. /b.jpg causes the one check, and its answer ends the
        // pass, so /c.jpg does not cause a second.
        QCOMPARE(w.offlineChecks, 1);
        QVERIFY(w.queue->queued().isEmpty());
        QCOMPARE(w.queue->downloadingUrl(), std::nullopt);
        QCOMPARE(w.transport.requests().size(), 1); // the set-up download only
    }

    // A cached file that no longer has the length its download had is never used: its record
    // goes, what is left of it is deleted, and it is fetched afresh, whichever way it is asked for:
    // the slide change, the queueing pass and the file cache's own download.
    void aDamagedCachedFileIsFetchedAfresh_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << "cut";
        QTest::newRow("grown") << "grow";
        QTest::newRow("replaced by another file") << "replace";
        QTest::newRow("zero length") << "empty";
        QTest::newRow("missing") << "remove";
    }
    void aDamagedCachedFileIsFetchedAfresh()
    {
        QFETCH(QString, damage);
        QueueWorld w;
        const QString path = QStringLiteral("/clip.mp4");
        const QString url = mediaUrl(path);
        // As long as the original of 40,000 bytes on purpose: the length cannot tell the two
        // apart, so the tests compare the contents, 'f' against 'v'.
        const QByteArray fresh(40000, 'f');
        // Returns whether the damage was really done, so that a failed file operation shows up as
        // such and not as a cache that seems to work. Every variant leaves a length other than
        // 40,000 bytes, or no file.
        const auto spoil = [&damage](const QString& file) {
            QFile f(file);
            if (damage == QLatin1String("cut"))
                return f.resize(12000);
            if (damage == QLatin1String("grow"))
                return f.open(QIODevice::Append) && f.write(QByteArray(5000, 'g')) == 5000;
            if (damage == QLatin1String("empty"))
                return f.resize(0);
            if (!f.remove())
                return false;
            if (damage == QLatin1String("remove"))
                return true;
            // A picture where the video was.
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(Qt::red);
            // The format is named because the file keeps its mp4 name, from which QImage could not
            // choose one.
            return picture.save(file, "PNG");
        };
        // The set-up download counts as the first request, so each of the three ways to ask must
        // raise the number by exactly one: 2, 3, then 4.
        const auto requests = [&] { return w.transport.requestsTo(path).size(); };
        const auto contents = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        const QString first = w.download(path, QByteArray(40000, 'v'));
        QVERIFY(QFileInfo::exists(first));
        w.transport.answer(path, 200, fresh);

        // The slide change.
        QVERIFY(spoil(first));
        TaskProbe<MaybeFile> slideChange(w.queue->getCachedFile(url, waitFor(3s, true)));
        // Runs what is due now without letting time pass; the scripted answer has no delay, so the
        // whole download fits in.
        w.clock.advance(0ms);
        QVERIFY(slideChange.isDone());
        QVERIFY(slideChange.value().has_value());
        QCOMPARE(contents(*slideChange.value()), fresh); // not the damaged copy
        QCOMPARE(requests(), 2);
        // The damaged copy's record went; the fresh download's is the only one.
        const QList<qb::FileRecord> records = w.cache->fileCache().allRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().path, *slideChange.value());

        // The queueing pass.
        QVERIFY(spoil(*slideChange.value()));
        w.slides = {slide(path, "video/mp4")};
        VoidTaskProbe pass(w.queue->queueRestOfPlaylist(0));
        w.clock.advance(0ms);
        QVERIFY(pass.isDone());
        QCOMPARE(requests(), 3);
        const std::optional<qb::FileRecord> queued = w.cache->fileCache().getFileFromStore(url);
        QVERIFY(queued.has_value());
        QCOMPARE(contents(queued->path), fresh);

        // The file cache's own download of a copy it holds as fresh.
        QVERIFY(spoil(queued->path));
        // This goes straight to the file cache and past the queue, so the check of the length
        // cannot live in the queue alone.
        TaskProbe<QString> direct(w.cache->fileCache().getSingleFile(url));
        w.clock.advance(0ms);
        QVERIFY(direct.isDone() && !direct.hasFailed());
        QCOMPARE(requests(), 4);
        QCOMPARE(contents(direct.value()), fresh);
        // After three rounds of damage one file remains, so each damaged copy was removed and not
        // just forgotten.
        QCOMPARE(w.storeFiles(), QStringList{QFileInfo(direct.value()).fileName()});
    }

    // A long playlist is walked in slices with a turn of the event loop between them; the queue
    // ends up as with one walk, in the playlist's order from the given slide. Standing by ends a
    // walk under way, and the next pass walks the whole list again.
    void aLongPlaylistIsQueuedInSlices()
    {
        QueueWorld w;
        // Long enough for three full slices and a part of a fourth, so the walk has to pause more
        // than once.
        constexpr int kSlides = 3 * qb::DownloadQueue::kSliceItems + 10;
        for (int i = 0; i < kSlides; ++i)
            w.slides.push_back(slide(QStringLiteral("/%1.jpg").arg(i), "image/jpeg"));
        // /5.jpg never answers and time does not move in this test, so it holds the slot
        // throughout and the queue changes only through passes and cancelling.
        w.transport.hang(QStringLiteral("/5.jpg"));
        w.transport.hang(QStringLiteral("/6.jpg"));
        QStringList order;
        for (int i = 6; i < kSlides; ++i)
            order << QStringLiteral("/%1.jpg").arg(i);
        for (int i = 0; i < 5; ++i)
            order << QStringLiteral("/%1.jpg").arg(i);

        VoidTaskProbe pass(w.queue->queueRestOfPlaylist(5));
        QVERIFY(!pass.isDone());
        QCOMPARE(w.queue->downloadingUrl(), mediaUrl(QStringLiteral("/5.jpg")));
        // The first slide of the slice went straight to the slot, so the queue holds one entry
        // fewer than the slice has items.
        QCOMPARE(w.queuedPaths(), order.mid(0, qb::DownloadQueue::kSliceItems - 1));
        w.clock.advance(0ms);
        QVERIFY(pass.isDone());
        QCOMPARE(w.queuedPaths(), order);

        // Stand-by halfway through a pass: nothing more is queued after it.
        w.queue->cancelQueuedDownloads();
        // Without a change the pass would be skipped, since the same list was walked to its end a
        // moment ago.
        w.slides.push_back(slide(QStringLiteral("/new.jpg"), "image/jpeg"));
        VoidTaskProbe cut(w.queue->queueRestOfPlaylist(5));
        QVERIFY(!cut.isDone());
        // The queue is empty after this, but the walk itself is still waiting for its next turn.
        // It has to notice the cancelling when it resumes, or it would fill the queue again.
        w.queue->cancelQueuedDownloads();
        w.clock.advance(0ms);
        QVERIFY(cut.isDone());
        QCOMPARE(w.queue->queued(), QStringList());
        // Not done, so not counted: the same list is walked again at once, to its end.
        VoidTaskProbe again(w.queue->queueRestOfPlaylist(5));
        w.clock.advance(0ms);
        QVERIFY(again.isDone());
        // The new slide has the highest index, so it falls between the end of the old list and the
        // wrap to /0.jpg. The first kSlides - 6 entries are slides 6 to the old end, and the five
        // after it are slides 0 to 4.
        QCOMPARE(w.queuedPaths(), order.mid(0, kSlides - 6) + QStringList{QStringLiteral("/new.jpg")} + order.mid(kSlides - 6));
    }

    // The lines the queue promises, each in the one situation that says it: once per request (a
    // medium that is never cached is asked for twice).
    void promisedLines_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("requests");
        const auto row = [](const char* name, const char* situation, const QString& path, const QString& line) {
            // In this table the .jpg rows are the cacheable ones. The other two are never stored,
            // so their line has to come again with every request.
            const bool neverCached = !path.endsWith(QLatin1String(".jpg"));
            QTest::newRow(name) << QString::fromLatin1(situation) << path << line << (neverCached ? 2 : 1);
        };
        const QString a = QStringLiteral("/a.jpg");
        row("from disk", "cached", a, QStringLiteral("✅ Loaded from cache: ") + mediaUrl(a));
        row("live stream", "answered", QStringLiteral("/live/index.m3u8"),
            QStringLiteral("⚠️ Skipping cache for live stream: ") + mediaUrl(QStringLiteral("/live/index.m3u8")));
        row("unsupported type", "answered", QStringLiteral("/doc/slides.pdf"),
            QStringLiteral("⚠️ Skipping caching for unsupported file type: ") + mediaUrl(QStringLiteral("/doc/slides.pdf")));
        row("not waiting", "later", a,
            QStringLiteral("⚡ Not cached yet, playing from internet (caching in background): ") + mediaUrl(a));
        row("offline", "offline", a, QStringLiteral("❌ No internet & not found in cache: ") + mediaUrl(a));
        // The count in the line leaves out the download that is starting, so with an otherwise
        // empty queue it reads 0.
        row("a download starts", "answered", a, QStringLiteral("⬇️ Downloading (0 waiting): ") + mediaUrl(a));
        row("stalled", "stalled", a, QStringLiteral("⚠️ Error downloading file: download stalled"));
        row("no answer", "hung", a, QStringLiteral("⚠️ Error downloading file: no response within 30 s"));
        row("over 20 minutes", "endless", a, QStringLiteral("⚠️ Error downloading file: download > 20 min"));
    }
    void promisedLines()
    {
        QFETCH(QString, situation);
        QFETCH(QString, path);
        QFETCH(QString, line);
        QFETCH(int, requests);
        QueueWorld w;
        if (situation == QLatin1String("cached")) {
            w.download(path);
        } else if (situation == QLatin1String("stalled")) {
            w.transport.script(path, FakeHttpTransport::streamed(200, {Chunk{1s, QByteArray(1024 * 1024, 'v')}}, BodyEnd::Stall));
        } else if (situation == QLatin1String("hung")) {
            w.transport.hang(path);
        } else if (situation == QLatin1String("endless")) {
            // Steady above the minimum rate, for an hour.
            QList<Chunk> chunks;
            // 72 chunks of 50 s make the hour, three times the 20 minutes allowed.
            for (int s = 50; s <= 3600; s += 50)
                chunks.append(Chunk{50s, QByteArray(250000, 'x')});
            w.transport.script(path, FakeHttpTransport::streamed(200, chunks));
        } else {
            w.transport.answer(path, 200, "bytes");
        }
        // Set after the scripts and the set-up download, which in the "cached" case needs the
        // network.
        w.offline = situation == QLatin1String("offline");
        const Options options = situation == QLatin1String("later")    ? waitFor(0ms, true, 15s)
                                : situation == QLatin1String("cached") ? waitFor(3s, true)
                                                                       : Options{};
        // Capturing starts here so that lines from the set-up download are not counted.
        LogCapture log;
        for (int i = 0; i < requests; ++i) {
            TaskProbe<MaybeFile> probe(w.queue->getCachedFile(mediaUrl(path), options));
            // Longer than any limit involved, the 20 minutes included, so every situation has
            // ended by then.
            w.clock.advance(21min);
            QVERIFY(probe.isDone());
        }
        // Counts whole lines equal to the expected one, so extra text in a line or a repeat of it
        // fails the test. On failure the full log is printed.
        QVERIFY2(log.lines.count(line) == requests, qPrintable(log.lines.join(u'\n')));
    }

    // A download that trickles below the minimum rate, or whose address is not http(s), fails
    // with one line and frees the slot for the next medium; nothing of it stays in the store.
    void failedDownloadsFreeTheSlotForTheNext_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("failsAfterSeconds");
        QTest::addColumn<QString>("error");
        // Bytes arrive at 25 s and 50 s and the third would come at 75 s, which gives the 2 bytes
        // in 60 s of the message.
        QTest::newRow("a byte every 25 s") << mediaUrl(QStringLiteral("/slow.mp4")) << 60
                                           << "download too slow: 2 bytes in 60 s";
        // Both addresses that are not http(s) end in an extension that is cached, so they pass
        // that check and are turned down by the download itself.
        QTest::newRow("a local file") << "file:///etc/hosts.jpg" << 0
                                      << "not an http(s) address, not downloaded: file:///etc/hosts.jpg";
        QTest::newRow("a bare path") << "/etc/hosts.mp4" << 0
                                     << "not an http(s) address, not downloaded: /etc/hosts.mp4";
    }
    void failedDownloadsFreeTheSlotForTheNext()
    {
        QFETCH(QString, url);
        QFETCH(int, failsAfterSeconds);
        QFETCH(QString, error);
        QueueWorld w;
        QList<Chunk> trickle;
        // Gaps of 25 s never reach the 60 s of a stall, so the minimum rate is what ends this
        // download.
        for (int i = 0; i < 100; ++i)
            trickle.append(Chunk{25s, "x"});
        w.transport.script(QStringLiteral("/slow.mp4"), FakeHttpTransport::streamed(200, trickle, BodyEnd::Stall));
        w.transport.answer(QStringLiteral("/next.jpg"), 200, "next");
        LogCapture log;
        TaskProbe<MaybeFile> failing(w.queue->getCachedFile(url, Options{}));
        TaskProbe<MaybeFile> next(w.queue->getCachedFile(mediaUrl(QStringLiteral("/next.jpg")), Options{}));
        // The rows with 0 fail without any time passing, so there is no moment at which they could
        // be seen running.
        if (failsAfterSeconds > 0) {
            w.clock.advance(std::chrono::seconds(failsAfterSeconds - 1));
            QVERIFY(!failing.isDone());
            QCOMPARE(w.queue->downloadingUrl(), url);
        }
        // Completes the 60 s of the slow row; for the others it just gives the next download time
        // to finish.
        w.clock.advance(1s);
        QVERIFY(failing.isDone());
        QCOMPARE(failing.value(), MaybeFile());
        QVERIFY(next.isDone());
        QVERIFY(next.value().has_value());
        // The filter picks up every warning, so this also proves that the failure is reported once
        // and that the next medium causes none.
        QCOMPARE(log.lines.filter(QStringLiteral("⚠️")), QStringList{QStringLiteral("⚠️ Error downloading file: ") + error});
        QCOMPARE(w.transport.openStreams(), 0);
        // The refused addresses must not reach the transport at all, not even as a request that
        // then fails.
        for (const auto& request : w.transport.requests())
            QVERIFY(request.request.url.scheme() == QLatin1String("http"));
        QCOMPARE(w.storeFiles(), QStringList{QFileInfo(*next.value()).fileName()});
    }

    void predownloadWaitsForEachSlideAtMostThreeMinutes()
    {
        QueueWorld w;
        w.transport.hang(QStringLiteral("/stuck.mp4"));
        w.slowAnswer(QStringLiteral("/a.jpg"), 10);
        VoidTaskProbe pre(w.queue->predownloadSlides({slide(QStringLiteral("/a.jpg"), "image/jpeg"),
                                                      slide(QStringLiteral("/live.m3u8"), "video/m3u8"),
                                                      slide(QStringLiteral("/stuck.mp4"), "video/mp4")}));
        w.clock.advance(10s);
        QVERIFY(w.cache->fileCache().getFileFromStore(mediaUrl(QStringLiteral("/a.jpg"))));
        QVERIFY(!pre.isDone());
        // The stuck one fails after 30 s without an answer, well within its 180 s.
        w.clock.advance(30s);
        QVERIFY(pre.isDone());
        // One request for /a.jpg and one for /stuck.mp4; the live stream is passed over without
        // one.
        QCOMPARE(w.transport.requests().size(), 2);
    }

    void cacheUsageCountsEachCachedMediumOnce()
    {
        QueueWorld w;
        w.download(QStringLiteral("/a.jpg"), QByteArray(1024 * 1024, 'a'));
        w.download(QStringLiteral("/b.mp4"), QByteArray(512 * 1024, 'b'));
        // /a.jpg is listed twice and /missing.jpg is not cached, so the total is 1 MiB + 0.5 MiB =
        // 1.5 and not 2.5.
        w.slides = {slide(QStringLiteral("/a.jpg"), "image/jpeg"), slide(QStringLiteral("/b.mp4"), "video/mp4"),
                    slide(QStringLiteral("/a.jpg"), "image/jpeg"), slide(QStringLiteral("/missing.jpg"), "image/jpeg")};
        // A folder below the support folder, so the measurement has to go into subfolders to find
        // the 256 KiB, which are 0.25 MB.
        QDir().mkpath(w.dir.path() + QStringLiteral("/support/deep"));
        QFile counter(w.dir.path() + QStringLiteral("/support/deep/counter_queue.ndjson"));
        QVERIFY(counter.open(QIODevice::WriteOnly));
        counter.write(QByteArray(256 * 1024, 'c'));
        // Closing writes out what QFile still buffers; the size on disk could fall short
        // otherwise.
        counter.close();

        LogCapture log;
        VoidTaskProbe usage(w.queue->calculateCacheUsage());
        QVERIFY(usage.isDone());
        QCOMPARE(w.counters.slideCacheUsageMB.value(QStringLiteral("Total Slide Cache")), 1.5);
        QCOMPARE(w.counters.slideCacheUsageMB.size(), 1);
        QCOMPARE(w.counters.appStorageUsageMb, 0.25);
        QCOMPARE(w.counters.healthCacheMb, 2); // 1.5 rounded, no clean-up figure yet
        QVERIFY(log.lines.contains(QStringLiteral("Slide Cache Total: 1.50 MB")));
        QVERIFY(log.lines.contains(QStringLiteral("App Documents Usage: 0.25 MB")));
        // Measuring must not start downloads for slides that are not cached.
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/missing.jpg")).size(), 0);

        // After a clean-up its figure is the one reported.
        w.freeMb = 50000;
        TaskProbe<int> cleanup(w.cache->cleanupUnused());
        VoidTaskProbe again(w.queue->calculateCacheUsage());
        QCOMPARE(w.counters.healthCacheMb, 1);
    }

    // When the queue goes, /a.jpg is running and /b.jpg is waiting. The waiter is answered empty,
    // while the running download finishes and still delivers its file, so what it needs to end
    // must not belong to the queue.
    void aDestroyedQueueAnswersItsWaitersAndItsDownloadStillEnds()
    {
        QueueWorld w;
        w.slowAnswer(QStringLiteral("/a.jpg"), 10);
        w.slowAnswer(QStringLiteral("/b.jpg"), 10);
        TaskProbe<MaybeFile> a(w.queue->getCachedFile(mediaUrl(QStringLiteral("/a.jpg")), Options{}));
        TaskProbe<MaybeFile> b(w.queue->getCachedFile(mediaUrl(QStringLiteral("/b.jpg")), Options{}));
        w.queue.reset();
        // The waiter may be completed in a later turn of the event loop rather than inside the
        // destructor, so one turn is run before the check.
        w.clock.advance(0ms);
        QVERIFY(b.isDone());
        QCOMPARE(b.value(), MaybeFile());
        w.clock.advance(10s);
        QVERIFY(a.isDone());
        QVERIFY(a.value().has_value());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. QImage can
// still draw and save the picture used above.
QTEST_GUILESS_MAIN(TstDownloadQueue)
#include "tst_download_queue.moc"
