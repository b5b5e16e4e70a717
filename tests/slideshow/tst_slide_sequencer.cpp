// The slide sequencer on the virtual clock: pictures from a scripted server, decoded by a fake
// decoder that can take its time.

#include "slideshow/ad_limits.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_playlist.h"
#include "slideshow/slide_sequencer.h"
#include "slideshow/slide_stage.h"
#include "slideshow_fakes.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

// One slideshow screen on its route, with its session started.
struct SequencerWorld : SlideshowFakes {
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    // The two recorders below are built on this session's sequencer and stage. Members are
    // destroyed in reverse order, so declaring the session first makes it outlive them.
    std::unique_ptr<SlideshowSession> session;
    std::unique_ptr<SlideHistory> history;
    std::unique_ptr<StageHistory> stageHistory;

    // The recorders are attached after the session starts but before the clock moves, so the first
    // slide change, which runs in the 1 ms advance, is already recorded. A test must script its
    // pictures, failures and services before calling this.
    void open(std::vector<Json> slides)
    {
        session = startSession(std::move(slides), routeId);
        history = std::make_unique<SlideHistory>(session->sequencer());
        stageHistory = std::make_unique<StageHistory>(session->stage());
        clock.advance(1ms); // the immediate schedule check, then the first slide
    }
    const StageSnapshot& stage() { return session->stage().snapshot(); }
    SlideSequencer& sequencer() { return session->sequencer(); }
    QString onScreen() { return pictureName(stage().image.image); }
    // Advances in one-second steps, drawing a frame after each.
    void play(int seconds)
    {
        // After open() the clock stands at the moment the first slide began, so play(5) lands
        // exactly on the end of a five-second slide and the next one is already on screen when it
        // returns.
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1s);
            session->scope().frameSwapped();
        }
    }
};

// Each test builds its own world, so clock, playlist, failure counts and recorded history start
// afresh and the tests do not depend on their order.
class TstSlideSequencer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three five-second pictures are played once round and back to the first, checking what
    // enters, what leaves and which transition runs at each change.
    void imageSlidesPlayInOrderWithTheirTransitions()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")),
                imageSlide(QStringLiteral("b"), QStringLiteral("push"), QStringLiteral("5")),
                imageSlide(QStringLiteral("c"), QStringLiteral("kenBurns"), QStringLiteral("5"))});

        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        QVERIFY(w.session->transitionController().isRunning());
        // The first slide names no transition and gets 1400 ms. The push slide further down gets
        // 1300 ms, so the two values show that the duration follows the slide coming in.
        QCOMPARE(w.session->transitionController().duration(), 1400ms);
        QVERIFY(!w.stage().outImage.isSet()); // the first picture comes in over black
        // Virtual time draws nothing by itself, so the test reports the frame that a window would
        // have swapped.
        w.session->scope().frameSwapped();
        // The next slide is preloaded: its lookup asked, its picture decoded before its slide.
        QCOMPARE(w.media->asked, (QStringList{urlOf(QStringLiteral("a")), urlOf(QStringLiteral("b"))}));
        QCOMPARE(w.decoder.decoded, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

        w.play(5);
        QCOMPARE(w.onScreen(), QStringLiteral("b"));
        QCOMPARE(pictureName(w.stage().outImage.image), QStringLiteral("a"));
        QCOMPARE(w.session->transitionController().duration(), 1300ms);
        w.play(5);
        QCOMPARE(w.onScreen(), QStringLiteral("c"));
        w.play(5);
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        QVERIFY(w.stage().outImage.kenBurns); // c leaves at its zoomed scale

        // The starts fall at 0, 5, 10 and 15 s, the last one wrapping round to index 0. Four
        // pictures are shown but three are decoded, so the second showing of "a" reuses the
        // picture it already has.
        QCOMPARE(w.history->startedIndexes(), (QList<int>{0, 1, 2, 0}));
        QCOMPARE(w.stageHistory->picturesShown(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
        // Each picture was decoded once, ahead of its slide, at the display's width.
        QCOMPARE(w.decoder.decoded, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(w.decoder.widths.first(), 1280);
    }

    // Eleven unplayable slides are one more than a single slide change may pass over. The first
    // change therefore ends with nothing on screen, and the picture at index 11 is reached by the
    // second.
    void atMostTenAttemptsPerSlideChange()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("last")});
        std::vector<Json> slides;
        for (int i = 0; i < 11; ++i) {
            Json slide = imageSlide(QStringLiteral("doc%1").arg(i));
            slide["type"] = "application/pdf";
            slides.push_back(slide);
        }
        slides.push_back(imageSlide(QStringLiteral("last")));
        w.open(slides);

        // Indexes 0 to 9 are the ten attempts. The change then stops and waits 10 s, with index 10
        // as the place to go on from.
        QCOMPARE(w.history->skippedIndexes(SlideSkip::Unplayable), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QCOMPARE(w.history->waits.size(), 1);
        QCOMPARE(w.history->waits.first().seconds, 10);
        // The wait is not put down to failed media, because these slides were skipped for their
        // kind and no download or decode went wrong.
        QVERIFY(!w.history->waits.first().allFailedMedia);
        QCOMPARE(w.sequencer().currentIndex(), 10);
        QVERIFY(!w.stage().image.isSet());
        QCOMPARE(w.badMedia.badMediaCount(), 0); // an unknown kind is no failure

        // Stopping 1 ms short and then stepping over the edge pins the wait to exactly 10 s. The
        // second change skips index 10 and shows index 11 without another wait.
        w.clock.advance(9999ms);
        QCOMPARE(w.history->skipped.size(), 10);
        w.clock.advance(1ms);
        QCOMPARE(w.history->skipped.size(), 11);
        QCOMPARE(w.history->skippedIndexes(SlideSkip::Unplayable).last(), 10);
        QCOMPARE(w.onScreen(), QStringLiteral("last"));
        QCOMPARE(w.stage().shownIndex, 11);
    }

    // An advertisement is left out once its plays reach the limit, and a new limit from the server
    // starts a new count.
    void advertisementPlaysAsOftenAsTheServerAllows()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("ad"), QStringLiteral("own")});
        Json ad = imageSlide(QStringLiteral("ad"), {}, QStringLiteral("5"));
        // The limit is text here and a number in the update below; both forms are honoured.
        ad["impressions_left"] = "2";
        w.open({ad, imageSlide(QStringLiteral("own"), {}, QStringLiteral("5"))});

        // Two rounds of 5 s each for "ad" and "own" use up the limit after 20 s. The remaining 40
        // s give the sequencer several chances to show the advertisement again, and it has to skip
        // it each time.
        w.play(60);
        const QString adUrl = urlOf(QStringLiteral("ad"));
        QCOMPARE(w.history->startsOf(adUrl), 2);
        QVERIFY(w.history->skipsOf(adUrl, SlideSkip::AdExhausted) > 0);
        QCOMPARE(w.session->ads().plays(adUrl), 2);

        // The server allows five more: the count starts again.
        std::vector<Json> slides = w.session->playlist().slides();
        slides[0]["impressions_left"] = 5;
        w.session->updatePlaylistInPlace(std::move(slides), w.session->header());
        // Five more plays need about 50 s of alternating slides, so 120 s runs well past the new
        // limit. The history holds 2 + 5 = 7 starts, while plays() counts from the update and
        // reads 5.
        w.play(120);
        QCOMPARE(w.history->startsOf(adUrl), 7);
        QCOMPARE(w.session->ads().plays(adUrl), 5);
    }

    // A limit of 0 keeps a slide off the screen from the beginning, while a limit that is not a
    // number leaves the slide unrestricted.
    void advertisementWithoutImpressionsLeftIsNeverShown()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("ad"), QStringLiteral("own")});
        Json ad = imageSlide(QStringLiteral("ad"));
        ad["impressions_left"] = 0;
        Json unlimited = imageSlide(QStringLiteral("own"));
        unlimited["impressions_left"] = "many"; // does not parse: no limit
        w.open({ad, unlimited});
        w.play(30);
        // A slide without its own timing here lasts 7 s, so index 1 starts at 0, 7, 14, 21 and 28
        // s: five starts in 30 s.
        QCOMPARE(w.history->startedIndexes(), (QList<int>{1, 1, 1, 1, 1}));
        QCOMPARE(w.session->ads().plays(urlOf(QStringLiteral("ad"))), 0);
        // A slide without a limit has no plays counted, so 0 here does not mean that it was not
        // shown.
        QCOMPARE(w.session->ads().plays(urlOf(QStringLiteral("own"))), 0);
    }

    // A decode that finishes after its slide change was replaced must not touch the stage, arm a
    // slide end or count as a failure.
    void refreshWhileAPictureDecodesShowsOnlyTheNewSlide()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("old"), QStringLiteral("new")});
        // The delay keeps the first change open until 5 s, so the refresh at 2 s arrives in the
        // middle of it.
        w.decoder.delays.insert(QStringLiteral("old"), 5s);
        w.open({imageSlide(QStringLiteral("old"))});
        QCOMPARE(w.decoder.decoded, QStringList{QStringLiteral("old")});
        QVERIFY(!w.stage().image.isSet());

        w.clock.advance(2s);
        // A refresh replaces the list in place and starts the next slide change.
        w.session->playlist().setSlides({imageSlide(QStringLiteral("new"))});
        // The new list is in place before the change is scheduled, so that change picks its slide
        // from it.
        w.sequencer().rewind();
        w.sequencer().scheduleNextSlide();
        w.clock.advance(0ms); // the picture's download
        QCOMPARE(w.onScreen(), QStringLiteral("new"));

        // This moves the clock to 6 s, past the old decode at 5 s but before the new slide's end
        // at 9 s. A different picture on screen could therefore only come from the stale result.
        w.clock.advance(4s); // the old picture is decoded now, for a change that no longer counts
        w.session->scope().frameSwapped();
        QCOMPARE(w.onScreen(), QStringLiteral("new"));
        QVERIFY(!w.stage().outImage.isSet());
        QCOMPARE(w.stageHistory->picturesShown(), QStringList{QStringLiteral("new")});
        // A single armed end of 7 s belongs to the new slide; a second entry would mean that the
        // old change had gone on.
        QCOMPARE(w.history->endsArmed, QList<int>{7});
        QCOMPARE(w.badMedia.badMediaCount(), 0);
    }

    void samePictureAgainAnimatesOnlyWithKenBurns_data()
    {
        QTest::addColumn<QString>("transition");
        QTest::addColumn<bool>("animates");
        QTest::newRow("crossfade") << "crossfade" << false;
        QTest::newRow("push") << "push" << false;
        QTest::newRow("kenBurns") << "kenBurns" << true;
    }
    // With one slide in the list, the change at 5 s brings the same picture back. Fading or
    // pushing a picture over itself is left out, but a Ken Burns move starts over.
    void samePictureAgainAnimatesOnlyWithKenBurns()
    {
        QFETCH(QString, transition);
        QFETCH(bool, animates);
        SequencerWorld w;
        w.servePictures({QStringLiteral("only")});
        w.open({imageSlide(QStringLiteral("only"), transition, QStringLiteral("5"))});
        QVERIFY(w.session->transitionController().isRunning()); // the first time it comes in
        w.clock.advance(5s);
        QCOMPARE(w.history->startedIndexes(), (QList<int>{0, 0}));
        QCOMPARE(w.session->transitionController().isRunning(), animates);
        // When nothing animates, the progress already stands at its end, so the picture is shown
        // complete at once.
        QCOMPARE(w.session->transitionController().value() >= 1.0, !animates);
        QCOMPARE(w.decoder.decoded.size(), 1);
    }

    // The timings that give no positive number of seconds all end up at 10 s; the last row shows
    // that a usable value below ten is kept.
    void displayTimeFallsBackToTenSeconds_data()
    {
        QTest::addColumn<QString>("timing"); // null: absent
        QTest::addColumn<int>("seconds");
        QTest::newRow("zero") << "0" << 10;
        QTest::newRow("not a number") << "abc" << 10;
        QTest::newRow("empty") << "" << 10;
        QTest::newRow("absent") << QString() << 10;
        QTest::newRow("negative") << "-5" << 10;
        QTest::newRow("three") << "3" << 3;
    }
    void displayTimeFallsBackToTenSeconds()
    {
        QFETCH(QString, timing);
        QFETCH(int, seconds);
        SequencerWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.open({imageSlide(QStringLiteral("a"), {}, timing), imageSlide(QStringLiteral("b"), {}, QStringLiteral("30"))});
        // Checking 1 ms before the end and again on it fixes the time exactly: for "3", "a" is
        // still there at 2.999 s and "b" has replaced it at 3 s.
        w.clock.advance(std::chrono::seconds(seconds) - 1ms);
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        w.clock.advance(1ms);
        QCOMPARE(w.onScreen(), QStringLiteral("b"));
    }

    // A picture that cannot be decoded costs the viewer no gap: the same change moves on to the
    // next slide, and later rounds pass the broken one over during its skip time.
    void brokenPictureIsSkippedAndTheOthersPlay()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("c")});
        // The status is 200, so the download itself succeeds and the failure comes from decoding
        // the body.
        w.transport.answer(QStringLiteral("/broken.jpg"), 200, "<html>not found</html>");
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")), imageSlide(QStringLiteral("broken")),
                imageSlide(QStringLiteral("c"), {}, QStringLiteral("5"))});
        w.play(5);
        const QString broken = urlOf(QStringLiteral("broken"));
        QCOMPARE(w.history->failuresOf(broken), QStringList{QStringLiteral("not a picture")}); // its picture did not decode
        QCOMPARE(w.badMedia.failCount(broken), 1);
        // A first failure blocks the address for 600 s, counted from the moment it failed.
        QCOMPARE(w.badMedia.skipUntil(broken).value_or(QDateTime()), w.clock.now().addSecs(600));
        QCOMPARE(w.onScreen(), QStringLiteral("c")); // in the same slide change
        QCOMPARE(w.remover.removed, QStringList{broken}); // its cached copy goes
        QCOMPARE(w.badMedia.badMediaCount(), 1);

        w.play(10);
        QCOMPARE(w.history->skipsOf(broken, SlideSkip::FailedMedia), 1);
        // Index 1 appears once because its start is recorded before the picture turns out to be
        // broken. The changes go "a" at 0 s, broken and "c" at 5 s, "a" at 10 s, then "c" at 15 s
        // with the broken slide skipped.
        QCOMPARE(w.history->startedIndexes(), (QList<int>{0, 1, 2, 0, 2}));
    }

    void onlyBrokenPicturesAreRetriedSoon_data()
    {
        QTest::addColumn<int>("earlierFailures");
        QTest::addColumn<int>("retrySeconds");
        QTest::addColumn<bool>("triedAgain");
        QTest::newRow("first failure: a minute, not ten") << 0 << 60 << true;
        QTest::newRow("failed before: the earliest skip time, at most 300 s") << 1 << 300 << false;
    }
    // When the whole playlist consists of failed pictures, the wait is shorter than their skip
    // times. After a first failure the pictures are really tried again at its end; after repeated
    // failures the sequencer just looks again.
    void onlyBrokenPicturesAreRetriedSoon()
    {
        QFETCH(int, earlierFailures);
        QFETCH(int, retrySeconds);
        QFETCH(bool, triedAgain);
        SequencerWorld w;
        const QString x = urlOf(QStringLiteral("x"));
        const QString y = urlOf(QStringLiteral("y"));
        // Marking and then dropping the skip time leaves the failure count raised but the address
        // open, so the slides are still tried when the screen opens.
        for (int i = 0; i < earlierFailures; ++i) {
            w.badMedia.markBadMedia(x);
            w.badMedia.markBadMedia(y);
            w.badMedia.dropSkipTime(x);
            w.badMedia.dropSkipTime(y);
        }
        w.open({imageSlide(QStringLiteral("x")), imageSlide(QStringLiteral("y"))});
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/x.jpg")).size(), 1);
        QCOMPARE(w.badMedia.failCount(x), earlierFailures + 1);
        // The skip time grows with the count: 600 s after the first failure and 1200 s after the
        // second.
        QCOMPARE(w.badMedia.skipUntil(x).value_or(QDateTime()), w.clock.now().addSecs(600 * (earlierFailures + 1)));
        QCOMPARE(w.history->waits.size(), 1);
        QCOMPARE(w.history->waits.first().seconds, 10);
        // Both slides were tried in this change and failed in it, so it ends in the ordinary 10 s
        // wait. The next change finds them both blocked, and that is what sets allFailedMedia.
        QVERIFY(!w.history->waits.first().allFailedMedia);

        w.clock.advance(10s); // both still in their skip time
        QCOMPARE(w.history->waits.size(), 2);
        // With one earlier failure 1190 s of the skip time remain, which the cap cuts to 300 s.
        // After a first failure 590 s remain, but the retry comes after 60 s.
        QCOMPARE(w.history->waits.last().seconds, retrySeconds);
        QVERIFY(w.history->waits.last().allFailedMedia);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/x.jpg")).size(), 1);

        w.clock.advance(std::chrono::seconds(retrySeconds) - 1ms);
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/x.jpg")).size(), 1);
        QCOMPARE(w.history->skippedIndexes(SlideSkip::FailedMedia).size(), 2);
        w.clock.advance(1ms);
        // In the first row "x" is requested again although its 600 s are not over. In the second
        // row both slides are still blocked, so the request count stays at 1 and the two skips
        // become four.
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/x.jpg")).size(), triedAgain ? 2 : 1);
        QCOMPARE(w.history->skippedIndexes(SlideSkip::FailedMedia).size(), triedAgain ? 2 : 4);
    }

    // Without a network a cached picture plays from its file and an uncached one is passed over,
    // so the cached slide follows itself.
    void offlineSkipsWhatIsNotCached()
    {
        SequencerWorld w;
        w.media->files.insert(urlOf(QStringLiteral("a")), QStringLiteral("/cache/a.pic"));
        w.connectivity.set(QStringList{QStringLiteral("none")});
        // Requests would fail as well, so "a" can appear only by way of its cached file.
        w.transport.fail(QStringLiteral("/"), QStringLiteral("host unreachable"));
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")), imageSlide(QStringLiteral("b"))});
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        const SlideStart first = w.history->started.first();
        QCOMPARE(first.index, 0);
        QCOMPARE(first.kind, SlideKind::Image);
        QVERIFY(first.fromCache);
        QVERIFY(first.offline);
        QCOMPARE(w.history->endsArmed.first(), 5);
        QVERIFY(w.stage().image.file == std::optional<QString>(QStringLiteral("/cache/a.pic")));

        w.clock.advance(5s);
        QCOMPARE(w.history->skippedIndexes(SlideSkip::OfflineNotCached), QList<int>{1});
        QCOMPARE(w.history->skipped.first().url, urlOf(QStringLiteral("b")));
        QCOMPARE(w.history->startedIndexes(), (QList<int>{0, 0}));
        // The lookup asked for an image waits 3 s for its download and jumps the queue.
        QVERIFY(w.media->options.first().maxWait == std::optional<Duration>(3s));
        QVERIFY(w.media->options.first().urgent);
        QVERIFY(w.media->options.first().enqueueDelay == Duration(15s));
    }

    // A cache lookup that gives no answer must not hold the slide for ever; after 15 s the picture
    // has come from the network instead.
    void slowCacheLookupPlaysFromTheNetwork()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("a")});
        w.media->hang = true;
        w.open({imageSlide(QStringLiteral("a"))});
        QVERIFY(!w.stage().image.isSet());
        w.clock.advance(15s);
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        // An image without a file is one that was not taken from the cache.
        QVERIFY(!w.stage().image.file);
    }

    // An empty list keeps the slide timer running, and each poll after 10 s is a new slide change
    // that raises the generation by one.
    void emptyPlaylistWaitsForSlides()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("a")});
        w.open({});
        QVERIFY(w.session->sequencer().slideTimerActive());
        const quint64 before = w.sequencer().generation().value();
        w.clock.advance(10s);
        QCOMPARE(w.sequencer().generation().value(), before + 1); // polled again
        // Setting the slides starts no change by itself, so the picture appears at the next poll
        // and not before.
        w.session->playlist().setSlides({imageSlide(QStringLiteral("a"))});
        QVERIFY(!w.stage().image.isSet());
        w.clock.advance(10s);
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
    }

    // A video that is still opening when the playlist is replaced may answer later, and that
    // answer must leave the new slide and the play counts alone.
    void outcomeOfASupersededChangeIsIgnored()
    {
        SequencerWorld w;
        // The session owns the players; this pointer just observes them. It is set when the
        // session calls the factory, so it can be used after open() and not before.
        ScriptedVideos* videos = nullptr;
        w.services.makePlayers = [&](PlayerParts) -> std::unique_ptr<PlayerSlides> {
            auto players = std::make_unique<ScriptedVideos>(w.clock);
            players->startDelay = 5s;
            videos = players.get();
            return players;
        };
        w.servePictures({QStringLiteral("b")});
        Json video = Json::object();
        video["url"] = "http://media.example/clip.mp4";
        video["type"] = "video/mp4";
        // Plays are counted for slides with a limit. Without one, the later check for 0 plays
        // would pass even if the stale answer had been counted.
        video["impressions_left"] = 3; // its plays are counted against this
        w.open({video});
        QCOMPARE(videos->started, QStringList{QStringLiteral("http://media.example/clip.mp4")});

        // A new playlist 2 s in: the video's change is superseded while it still opens.
        w.clock.advance(2s);
        w.session->replacePlaylist({imageSlide(QStringLiteral("b"), {}, QStringLiteral("7"))}, Json::object());
        w.clock.advance(0ms); // the picture's download
        QCOMPARE(w.onScreen(), QStringLiteral("b"));
        // Taken after "b" has armed its own end, so any later growth would come from the video's
        // answer.
        const qsizetype ends = w.history->endsArmed.size();

        // The video answers at 5 s: no play counted, no video end armed, b keeps its 7 s.
        w.clock.advance(3s);
        QCOMPARE(w.session->ads().plays(QStringLiteral("http://media.example/clip.mp4")), 0);
        // The clock goes from 5 s to 8.999 s, past the 8 s at which a stale video end would have
        // fired. The two starts so far are the video and "b", which began at 2 s and ends at 9 s.
        w.clock.advance(4s - 1ms); // 3 s of video time would have ended the slide at 8 s
        QCOMPARE(w.history->started.size(), 2);
        QCOMPARE(w.history->endsArmed.size(), ends);
        w.clock.advance(1ms);
        QCOMPARE(w.history->started.size(), 3); // b again, at 9 s
    }

    // Video and live slides put black on the stage for their display time, and pictures enter from
    // and leave to that black.
    void videoAndLiveSlidesShowBlackForTheirTime()
    {
        SequencerWorld w;
        w.servePictures({QStringLiteral("a")});
        Json video = Json::object();
        video["url"] = "http://media.example/clip.mp4";
        video["type"] = "video/mp4";
        video["data_timing"] = "8";
        video["transition"] = "slideOver";
        Json live = Json::object();
        live["url"] = "http://media.example/live.m3u8";
        live["type"] = "video/m3u8";
        live["data_timing"] = 0;
        w.open({imageSlide(QStringLiteral("a"), QStringLiteral("kenBurns"), QStringLiteral("5")), video, live});

        w.play(5);
        QCOMPARE(w.stage().blackSlideKind, SlideKind::Video);
        QCOMPARE(w.history->startsOf(QStringLiteral("http://media.example/clip.mp4")), 1);
        QCOMPARE(w.history->endsArmed.last(), 8); // black for its 8 s
        // The picture leaves with the video slide's transition, at its zoomed scale.
        QCOMPARE(pictureName(w.stage().leavingImage.image), QStringLiteral("a"));
        QVERIFY(w.stage().leavingImage.kenBurns);
        QVERIFY(w.session->transitionController().isRunning());

        // The clock is now at 13 s, 5 s of picture and 8 s of video. Black follows black here, so
        // no picture is left to animate out.
        w.play(8);
        QCOMPARE(w.stage().blackSlideKind, SlideKind::Live);
        QVERIFY(!w.stage().leavingImage.isSet());
        w.play(10); // "data_timing" 0: ten seconds
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        QCOMPARE(w.stage().blackSlideKind, SlideKind::None);
        QVERIFY(!w.stage().outImage.isSet()); // the picture comes in over black
        QCOMPARE(w.stageHistory->blackShown(), (QList<SlideKind>{SlideKind::Video, SlideKind::Live}));
        QCOMPARE(w.history->endsArmed, (QList<int>{5, 8, 10, 5}));
    }
};

// No GUI application is needed, because pictures come from a fake decoder and frames are reported
// by hand.
QTEST_GUILESS_MAIN(TstSlideSequencer)
#include "tst_slide_sequencer.moc"
