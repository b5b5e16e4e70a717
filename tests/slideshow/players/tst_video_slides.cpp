// Video slides on the virtual clock with fake players: how long they run, how they hand over to
// the next slide, what a broken video costs, and that no player is left behind.

#include "fake_video_player.h"
#include "log_capture.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_stage.h"
#include "slideshow/players/video_slides.h"
#include "../slideshow_fakes.h"
#include "transitions/transition_controller.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

// The cache, the bad-media marks and the remover all go by this full address, so tests build it
// here for lookups as well as for slides.
QString videoUrl(const QString& name)
{
    return QStringLiteral("http://media.example/") + name;
}

// The timing is a text of whole seconds, and "0" gives the slide no time of its own. An empty
// transition leaves the key out instead of writing an empty value.
Json videoSlide(const QString& name, const QString& timing = QStringLiteral("6"), const QString& transition = {})
{
    Json slide = Json::object();
    slide["url"] = videoUrl(name).toStdString();
    slide["type"] = "video/mp4";
    slide["data_timing"] = timing.toStdString();
    if (!transition.isEmpty())
        slide["transition"] = transition.toStdString();
    return slide;
}

// Counts by prefix because the rest of such a line, for example a measured time, varies.
int countStarting(const QStringList& lines, const QString& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

// Whether a time measured in 100-ms steps is the expected one.
bool near(Duration measured, Duration expected)
{
    // Two steps of slack either way: 13.1 s passes for 13 s, while 12.4 s does not.
    return std::chrono::abs(measured - expected) <= 200ms;
}

} // namespace

// One slideshow screen whose video slides are played by fake players.
struct VideoWorld : SlideshowFakes {
    // The factory lambda keeps `this`, so a world must stay where it was built. It hands ownership
    // of the slides to its caller and keeps only a plain pointer in `videos`. Low RAM, background
    // and offline are passed as functions, so they are asked for when needed and a test can change
    // the background flag in the middle of a run.
    explicit VideoWorld(PlayerKind kind = PlayerKind::Mpv, bool lowRam = false)
    {
        services.makePlayers = [this, kind, lowRam](PlayerParts parts) -> std::unique_ptr<PlayerSlides> {
            auto slides = std::make_unique<VideoSlides>(VideoSlides::Parts{
                parts.scope, parts.stage, parts.transition, badMedia, factory, kind, [lowRam] { return lowRam; },
                [this] { return background; }, parts.power, {}, [this] { return http.isDeviceOffline(); }});
            videos = slides.get();
            return slides;
        };
    }

    // A cached file for the address (created, so that it exists).
    QString cache(const QString& name)
    {
        // The returned path is what the player opens for a cached video, so tests use it both as
        // the key of a player script and as the expected video layer.
        const QString path = dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("video");
        media->files.insert(videoUrl(name), path);
        return path;
    }
    // Scripts and cached files are set up before this call, since the first slide starts here.
    // Times measured afterwards begin 1 ms into the session.
    void open(std::vector<Json> slides)
    {
        session = startSession(std::move(slides), routeId);
        clock.advance(1ms);
    }
    const StageSnapshot& stage() { return session->stage().snapshot(); }
    QString picture() { return pictureName(stage().image.image); }
    QString videoLayer() { return videoLayerSource(stage().videoFrames); }
    SlideKind shownKind() { return slideKindOf(stage().shownSlide); }
    // Nothing draws in these tests, so work that waits for a drawn frame goes on only when this is
    // called. Moving the clock without it plays a screen that gets no frames.
    void frame() { session->scope().frameSwapped(); }
    // Advances in steps of `step`, drawing a frame after each.
    void play(Duration total, Duration step = 100ms)
    {
        // A total that is no multiple of the step is rounded up: 250 ms in 100-ms steps plays 300
        // ms.
        for (Duration done = 0ms; done < total; done += step) {
            clock.advance(step);
            frame();
        }
    }
    // Plays until the slide on screen is of `kind` (at most `limit`); answers how long it took.
    Duration playUntil(SlideKind kind, Duration limit = 30min, Duration step = 100ms)
    {
        // The kind is checked before each step, so a slide already on screen gives 0. If the limit
        // runs out, the time waited is returned with no error, so callers compare it or check the
        // screen themselves.
        Duration waited = 0ms;
        while (shownKind() != kind && waited < limit) {
            clock.advance(step);
            frame();
            waited += step;
        }
        return waited;
    }

    QTemporaryDir dir;
    // The record shared with the fake players: scripts go in by source, and counts of players
    // made, alive and released come out. It can still be read after the players are gone.
    std::shared_ptr<PlayerLedger> ledger = std::make_shared<PlayerLedger>();
    FakeVideoPlayers factory{clock, ledger};
    bool background = false;
    // Not owned, and null until the session asks for its players; valid only as long as the
    // session keeps them.
    VideoSlides* videos = nullptr;
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    // Declared after the cache folder, ledger and factory, so it is destroyed before them and its
    // players can still use them while they end.
    std::unique_ptr<SlideshowSession> session;
    LogCapture log;
};

// Each test builds its own VideoWorld, so no state passes from one to the next. The usual order is
// to cache files, write player scripts, open the slides, move the clock, then read the stage, the
// log and the ledger. Time passes only when a test advances it, so a wait of 9 minutes costs no
// real waiting.
class TstVideoSlides : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsForItsTimeOrItsOwnLength_data()
    {
        QTest::addColumn<PlayerKind>("kind");
        QTest::addColumn<QString>("timing");
        QTest::addColumn<double>("length");     // seconds; 0 = the player never tells
        QTest::addColumn<int>("lengthLateMs"); // the length comes this late
        QTest::addColumn<int>("runsSeconds");
        // The file's length is rounded up to whole seconds: 12.4 s runs for 13 s.
        QTest::newRow("no time, 12.4-s file") << PlayerKind::Mpv << QStringLiteral("0") << 12.4 << 0 << 13;
        // The length counts from when it becomes known: 2 s of waiting and then 13 s make 15 s.
        QTest::newRow("no time, length told 2 s late") << PlayerKind::Mpv << QStringLiteral("0") << 12.4 << 2000 << 15;
        QTest::newRow("no time, length never told") << PlayerKind::Mpv << QStringLiteral("0") << 0.0 << 0 << 15; // 5 s waiting for it, then 10 s
        QTest::newRow("own time wins over the file's") << PlayerKind::Mpv << QStringLiteral("8") << 12.4 << 0 << 8;
        // This player's slides do not take the file's length: without a time of their own they run
        // 10 s, though the file lasts 12.4 s.
        QTest::newRow("platform player, no time") << PlayerKind::QtMultimedia << QStringLiteral("0") << 12.4 << 0 << 10;
    }
    void runsForItsTimeOrItsOwnLength()
    {
        QFETCH(PlayerKind, kind);
        QFETCH(QString, timing);
        QFETCH(double, length);
        QFETCH(int, lengthLateMs);
        QFETCH(int, runsSeconds);
        VideoWorld w(kind);
        w.servePictures({QStringLiteral("after")});
        const QString file = w.cache(QStringLiteral("clip.mp4"));
        PlayerScript script;
        // A length of 0 is not passed on as a real duration; the script keeps its default, and the
        // player never tells one.
        if (length > 0)
            script.duration = length;
        script.durationDelay = std::chrono::milliseconds(lengthLateMs);
        w.ledger->scripts.insert(file, script);
        w.open({videoSlide(QStringLiteral("clip.mp4"), timing), imageSlide(QStringLiteral("after"))});

        QVERIFY(near(w.playUntil(SlideKind::Video, 5s), 200ms)); // the first picture is ready
        QCOMPARE(w.videoLayer(), file);
        // The log line is expected from this kind of player only.
        if (kind == PlayerKind::Mpv) {
            // The wait is logged once the picture is on screen, from the moment it was asked for.
            const QString prefix = QStringLiteral("⏱️ [mk] First picture on screen ");
            const auto line = std::find_if(w.log.lines.begin(), w.log.lines.end(),
                                           [&](const QString& l) { return l.startsWith(prefix); });
            QVERIFY(line != w.log.lines.end());
            // Compared exactly, without slack, because the virtual clock gives the same time on
            // each run.
            QCOMPARE(*line, prefix + QStringLiteral("200 ms after the video was asked for"));
        }
        QCOMPARE(w.ledger->kinds, QList<PlayerKind>{kind});
        // Counted from the first picture on screen, so the 200 ms of opening are not part of the
        // run time.
        const Duration ran = w.playUntil(SlideKind::Image);
        QVERIFY2(near(ran, std::chrono::seconds(runsSeconds)), QByteArray::number(qint64(ran.count())));
        QCOMPARE(w.picture(), QStringLiteral("after"));
    }

    void theEngineOfTheNextSlidesPlayerLoadsDuringTheSlideBefore_data()
    {
        QTest::addColumn<PlayerKind>("kind");
        QTest::addColumn<QString>("next"); // "video", "live" or "image"
        QTest::addColumn<QList<PlayerKind>>("prepared");
        QTest::newRow("desktop, video next") << PlayerKind::Mpv << QStringLiteral("video") << QList{PlayerKind::Mpv};
        QTest::newRow("desktop, live next") << PlayerKind::Mpv << QStringLiteral("live") << QList{PlayerKind::Mpv};
        QTest::newRow("platform player, video next") << PlayerKind::QtMultimedia << QStringLiteral("video") << QList{PlayerKind::QtMultimedia};
        // The empty list shows that preparation follows the kind of the next slide and is not done
        // for each change.
        QTest::newRow("image next: nothing loaded") << PlayerKind::Mpv << QStringLiteral("image") << QList<PlayerKind>{};
    }
    void theEngineOfTheNextSlidesPlayerLoadsDuringTheSlideBefore()
    {
        QFETCH(PlayerKind, kind);
        QFETCH(QString, next);
        QFETCH(QList<PlayerKind>, prepared);
        VideoWorld w(kind);
        w.servePictures({QStringLiteral("first"), QStringLiteral("last")});
        w.cache(QStringLiteral("clip.mp4"));
        Json second = imageSlide(QStringLiteral("last"));
        if (next == QLatin1String("video")) {
            second = videoSlide(QStringLiteral("clip.mp4"));
        } else if (next == QLatin1String("live")) {
            // Built by hand because videoSlide() would give it the mp4 type and the address of a
            // plain file.
            second = Json::object();
            second["url"] = "http://live.example/stream/playlist.m3u8";
            second["type"] = "video/m3u8";
            second["data_timing"] = "8";
        }
        // The first picture stays for 8 s and only 1 s of it is played below, so the second slide
        // has not begun when the ledger is read.
        w.open({imageSlide(QStringLiteral("first"), {}, QStringLiteral("8")), second});
        w.playUntil(SlideKind::Image);
        w.play(1s);
        // Asked while the picture before it shows, before any player exists.
        QCOMPARE(w.ledger->prepared, prepared);
        QCOMPARE(w.ledger->made, 0);
    }

    void imageReplacingAVideoComesInOverItsPausedLastPicture()
    {
        VideoWorld w;
        w.servePictures({QStringLiteral("after")});
        const QString file = w.cache(QStringLiteral("clip.mp4"));
        w.open({videoSlide(QStringLiteral("clip.mp4"), QStringLiteral("4")),
                imageSlide(QStringLiteral("after"), QStringLiteral("fade"))});
        w.playUntil(SlideKind::Video);
        // The factory makes only fake players, so the cast holds. The pointer is kept to show that
        // the same player moves from current to outgoing.
        const auto* player = static_cast<const FakeVideoPlayer*>(w.videos->currentPlayer());
        QVERIFY(player && player->playing());

        w.playUntil(SlideKind::Image);
        // The image comes in over the video layer, which still holds the paused video.
        QCOMPARE(w.picture(), QStringLiteral("after"));
        QVERIFY(w.stage().outgoingIsPlayer);
        QCOMPARE(w.videoLayer(), file);
        // The outgoing player is the one that was playing, paused but not yet released; a new
        // player or an early release would leave the transition without its old picture.
        QCOMPARE(w.videos->outgoingPlayer(), player);
        QVERIFY(!player->playing());
        QVERIFY(!player->released());
        TransitionController& transition = w.session->transitionController();
        QVERIFY(transition.isRunning());

        // Released when the transition ends, not before.
        const Duration runs = transition.duration();
        // The two plays stop 200 ms before and 200 ms after the end. With a transition of 1000 ms
        // they stop at 800 and 1200 ms, so the release has to fall between them.
        w.play(runs - 200ms, 50ms);
        QVERIFY(!player->released());
        w.play(400ms, 50ms);
        // From here the player may be gone, so the outgoing slot and the ledger are asked instead
        // of the old pointer.
        QVERIFY(!w.videos->outgoingPlayer());
        QVERIFY(!w.stage().videoFrames);
        QCOMPARE(w.ledger->alive, 0);
    }

    void handOffEndsAtTheLatestOneSecondAfterTheTransition()
    {
        VideoWorld w;
        w.servePictures({QStringLiteral("after")});
        w.cache(QStringLiteral("clip.mp4"));
        w.open({videoSlide(QStringLiteral("clip.mp4"), QStringLiteral("4")),
                imageSlide(QStringLiteral("after"), QStringLiteral("fade"))});
        w.playUntil(SlideKind::Image);
        QVERIFY(w.videos->outgoingPlayer());
        // The transition never completes (it is stopped): the hand-off timer releases the video.
        TransitionController& transition = w.session->transitionController();
        const Duration runs = transition.duration();
        transition.stop();
        // The timer is due 1 s after the transition's planned end. With 800 ms of transition it
        // fires at 1800 ms: the video is still held at 1700 ms and gone at 1900 ms.
        w.play(runs + 900ms);
        QVERIFY(w.videos->outgoingPlayer());
        w.play(200ms);
        QVERIFY(!w.videos->outgoingPlayer());
        QCOMPARE(w.ledger->alive, 0);
    }

    void videoToVideoSwapsInOneFrameAndReleasesTheOldAfterIt_data()
    {
        QTest::addColumn<bool>("framesCome");
        QTest::addColumn<bool>("background");
        QTest::newRow("next frame") << true << false;
        QTest::newRow("no frame: 2-s fallback") << false << false;
        // In the background the old player is not kept for a frame or for the fallback timer.
        QTest::newRow("in the background: at once") << false << true;
    }
    void videoToVideoSwapsInOneFrameAndReleasesTheOldAfterIt()
    {
        QFETCH(bool, framesCome);
        QFETCH(bool, background);
        VideoWorld w;
        const QString first = w.cache(QStringLiteral("one.mp4"));
        const QString second = w.cache(QStringLiteral("two.mp4"));
        w.open({videoSlide(QStringLiteral("one.mp4"), QStringLiteral("3")),
                videoSlide(QStringLiteral("two.mp4"), QStringLiteral("3"))});
        // The first picture comes after 200 ms and the slide runs 3 s from there, to about 3.2 s,
        // so at 3 s the first video is still playing.
        w.play(3s);
        QCOMPARE(w.videoLayer(), first);
        const VideoPlayer* old = w.videos->currentPlayer();
        // Set only now, so that the first video starts in the foreground in each row.
        w.background = background;
        // The slide ends; while the next one opens the old picture stays (paused).
        for (int i = 0; i < 100 && w.ledger->opened.size() < 2; ++i)
            w.clock.advance(50ms);
        // The loop above moves the clock without drawing, for at most 100 steps of 50 ms, or 5 s.
        // It stops as soon as the second player opens, which leaves that player's 200 ms before
        // its first picture still to come.
        QCOMPARE(w.ledger->opened.size(), 2);
        QCOMPARE(w.videoLayer(), first);
        QVERIFY(!static_cast<const FakeVideoPlayer*>(old)->playing());
        w.clock.advance(200ms); // the new player's first picture
        QCOMPARE(w.videoLayer(), second);
        // Only the address is compared: in the background row the old player is already released,
        // so it must not be read through this pointer any more.
        QVERIFY(w.videos->currentPlayer() != old);
        // Without a frame the old player is still held after the swap, except in the background.
        QCOMPARE(w.ledger->released, background ? 1 : 0);
        if (framesCome) {
            // One drawn frame is enough, since it shows the new picture and the old one is no
            // longer needed.
            w.frame();
            QCOMPARE(w.ledger->released, 1);
        } else if (!background) {
            // The two steps put the release at the full 2 s: nothing yet after 1900 ms, released
            // after 2000 ms.
            w.clock.advance(1900ms);
            QCOMPARE(w.ledger->released, 0);
            w.clock.advance(100ms);
            QCOMPARE(w.ledger->released, 1);
        }
        // In each row the new player is the only one left.
        QCOMPARE(w.ledger->alive, 1);
    }

    // The platform player's preparation time is logged only for a player that got ready.
    void readyTimeOnlyForAPlayerThatGotReady_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("ready") << QString();
        QTest::newRow("open failed") << QStringLiteral("invalid media");
    }
    void readyTimeOnlyForAPlayerThatGotReady()
    {
        QFETCH(QString, error);
        VideoWorld w(PlayerKind::QtMultimedia);
        const QString file = w.cache(QStringLiteral("clip.mp4"));
        // The player gets ready or fails after 200 ms, according to the error text, so the 400 ms
        // played below cover both rows.
        w.ledger->scripts.insert(file, PlayerScript{200ms, error, false, 5.0, {}});
        w.open({videoSlide(QStringLiteral("clip.mp4")), imageSlide(QStringLiteral("pic"))});
        w.play(400ms);
        // Counted by prefix because the time follows it; a failed open must not leave a
        // preparation time in the log.
        QCOMPARE(countStarting(w.log.lines, QStringLiteral("⏱️ [Video] ready in ")), error.isEmpty() ? 1 : 0);
        QCOMPARE(w.log.lines.contains(QStringLiteral("[Video] Error preparing video: ") + error), !error.isEmpty());
    }

    // A video neither cached nor reachable (the device went offline while its slide was looked
    // up) is not handed to a player: one line, and the slide ends after its time.
    void uncachedVideoWhileOfflineIsSkipped()
    {
        VideoWorld w;
        w.servePictures({QStringLiteral("pic")});
        // Opens the gap this test needs: the lookup is under way from the start, the network goes
        // at 1 s, and the answer comes at about 2 s, within the 2.5 s played.
        w.media->answerDelay = 2s;
        w.open({videoSlide(QStringLiteral("clip.mp4"), QStringLiteral("4")), imageSlide(QStringLiteral("pic"))});
        w.play(1s);
        w.connectivity.set(QStringList{QStringLiteral("none")});
        // The failing requests back up the lost connection, so asking the network does not find
        // the device online after all.
        w.transport.fail(QStringLiteral("/"), QStringLiteral("host unreachable"));
        w.play(1500ms);
        QVERIFY(w.log.lines.contains(QStringLiteral("⚠️ No cached video available and device is offline. Skipping...")));
        QCOMPARE(w.ledger->made, 0);
        // Being offline is no fault of the video, so it gets no mark and is not skipped later on.
        QCOMPARE(w.badMedia.failCount(videoUrl(QStringLiteral("clip.mp4"))), 0);
    }

    void brokenVideoIsSkippedLongerEachTimeAndItsFileGoesAtTheSecondFailure()
    {
        VideoWorld w;
        w.servePictures({QStringLiteral("pic")});
        const QString file = w.cache(QStringLiteral("broken.mp4"));
        w.ledger->scripts.insert(file, PlayerScript{200ms, QStringLiteral("Failed to recognize file format."), false, {}, {}});
        w.open({videoSlide(QStringLiteral("broken.mp4")), imageSlide(QStringLiteral("pic"), {}, QStringLiteral("60"))});

        // First failure: logged, skipped for 10 minutes, the cached file stays; the slide ends after 5 s.
        w.play(300ms);
        QCOMPARE(w.ledger->made, 1);
        QCOMPARE(w.badMedia.failCount(videoUrl(QStringLiteral("broken.mp4"))), 1);
        // Checked after the fail count, since reading the end of the skip needs a mark to exist.
        // One second of slack allows for the time played since the failure.
        QVERIFY(std::abs(w.clock.now().secsTo(*w.badMedia.skipUntil(videoUrl(QStringLiteral("broken.mp4")))) - 600) <= 1);
        QVERIFY(w.remover.removed.isEmpty());
        QCOMPARE(w.ledger->alive, 0);
        const Duration ended = w.playUntil(SlideKind::Image);
        // The 300 ms already played are added back: the failure at 200 ms and the 5 s after it
        // give 5200 ms from the start.
        QVERIFY2(near(ended + 300ms, 5200ms), QByteArray::number(qint64(ended.count())));

        // Skipped while its time runs; tried again after 10 minutes: now the file is deleted.
        w.play(9min);
        // The picture lasts 60 s, so the broken slide comes round several times in these 9
        // minutes, and no player is made for it.
        QCOMPARE(w.ledger->made, 1);
        // Allows up to 1200 steps of 100 ms, or 2 minutes: the skip has about a minute left, and
        // the 60-s picture may then have to finish first. Stopping at the new player leaves its
        // failure still to come.
        for (int i = 0; i < 1200 && w.ledger->made < 2; ++i)
            w.play(100ms);
        QCOMPARE(w.ledger->made, 2);
        w.play(300ms); // its failure
        QCOMPARE(w.badMedia.failCount(videoUrl(QStringLiteral("broken.mp4"))), 2);
        // The remover is given the video's web address and not the path of the cached file.
        QCOMPARE(w.remover.removed, QStringList{videoUrl(QStringLiteral("broken.mp4"))});
        // The second failure skips it for 20 minutes.
        QVERIFY(std::abs(w.clock.now().secsTo(*w.badMedia.skipUntil(videoUrl(QStringLiteral("broken.mp4")))) - 1200) <= 1);
        // Well inside the 20 minutes, so the picture and the skipped slide take turns without a
        // third player.
        w.play(2min);
        QCOMPARE(w.ledger->made, 2);
        QCOMPARE(w.ledger->alive, 0);
    }

    void badInputCostsOneLogLineAndTheSlideshowGoesOn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("error");     // the player's answer; empty = never opens
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("skipMs");         // from the slide change to the next slide
        // The failure comes after 200 ms and the slide ends 5 s later, which makes 5200 ms; the
        // next two rows add up the same way.
        QTest::newRow("not a video") << QStringLiteral("notes.mp4") << true << QStringLiteral("Failed to recognize file format.")
                                     << QStringLiteral("[Windows/Web] Error playing video: Failed to recognize file format.") << 5200;
        QTest::newRow("truncated mp4") << QStringLiteral("cut.mp4") << true << QStringLiteral("moov atom not found")
                                       << QStringLiteral("[Windows/Web] Error playing video: moov atom not found") << 5200;
        QTest::newRow("404 address") << QStringLiteral("gone.mp4") << false << QStringLiteral("HTTP error 404 Not Found")
                                     << QStringLiteral("[Windows/Web] Error playing video: HTTP error 404 Not Found") << 5200;
        // 30 s until the player is given up and the usual 5 s after a failure make 35 s.
        QTest::newRow("never opens") << QStringLiteral("slow.mp4") << true << QString()
                                     << QStringLiteral("[Windows/Web] Error playing video: not playing after 30 s") << 35000;
        // No player is made, so there is no failure to wait for and the slide keeps its own time,
        // the default 6 s of videoSlide().
        QTest::newRow("unsupported extension") << QStringLiteral("clip.avi") << true << QString()
                                               << QStringLiteral("⚠️ Unsupported video extension: avi") << 6000;
    }
    void badInputCostsOneLogLineAndTheSlideshowGoesOn()
    {
        QFETCH(QString, name);
        QFETCH(bool, cached);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        QFETCH(int, skipMs);
        VideoWorld w;
        w.servePictures({QStringLiteral("pic")});
        // What the player will be asked to open: the cached path if there is one, otherwise the
        // web address. The script has to be stored under that same text to take effect.
        const QString source = cached ? w.cache(name) : videoUrl(name);
        PlayerScript script;
        script.error = error;
        // An empty error means that the player neither opens nor fails, which leaves only the 30-s
        // limit to end it.
        script.hang = error.isEmpty();
        w.ledger->scripts.insert(source, script);
        w.open({videoSlide(name), imageSlide(QStringLiteral("pic"))});

        const Duration skipped = w.playUntil(SlideKind::Image, 60s);
        QVERIFY2(near(skipped, std::chrono::milliseconds(skipMs)), QByteArray::number(qint64(skipped.count())));
        QCOMPARE(w.picture(), QStringLiteral("pic"));
        // Gathers the lines that share the first 30 characters, such as "[Windows/Web] Error
        // playing vi", and expects exactly the full line. A repeated message or one with other
        // words fails here.
        QCOMPARE(w.log.lines.filter(logLine.left(30)), QStringList{logLine});
        QCOMPARE(w.ledger->alive, 0);
        QVERIFY(!w.stage().videoFrames);
        QCOMPARE(w.ledger->made, name.endsWith(QLatin1String(".avi")) ? 0 : 1);
    }

    // A slide whose address is not http or https is refused before any player exists, even with
    // a file in the cache for it: one line, marked failed, and the next slide follows at once.
    // A later round skips it as failed media; the good video among them plays every time.
    void addressesThatAreNotWebAddressesAreRefused_data()
    {
        QTest::addColumn<PlayerKind>("kind");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("cached");
        const QList<QPair<const char*, QString>> hostile = {
            {"file url", QStringLiteral("file:///home/screen/.local/share/Quillbeam/token.mp4")},
            {"bare path", QStringLiteral("/etc/passwd.mp4")},
            {"edl", QStringLiteral("edl://%0;/etc/passwd.mp4")},
            {"av lavfi writing a file",
             QStringLiteral("av://lavfi:testsrc,metadata=mode=print:direct=1:file=/tmp/run.sh,value=y.mp4")},
            {"memory", QStringLiteral("memory://#EXTM3U.mp4")},
            {"http without a host", QStringLiteral("http:///etc/passwd.mp4")},
        };
        // Each address runs against both kinds of player, so six addresses give twelve rows, and
        // the cached case below makes thirteen.
        for (const auto& [name, address] : hostile) {
            QTest::newRow((QByteArray("mk, ") + name).constData()) << PlayerKind::Mpv << address << false;
            QTest::newRow((QByteArray("exo, ") + name).constData()) << PlayerKind::QtMultimedia << address << false;
        }
        QTest::newRow("mk, file url with a cached file") << PlayerKind::Mpv << hostile.first().second << true;
    }
    void addressesThatAreNotWebAddressesAreRefused()
    {
        QFETCH(PlayerKind, kind);
        QFETCH(QString, address);
        QFETCH(bool, cached);
        VideoWorld w(kind);
        w.servePictures({QStringLiteral("pic")});
        const QString good = w.cache(QStringLiteral("good.mp4"));
        // Entered by hand, since cache() would file it under a media.example address. The refusal
        // has to come even when the lookup could answer with a file.
        if (cached) {
            const QString file = w.dir.filePath(QStringLiteral("hostile.mp4"));
            QFile written(file);
            QVERIFY(written.open(QIODevice::WriteOnly));
            w.media->files.insert(address, file);
        }
        Json hostile = videoSlide(QStringLiteral("x.mp4"));
        // Replaces only the address; the type and timing stay those of an ordinary video slide.
        hostile["url"] = address.toStdString();
        w.open({hostile, imageSlide(QStringLiteral("pic"), {}, QStringLiteral("5")), videoSlide(QStringLiteral("good.mp4"), QStringLiteral("3"))});

        // Going on at once matters here: the 5 s after a broken video or the slide's own 6 s would
        // both miss this time.
        QVERIFY(near(w.playUntil(SlideKind::Image, 10s), 100ms)); // at once: the picture's own decode
        QCOMPARE(w.ledger->made, 0);
        QCOMPARE(w.badMedia.failCount(address), 1);
        QVERIFY(w.remover.removed.isEmpty());

        // Round and round: the good video plays each time, the refused slide never reaches a player.
        w.play(60s);
        // One round is 5 s of picture, about 200 ms of opening and 3 s of video. That makes about
        // seven rounds in 60 s, so at least five players is a careful lower bound.
        QVERIFY(w.ledger->made >= 5);
        QVERIFY(!w.ledger->opened.contains(address));
        // All players made have opened the good file, so none was spent on the refused slide.
        QCOMPARE(w.ledger->opened.count(good), w.ledger->made);
        // Skipped as failed media while its mark lasts: never refused (and marked) a second time.
        QCOMPARE(w.badMedia.failCount(address), 1);
    }

    void aVideoPreparedForASupersededChangeIsNeverShown()
    {
        VideoWorld w;
        w.servePictures({QStringLiteral("pic")});
        const QString file = w.cache(QStringLiteral("slow.mp4"));
        // The first picture would come only after 10 s, long after the playlist is replaced.
        w.ledger->scripts.insert(file, PlayerScript{10s, {}, false, 20.0, {}});
        w.open({videoSlide(QStringLiteral("slow.mp4")), imageSlide(QStringLiteral("pic"))});
        // At 2 s the player is still opening and has shown nothing.
        w.play(2s);
        w.session->replacePlaylist({imageSlide(QStringLiteral("pic"))}, Json::object());
        // Brings the total to 12 s, past the 10 s at which the picture would have arrived, so a
        // late answer would show up on the stage.
        w.play(10s);
        QCOMPARE(w.picture(), QStringLiteral("pic"));
        QVERIFY(!w.stage().videoFrames);
        QCOMPARE(w.ledger->alive, 0);
        // The player is released once although it never reached the screen; an abandoned
        // preparation must free its player too.
        QCOMPARE(w.ledger->released, 1);
    }

    void lowRamPlatformPlayerNeverRunsTwoDecoders()
    {
        VideoWorld w(PlayerKind::QtMultimedia, /*lowRam=*/true);
        w.servePictures({QStringLiteral("pic")});
        w.cache(QStringLiteral("one.mp4"));
        w.cache(QStringLiteral("two.mp4"));
        w.open({videoSlide(QStringLiteral("one.mp4"), QStringLiteral("3")),
                videoSlide(QStringLiteral("two.mp4"), QStringLiteral("3")),
                imageSlide(QStringLiteral("pic"), QStringLiteral("fade"), QStringLiteral("1"))});
        // Every player made reaches the screen: the video layer takes each one's pictures in turn.
        int shown = 0;
        // The last frames seen, compared by address only. A gap without video sets it back to
        // null, so the frames that follow count as new.
        const VideoFrames* layer = nullptr;
        for (int step = 0; step < 600; ++step) {
            w.play(100ms);
            const VideoFrames* now = w.stage().videoFrames.get();
            if (now && now != layer)
                ++shown;
            layer = now;
        }
        // 600 steps are 60 s. A round of 3 s, 3 s and 1 s plus the opening times fits several
        // times, with two players in each.
        QVERIFY(w.ledger->made >= 10);
        // The old player has to be gone before the next one is made, so here two videos do not
        // overlap while the second opens, as they do in the swap test above.
        QCOMPARE(w.ledger->maxAlive, 1);
        // Equal counts rule out a player that was made and then dropped without showing a picture.
        QCOMPARE(shown, w.ledger->made);
    }

    void manySlideChangesLeaveNoPlayerBehind()
    {
        VideoWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.cache(QStringLiteral("one.mp4"));
        w.cache(QStringLiteral("two.mp4"));
        const QString broken = w.cache(QStringLiteral("broken.mp4"));
        // The broken file adds failures to the mix, so players that end without ever playing are
        // counted as well.
        w.ledger->scripts.insert(broken, PlayerScript{100ms, QStringLiteral("Invalid data found"), false, {}, {}});
        // Used for files without a script of their own. The first slide with one.mp4 has no time,
        // so it runs by this length, rounded up to 3 s.
        w.ledger->fallback.duration = 2.5;
        w.open({imageSlide(QStringLiteral("a"), QStringLiteral("fade"), QStringLiteral("1")),
                videoSlide(QStringLiteral("one.mp4"), QStringLiteral("0")),
                videoSlide(QStringLiteral("two.mp4"), QStringLiteral("2")),
                imageSlide(QStringLiteral("b"), QStringLiteral("push"), QStringLiteral("1")),
                videoSlide(QStringLiteral("broken.mp4"), QStringLiteral("2")),
                videoSlide(QStringLiteral("one.mp4"), QStringLiteral("1"))});
        int changes = 0;
        // Empty at first, so the first slide shown counts as a change. The two slides with one.mp4
        // differ in timing and so count as different slides.
        std::optional<Json> last;
        while (changes < 500) {
            w.clock.advance(100ms);
            w.frame();
            if (w.stage().shownSlide != last) {
                last = w.stage().shownSlide;
                ++changes;
            }
        }
        // With the broken slide mostly skipped, a round has five slides and three of them are
        // videos. 500 changes then make about 300 players, well over 200.
        QVERIFY(w.ledger->made > 200);
        // Two at once is the most that is allowed: the old video holds its last picture while the
        // next one opens.
        QVERIFY(w.ledger->maxAlive <= 2);
        // Ends the session by hand, because the slide on screen may still hold a player. Only
        // after this can the number released equal the number made.
        w.session->dispose();
        QCOMPARE(w.ledger->alive, 0);
        QCOMPARE(w.ledger->released, w.ledger->made);
    }
};

QTEST_GUILESS_MAIN(TstVideoSlides)
#include "tst_video_slides.moc"
