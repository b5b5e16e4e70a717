// Live-stream slides and live views on the virtual clock with fake players: the candidate lists,
// the request headers, a view's attempts, freezes and power, and the slideshow's failover from
// candidate to candidate with no live player left behind.

#include "fake_video_player.h"
#include "log_capture.h"
#include "slideshow/players/live_candidates.h"
#include "slideshow/players/mpv_live_view.h"
#include "slideshow/players/platform_live_view.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_stage.h"
#include "slideshow/players/video_slides.h"
#include "../slideshow_fakes.h"
#include "transitions/transition_controller.h"
#include "video/video_surface.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "slideshow/slide_sequencer.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

// The three addresses belong together: kMaster is what masterPlaylistUrl makes of kStream, with
// the chunk list's file name replaced and the path and query kept. kRelay is on another host and
// can't be derived from the others, so a test that sees it knows it came from the slide's
// relay_url.
const QString kStream = QStringLiteral("http://live.example.com/app/chunklist_w12345_b800000.m3u8?v=1");
const QString kMaster = QStringLiteral("http://live.example.com/app/playlist.m3u8?v=1");
const QString kRelay = QStringLiteral("http://relay.example.net/hls/stream.m3u8");

// An empty relay leaves the relay_url key out altogether, so the slide looks like one that has no
// relay. The timing is a string of seconds, 8 unless a test needs the slide to stay longer or go
// sooner.
Json liveSlide(const QString& url, const QString& relay = {}, const QString& timing = QStringLiteral("8"))
{
    Json slide = Json::object();
    slide["url"] = url.toStdString();
    slide["type"] = "video/m3u8";
    slide["data_timing"] = timing.toStdString();
    if (!relay.isEmpty())
        slide["relay_url"] = relay.toStdString();
    return slide;
}

// The address must have the same prefix as the one LiveWorld::cache registers. A name given to
// both is then found as a cached file.
Json videoSlide(const QString& name)
{
    Json slide = Json::object();
    slide["url"] = ("http://media.example/" + name).toStdString();
    slide["type"] = "video/mp4";
    slide["data_timing"] = "6";
    return slide;
}

LiveCandidate mpv(const QString& address)
{
    return LiveCandidate{PlayerKind::Mpv, address};
}

LiveCandidate qtMultimedia(const QString& address)
{
    return LiveCandidate{PlayerKind::QtMultimedia, address};
}

// Matches the start of a line only, so text after the prefix doesn't matter. Tests compare the
// count with 1 to show that a message was logged and was not repeated.
int countStarting(const QStringList& lines, const QString& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

// Gives the first header whose name matches exactly, case included. A missing header and one with
// an empty value both come back empty, so callers can't tell them apart.
QByteArray header(const VideoSource& source, const QByteArray& name)
{
    for (const auto& h : source.headers) {
        if (h.first == name)
            return h.second;
    }
    return {};
}

// A script for a stream that plays: its position moves, for ever by default or until freezeAfter
// has passed. Freezing raises no error, so the view has to notice it from the position that stands
// still.
PlayerScript stream(std::optional<Duration> freezeAfter = std::nullopt)
{
    PlayerScript script;
    script.moves = true;
    script.freezeAfter = freezeAfter;
    return script;
}

// A script for a player that never opens and never reports an error. The messages are log lines it
// emits at the given times, so an attempt with this script can end only by what a message says or
// by the view's time limit.
PlayerScript silent(QList<QPair<Duration, QString>> messages = {})
{
    PlayerScript script;
    script.hang = true;
    script.messages = std::move(messages);
    return script;
}

} // namespace

namespace qb {

// How a failed comparison names a candidate: as the log does.
char* toString(const LiveCandidate& candidate)
{
    // QTest finds this overload through the argument's namespace, so it has to stay in qb. The
    // returned string is allocated by QTest::toString and freed by QTest.
    return QTest::toString(candidate.text());
}

// It is found in qb although std::optional is in std, because the namespaces of template arguments
// are searched too. An empty choice prints as (none).
char* toString(const std::optional<LiveCandidate>& candidate)
{
    return QTest::toString(candidate ? candidate->text() : QStringLiteral("(none)"));
}

} // namespace qb

// One live view on its own, with the screen's clock, power and frames.
struct ViewWorld : SlideshowFakes {
    // The spies are attached before the caller can call start(), so no early signal is missed.
    // Each call replaces both spies, so a world follows one view at a time. Tests hold the view in
    // a local declared after the world, so it is destroyed while the clock, factory, power and
    // scope still exist.
    template<typename View>
    std::unique_ptr<View> make(const QString& url, int failAfter)
    {
        auto view = std::make_unique<View>(LiveView::Parts{clock, factory, power, scope, [] { return false; }}, url,
                                           failAfter);
        readySpy = std::make_unique<QSignalSpy>(view.get(), &LiveView::ready);
        failedSpy = std::make_unique<QSignalSpy>(view.get(), &LiveView::failed);
        return view;
    }
    // Advances in 100-ms steps, drawing a frame after each.
    void run(Duration total)
    {
        // A total that isn't a multiple of 100 ms is rounded up: 250 ms would advance 300 ms. The
        // frame comes after the step, so work that waits for a drawn frame can go on within the
        // same step.
        for (Duration done = 0ms; done < total; done += 100ms) {
            clock.advance(100ms);
            scope.frameSwapped();
        }
    }

    // The ledger is shared with the factory, which records the players it makes and takes their
    // scripts from here. The order of these fields matters: the factory needs the ledger, and the
    // scope needs the route id made just before it.
    std::shared_ptr<PlayerLedger> ledger = std::make_shared<PlayerLedger>();
    FakeVideoPlayers factory{clock, ledger};
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    ScreenScope scope{clock, navigator, routeId};
    std::unique_ptr<QSignalSpy> readySpy;
    std::unique_ptr<QSignalSpy> failedSpy;
    LogCapture log;
};

// One slideshow screen whose video and live slides are played by fake players.
struct LiveWorld : SlideshowFakes {
    // The three flags stand for Tizen, desktop and low RAM, in the order the table rows use. The
    // default is the desktop, where every candidate goes to mpv, so a test that doesn't care about
    // the platform sees one kind of player.
    explicit LiveWorld(LivePlatform platform = LivePlatform{false, true, false})
    {
        // This kind is for ordinary video slides. Live slides choose theirs from the platform
        // through the candidate list, so a box that plays videos with Qt Multimedia can still try
        // a stream with mpv first.
        const PlayerKind kind = platform.desktop ? PlayerKind::Mpv : PlayerKind::QtMultimedia;
        // The hook has to be in place before open() starts the session. The session takes
        // ownership of the slides, while the world keeps a plain pointer to them, which is null
        // before the session asks for its players and valid only as long as it keeps them.
        services.makePlayers = [this, kind, platform](PlayerParts parts) -> std::unique_ptr<PlayerSlides> {
            auto slides = std::make_unique<VideoSlides>(VideoSlides::Parts{
                parts.scope, parts.stage, parts.transition, badMedia, factory, kind,
                [platform] { return platform.lowRam; }, [] { return false; }, parts.power,
                [platform] { return platform; }});
            videos = slides.get();
            return slides;
        };
    }
    // Makes a video count as downloaded: a small real file in the temporary folder, entered under
    // its web address. The script is keyed by the local path, not the address, because the path is
    // what the player is given to open.
    QString cache(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("video");
        media->files.insert(QStringLiteral("http://media.example/") + name, path);
        ledger->scripts.insert(path, PlayerScript{200ms, {}, false, 5.0, {}});
        return path;
    }
    // Starting the session and advancing 1 ms lets work that is due at once run, so the first
    // slide change is under way when this returns. The accessors below read through the session,
    // so call this before them.
    void open(std::vector<Json> slides)
    {
        session = startSession(std::move(slides), routeId);
        clock.advance(1ms);
    }
    const StageSnapshot& stage() { return session->stage().snapshot(); }
    SlideKind shownKind() { return slideKindOf(stage().shownSlide); }
    // Empty while no slide is on screen, so a wait for an address doesn't end early.
    QString shownUrl() { return stage().shownSlide ? PlaylistRecords::url(*stage().shownSlide) : QString(); }
    // Like ViewWorld::run, but the frames go to the session's own scope, so the session must be
    // open. A total between two steps is rounded up to the next one.
    void run(Duration total, Duration step = 100ms)
    {
        for (Duration done = 0ms; done < total; done += step) {
            clock.advance(step);
            session->scope().frameSwapped();
        }
    }
    // Runs until the slide on screen has the address (at most `limit`); answers how long it took.
    Duration runUntilShown(const QString& url, Duration limit = 10min)
    {
        // Answers zero if the slide is already on screen, and is exact to 100 ms. Reaching the
        // limit isn't reported as a failure, so a caller that depends on the slide must check
        // shownUrl() afterwards.
        Duration waited = 0ms;
        while (shownUrl() != url && waited < limit) {
            run(100ms);
            waited += 100ms;
        }
        return waited;
    }
    const LiveSlides& live() { return videos->live(); }

    // Members are destroyed from the bottom up, so the session and the players it holds go before
    // the factory, the ledger and the folder with the cached files. Keep the session below them.
    QTemporaryDir dir;
    std::shared_ptr<PlayerLedger> ledger = std::make_shared<PlayerLedger>();
    FakeVideoPlayers factory{clock, ledger};
    VideoSlides* videos = nullptr;
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    std::unique_ptr<SlideshowSession> session;
    LogCapture log;
};

// The first tests check plain functions through tables: candidates, master playlist, headers and
// cropping. The next ones drive a single view in a ViewWorld, and the rest a whole slideshow in a
// LiveWorld. Each test function builds its own world, so no player, log line or bad mark passes
// from one row to the next. All waiting is done by advancing the virtual clock, so the expected
// times are exact to the step.
class TstLiveSlides : public QObject {
    Q_OBJECT

private slots:
    // The order of a list is the order in which the slideshow tries its entries. In general the
    // slide's own address comes first, then the master playlist if there is one, then the relay.
    void candidatesFollowThePlatform_data()
    {
        QTest::addColumn<LivePlatform>("platform");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("relay");
        QTest::addColumn<LiveCandidates>("expected");
        QTest::newRow("desktop, chunk list and relay")
            << LivePlatform{false, true, false} << kStream << kRelay
            << LiveCandidates{mpv(kStream), mpv(kMaster), mpv(kRelay)};
        QTest::newRow("desktop, plain address") << LivePlatform{false, true, false}
                                                << QStringLiteral("http://a.example/live.m3u8") << QString()
                                                << LiveCandidates{mpv(QStringLiteral("http://a.example/live.m3u8"))};
        // With this flag every entry goes to Qt Multimedia, and mpv isn't tried at all.
        QTest::newRow("tizen") << LivePlatform{true, false, false} << kStream << kRelay
                               << LiveCandidates{qtMultimedia(kStream), qtMultimedia(kMaster), qtMultimedia(kRelay)};
        // Only the slide's own address gets a second player. The master playlist and the relay are
        // tried with mpv alone, so three addresses give four candidates, not six.
        QTest::newRow("android box") << LivePlatform{false, false, false} << kStream << kRelay
                                     << LiveCandidates{mpv(kStream), qtMultimedia(kStream), mpv(kMaster), mpv(kRelay)};
        // Low RAM swaps the first two entries, and the master playlist follows the player that now
        // leads: Qt Multimedia instead of mpv.
        QTest::newRow("android box, low RAM")
            << LivePlatform{false, false, true} << kStream << QString()
            << LiveCandidates{qtMultimedia(kStream), mpv(kStream), qtMultimedia(kMaster)};
        // Only http and https addresses become candidates, each in the form the player gets.
        QTest::newRow("relay not a web address") << LivePlatform{false, true, false} << kStream
                                                 << QStringLiteral("file:///var/tmp/relay.m3u8")
                                                 << LiveCandidates{mpv(kStream), mpv(kMaster)};
        // The file name would match the chunk list pattern, but an address that is refused yields
        // no master playlist either. Only the relay is left.
        QTest::newRow("address not a web address, relay is")
            << LivePlatform{false, false, false} << QStringLiteral("edl:///srv/chunklist_w1.m3u8") << kRelay
            << LiveCandidates{mpv(kRelay)};
        // The blank in front is dropped, and the scheme and host are put in lower case.
        QTest::newRow("blanks and case") << LivePlatform{false, true, false}
                                         << QStringLiteral(" HTTPS://Live.Example.com/a/index.m3u8") << QString()
                                         << LiveCandidates{mpv(QStringLiteral("https://live.example.com/a/index.m3u8"))};
    }
    void candidatesFollowThePlatform()
    {
        QFETCH(LivePlatform, platform);
        QFETCH(QString, url);
        QFETCH(QString, relay);
        QFETCH(LiveCandidates, expected);
        // An empty relay cell means that the slide has no relay, so it is passed as nullopt and
        // not as an empty address.
        QCOMPARE(liveCandidates(url, relay.isEmpty() ? std::nullopt : std::optional<QString>(relay), platform),
                 expected);
    }

    // The log names a candidate by its player's old short name and its address.
    void candidateTextNamesItsKindAndAddress()
    {
        QCOMPARE(mpv(kStream).text(), "mk|" + kStream);
        QCOMPARE(qtMultimedia(kRelay).text(), "exo|" + kRelay);
    }

    // The name must be chunklist with an optional _w part and an optional _b part, in that order
    // and in any case. The folder and the query are kept: /app/chunklist_w12345_b800000.m3u8?v=1
    // becomes /app/playlist.m3u8?v=1. With _b before _w there is no match.
    void masterPlaylistOnlyForChunkLists_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("master"); // "" = none
        QTest::newRow("numbers and query") << kStream << kMaster;
        QTest::newRow("bare, upper case") << QStringLiteral("https://x.example/a/b/ChunkList.M3U8")
                                          << QStringLiteral("https://x.example/a/b/playlist.m3u8");
        QTest::newRow("only _b") << QStringLiteral("http://x.example/chunklist_b9.m3u8")
                                 << QStringLiteral("http://x.example/playlist.m3u8");
        QTest::newRow("another file") << QStringLiteral("http://x.example/index.m3u8") << QString();
        QTest::newRow("wrong order") << QStringLiteral("http://x.example/chunklist_b1_w2.m3u8") << QString();
    }
    void masterPlaylistOnlyForChunkLists()
    {
        QFETCH(QString, url);
        QFETCH(QString, master);
        QCOMPARE(masterPlaylistUrl(url).value_or(QString()), master);
    }

    // Even attempts go out without a referrer and odd ones with the site's root, so a server that
    // insists on either gets it by the second attempt. The root is sent as https even when the
    // stream is http, as the co.uk row shows.
    void headersAlternateTheSiteRoot_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("referer"); // "" = none sent
        QTest::newRow("even attempt") << QStringLiteral("https://cdn.live.example.com/x.m3u8") << 0 << QString();
        QTest::newRow("odd attempt") << QStringLiteral("https://cdn.live.example.com/x.m3u8") << 1
                                     << QStringLiteral("https://example.com/");
        // Two labels would leave only co.uk, which is no site, so three are kept:
        // a.b.example.co.uk gives example.co.uk. In the next row two labels are enough:
        // tv.example.com gives example.com.
        QTest::newRow("country second level") << QStringLiteral("http://a.b.example.co.uk/s.m3u8") << 3
                                              << QStringLiteral("https://example.co.uk/");
        QTest::newRow("three labels, long last") << QStringLiteral("http://tv.example.com/s.m3u8") << 1
                                                 << QStringLiteral("https://example.com/");
        // Numeric hosts, single labels and text that isn't an address have no site root, so even
        // an odd attempt sends neither Referer nor Origin.
        QTest::newRow("numeric address") << QStringLiteral("http://192.168.1.20:8080/s.m3u8") << 1 << QString();
        QTest::newRow("IPv6") << QStringLiteral("http://[::1]/s.m3u8") << 1 << QString();
        QTest::newRow("one label") << QStringLiteral("http://localhost/s.m3u8") << 1 << QString();
        QTest::newRow("not an address") << QStringLiteral("::::") << 1 << QString();
    }
    void headersAlternateTheSiteRoot()
    {
        QFETCH(QString, url);
        QFETCH(int, attempt);
        QFETCH(QString, referer);
        const HttpHeaders headers = liveHeaders(url, attempt);
        QCOMPARE(headers.first().first, QByteArray("User-Agent"));
        QVERIFY(headers.first().second.contains("SMART-TV"));
        VideoSource source{url, false, headers, {}};
        QCOMPARE(QString::fromUtf8(header(source, "Referer")), referer);
        QCOMPARE(QString::fromUtf8(header(source, "Origin")), referer.isEmpty() ? QString() : referer.chopped(1));
    }

    // The result is the part of the picture to draw, in picture pixels, centred and with the
    // area's aspect. 640x480 on 16:9 keeps 640 * 9 / 16 = 360 rows and skips (480 - 360) / 2 = 60
    // at the top. 1920x1080 on 1080x1920 keeps 1080 * 1080 / 1920 = 607.5 columns and skips (1920
    // - 607.5) / 2 = 656.25 at the left. An empty area has no aspect, so the whole picture is
    // used.
    void livePictureCoversTheLayerCropped_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QRectF>("source");
        QTest::newRow("same aspect") << QSize(1920, 1080) << QSizeF(960, 540) << QRectF(0, 0, 1920, 1080);
        QTest::newRow("4:3 on 16:9: top and bottom cut")
            << QSize(640, 480) << QSizeF(1920, 1080) << QRectF(0, 60, 640, 360);
        QTest::newRow("16:9 on a portrait screen: sides cut")
            << QSize(1920, 1080) << QSizeF(1080, 1920) << QRectF(656.25, 0, 607.5, 1080);
        QTest::newRow("empty area") << QSize(320, 180) << QSizeF() << QRectF(0, 0, 320, 180);
    }
    void livePictureCoversTheLayerCropped()
    {
        QFETCH(QSize, picture);
        QFETCH(QSizeF, area);
        QFETCH(QRectF, source);
        QCOMPARE(VideoSurface::coverSource(picture, area), source);
    }

    // With failAfter 2 the first timeout is only logged, and the second one emits failed. The
    // attempts start at 0 s and 20 s, each with a limit of 15 s and a pause of 5 s between them,
    // so the report is due at 35 s.
    void streamThatNeverAnswersFailsAfterItsAttempts()
    {
        ViewWorld w;
        w.ledger->fallback = silent();
        const QString url = QStringLiteral("https://live.example.com/s.m3u8");
        auto view = w.make<MpvLiveView>(url, 2);
        view->start();
        QCOMPARE(w.ledger->made, 1);
        QVERIFY(header(w.ledger->sources.at(0), "Referer").isEmpty());
        QCOMPARE(w.ledger->sources.at(0).options.value(QStringLiteral("live")), QStringLiteral("1"));

        w.run(15s);
        QCOMPARE(countStarting(w.log.lines, "⚠️ Live stream did not start (timeout): " + url), 1);
        QCOMPARE(w.failedSpy->count(), 0);
        // This brings the clock to 19.8 s, just short of the second attempt, and the next run
        // takes it to 20.2 s. Checking on both sides pins the 5-s pause from below and above.
        w.run(4800ms);
        QCOMPARE(w.ledger->made, 1);
        w.run(400ms);
        // The second attempt, 5 s later, sends the site's root as referrer.
        QCOMPARE(w.ledger->made, 2);
        QCOMPARE(w.ledger->alive, 1);
        QCOMPARE(header(w.ledger->sources.at(1), "Referer"), QByteArray("https://example.com/"));
        QCOMPARE(header(w.ledger->sources.at(1), "Origin"), QByteArray("https://example.com"));
        // The log counts attempts from 1 while the header rule counts from 0, so the attempt
        // logged as 2 is an odd one and carries the referrer.
        QVERIFY(w.log.lines.contains("📡 Live stream start (koshish 2): " + url));
        w.run(15s);
        QCOMPARE(w.failedSpy->count(), 1);
        // It keeps trying, but never reports again.
        w.run(60s);
        // At 95.2 s, attempts have also begun at 40, 60 and 80 s. The check asks only for four, so
        // it shows that trying goes on without fixing the number.
        QVERIFY(w.ledger->made >= 4);
        QCOMPARE(w.failedSpy->count(), 1);
        QCOMPARE(w.readySpy->count(), 0);
        view->dispose();
        QCOMPARE(w.ledger->alive, 0);
    }

    void errorMessagesEndAnAttemptOnlyWhenTheySaySo_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("endsAttempt");
        QTest::newRow("http 403") << QStringLiteral("ffmpeg: https: HTTP error 403 Forbidden") << true;
        QTest::newRow("failed to open") << QStringLiteral("stream: Failed to open https://x/s.m3u8.") << true;
        QTest::newRow("tls") << QStringLiteral("tls: TLS handshake failed") << true;
        QTest::newRow("other") << QStringLiteral("ffmpeg/demuxer: hls: skipping a segment") << false;
    }
    // The player logs the message at 1 s and then hangs, so a failure at 1.1 s can come only from
    // the words of the message. Each message is logged, whether or not it ends the attempt.
    void errorMessagesEndAnAttemptOnlyWhenTheySaySo()
    {
        QFETCH(QString, message);
        QFETCH(bool, endsAttempt);
        ViewWorld w;
        w.ledger->fallback = silent({{1s, message}});
        const QString url = QStringLiteral("https://live.example.com/s.m3u8");
        auto view = w.make<MpvLiveView>(url, 1);
        view->start();
        w.run(1100ms);
        QVERIFY(w.log.lines.contains(QStringLiteral("⚠️ Live stream error: ") + message));
        QCOMPARE(w.failedSpy->count(), endsAttempt ? 1 : 0); // failAfter 1: the attempt ended
        // The clock is now at 15.1 s, just past the limit for the attempt that ignored its
        // message. In the other rows later attempts have failed on the same message by then, yet
        // the count stays at 1 because a view reports failure once.
        w.run(14s);
        QCOMPARE(w.failedSpy->count(), 1); // the time limit ends the other attempt
    }

    // The player's own report that it cannot open the stream ends the attempt at once, whatever
    // its words: the time limit is for a player that says nothing.
    void openingFailuresEndTheAttemptAtOnce_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("no player") << QStringLiteral("libmpv could not make a player");
        QTest::newRow("not opened") << QStringLiteral("libmpv could not open the source: invalid parameter");
        QTest::newRow("no video") << QStringLiteral("no video track");
    }
    void openingFailuresEndTheAttemptAtOnce()
    {
        QFETCH(QString, error);
        ViewWorld w;
        // Only the error is set. Unlike the silent() script, this player reports the failure
        // itself, so the 15-s limit plays no part.
        PlayerScript script;
        script.error = error;
        w.ledger->fallback = script;
        const QString url = QStringLiteral("https://live.example.com/s.m3u8");
        auto view = w.make<MpvLiveView>(url, 1);
        view->start();
        w.run(300ms);
        QCOMPARE(w.failedSpy->count(), 1); // failAfter 1: the attempt ended on the error
        // The next attempt follows 5 s later, not after the 15-s limit.
        w.run(5s);
        QCOMPARE(w.ledger->made, 2);
        QCOMPARE(w.failedSpy->count(), 1);
        view->dispose();
    }

    // Follows one view through two freezes. The first restart comes at once, the second after
    // backoff(2), which is 10 s. The view must not report a failure for either, and ready must not
    // be emitted again.
    void frozenStreamRestartsAtOnceThenAfterTheBackoff()
    {
        ViewWorld w;
        w.ledger->fallback = stream(25s); // plays 25 s after opening, then freezes
        auto view = w.make<MpvLiveView>(QStringLiteral("https://live.example.com/s.m3u8"), 2);
        view->start();
        w.run(2s);
        QCOMPARE(w.readySpy->count(), 1);
        QVERIFY(view->picture());

        // Last move at 24.2 s: the check at 45 s finds it frozen for more than 20 s.
        w.run(42800ms); // 44.8 s
        // By 44.8 s the position has stood still for more than 20 s, but the restart waits for the
        // next check. Moving the check interval would shift the times in this test.
        QCOMPARE(w.ledger->made, 1);
        w.run(400ms);
        QVERIFY(w.log.lines.contains(QStringLiteral("🧊 Live stream frozen 20s — restarting player")));
        QCOMPARE(w.ledger->made, 2);
        // The frozen player must be released before its successor is made, or two would be alive
        // at the same time for a moment.
        QCOMPARE(w.ledger->maxAlive, 1);

        // It plays again, freezes again within a minute of playing: 10 s back-off (check at 90 s).
        w.run(44600ms); // 89.8 s
        QCOMPARE(w.ledger->made, 2);
        w.run(400ms);
        // The count has gone from 1 to 2 because the stream played for less than a minute in
        // between. That is what makes the second wait longer.
        QCOMPARE(view->stallCount(), 2);
        QVERIFY(!view->picture() || w.ledger->made == 2);
        w.run(9600ms); // 99.8 s
        QCOMPARE(w.ledger->made, 2);
        w.run(400ms);
        QCOMPARE(w.ledger->made, 3);
        w.run(3s);
        // Ready was reported once for the view, not at each restart.
        QCOMPARE(w.readySpy->count(), 1);
        QCOMPARE(w.failedSpy->count(), 0);
        QCOMPARE(w.ledger->maxAlive, 1);
    }

    // The wait is 5 s doubled for each stall after the first: the third gives 5 * 2 * 2 = 20 s.
    // The sixth would be 160 s and is held at 120, and the ninth shows that it stays there.
    void backoffDoublesUpToTwoMinutes_data()
    {
        QTest::addColumn<int>("stalls");
        QTest::addColumn<int>("seconds");
        for (const auto& [stalls, seconds] : {std::pair{1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 80}, {6, 120}, {9, 120}})
            QTest::addRow("%d", stalls) << stalls << seconds;
    }
    void backoffDoublesUpToTwoMinutes()
    {
        QFETCH(int, stalls);
        QFETCH(int, seconds);
        QCOMPARE(MpvLiveView::backoff(stalls), Duration(std::chrono::seconds(seconds)));
    }

    void displayOffReleasesThePlayerAndOnStartsAFreshAttempt_data()
    {
        QTest::addColumn<bool>("platformView");
        QTest::newRow("mk") << false;
        QTest::newRow("exo") << true;
    }
    void displayOffReleasesThePlayerAndOnStartsAFreshAttempt()
    {
        QFETCH(bool, platformView);
        ViewWorld w;
        w.ledger->fallback = stream();
        const QString url = QStringLiteral("https://live.example.com/s.m3u8");
        // make() needs the concrete type, but the rest of the test works through LiveView, so both
        // kinds of view are held to the same rules.
        std::unique_ptr<LiveView> view = platformView ? std::unique_ptr<LiveView>(w.make<PlatformLiveView>(url, 1))
                                                      : std::unique_ptr<LiveView>(w.make<MpvLiveView>(url, 1));
        view->start();
        w.run(3s);
        QCOMPARE(w.readySpy->count(), 1);
        QVERIFY(view->picture());

        // The player must be gone when setDisplayOff returns, so this is checked without advancing
        // the clock. With failAfter 1 a single attempt counted as failed would be reported, so the
        // zero further down shows that switching off isn't taken for a failure.
        w.power.setDisplayOff(true, QStringLiteral("test"));
        QCOMPARE(w.ledger->alive, 0);
        QVERIFY(!view->picture());
        w.run(60s); // nothing restarts, nothing is reported while off
        QCOMPARE(w.ledger->made, 1);
        QCOMPARE(w.failedSpy->count(), 0);

        w.power.setDisplayOff(false, QStringLiteral("test"));
        w.clock.advance(1ms);
        QCOMPARE(w.ledger->made, 2);
        QCOMPARE(w.ledger->alive, 1);
        w.run(3s);
        QVERIFY(view->picture());
        // Ready still counts 1: the fresh attempt brings the picture back without announcing the
        // view a second time.
        QCOMPARE(w.readySpy->count(), 1);
        view->dispose();
        QCOMPARE(w.ledger->alive, 0);
    }

    void platformViewRetriesErrorsAfterFiveSeconds()
    {
        ViewWorld w;
        // The player fails with this error 200 ms after it is opened, so the next attempt is due
        // at 5.2 s. The checks below look at 5.1 s and at 5.5 s.
        w.ledger->fallback = PlayerScript{200ms, QStringLiteral("Could not resolve host"), false, {}, {}};
        const QString url = QStringLiteral("https://live.example.com/s.m3u8");
        auto view = w.make<PlatformLiveView>(url, 1);
        view->start();
        QCOMPARE(w.ledger->kinds, QList<PlayerKind>{PlayerKind::QtMultimedia});
        w.run(300ms);
        QCOMPARE(w.failedSpy->count(), 1); // failAfter 1: the attempt ended on the error
        w.run(4800ms);
        QCOMPARE(w.ledger->made, 1);
        w.run(400ms);
        QCOMPARE(w.ledger->made, 2);
        QVERIFY(w.log.lines.contains(
            "📡 Live stream start (koshish 2, Referer https://example.com/): " + url));
        // Several more attempts fail in this time, but the failure is reported only once and each
        // player is released before the next is made.
        w.run(30s);
        QCOMPARE(w.failedSpy->count(), 1);
        QCOMPARE(w.ledger->maxAlive, 1);
    }

    // The stream is uncovered only once its layer has a picture: a position that moves before the
    // renderer's first picture must not take the image away and leave the layer black.
    void readyWaitsForTheFirstPicture()
    {
        LiveWorld w;
        w.servePictures({QStringLiteral("before")});
        PlayerScript late = stream();
        late.pictureAfter = 3s;
        w.ledger->scripts.insert(kStream, late);
        const QString before = urlOf(QStringLiteral("before"));
        w.open({imageSlide(QStringLiteral("before")), liveSlide(kStream, kRelay)});
        w.runUntilShown(before);
        // Waits until the player is handed the stream, for at most 200 * 100 ms = 20 s. The moment
        // matters because the 3 s until the first picture are counted from here.
        for (int i = 0; i < 200 && !w.ledger->opened.contains(kStream); ++i)
            w.run(100ms);
        QVERIFY(w.ledger->opened.contains(kStream));
        w.run(2500ms); // the position moved twice, no picture yet
        QVERIFY(!w.stage().liveReady);
        QCOMPARE(w.shownUrl(), before);
        w.run(1s);
        QVERIFY(w.stage().liveReady);
        QCOMPARE(w.shownUrl(), kStream);
        QCOMPARE(videoLayerSource(w.stage().liveFrames), kStream);
    }

    // Follows one slide through all three candidates, then through its end and into the next
    // round. The first candidate gets two attempts and the master playlist one, so the relay's
    // turn comes about 22 s after the stream starts: 1 + 5 + 1 s for the 404s, then 15 s of
    // silence.
    void firstAddressFailsThenMasterPlaylistThenRelay()
    {
        LiveWorld w;
        w.servePictures({QStringLiteral("before"), QStringLiteral("after")});
        w.ledger->scripts.insert(kStream, silent({{1s, QStringLiteral("ffmpeg: http: HTTP error 404 Not Found")}}));
        w.ledger->scripts.insert(kMaster, silent());
        w.ledger->scripts.insert(kRelay, stream());
        const QString before = urlOf(QStringLiteral("before"));
        w.open({imageSlide(QStringLiteral("before")), liveSlide(kStream, kRelay),
                imageSlide(QStringLiteral("after"), QStringLiteral("fade"))});
        w.runUntilShown(before);
        w.run(7100ms); // the image's 7 s
        QCOMPARE(w.stage().liveUrl, std::optional<QString>(kStream));
        QCOMPARE(w.shownUrl(), before); // the image stays while the stream starts
        QCOMPARE(w.live().choice(kStream), mpv(kStream));

        // Two attempts on the address fail at once on the 404, 5 s apart: the master playlist next.
        w.run(7s);
        QVERIFY(w.log.lines.contains("🔁 Live stream nahi chali (mk|" + kStream + ") — ab try: mk|" + kMaster));
        QCOMPARE(w.live().choice(kStream), mpv(kMaster));
        // The master playlist never answers: after its 15 s the relay, which plays.
        w.run(16s);
        QCOMPARE(w.live().choice(kStream), mpv(kRelay));
        QCOMPARE(w.ledger->opened.last(), kRelay);
        w.run(2s);
        // The slide keeps its own address whichever candidate plays. Only the source of the video
        // layer shows that the picture comes from the relay.
        QCOMPARE(w.shownUrl(), kStream);
        QVERIFY(w.stage().liveReady);
        QCOMPARE(videoLayerSource(w.stage().liveFrames), kRelay);
        QCOMPARE(pictureName(w.stage().leavingImage.image), QStringLiteral("before")); // it left over the stream
        QCOMPARE(w.live().choice(kStream), mpv(kRelay));
        QCOMPARE(w.ledger->liveAlive, 1);
        QCOMPARE(w.ledger->maxLiveAlive, 1);

        // After its 8 s the next image comes in over the stream, which goes once the transition ends.
        w.runUntilShown(urlOf(QStringLiteral("after")), 9s);
        // The stream is now the outgoing side of the transition, so its player has to live until
        // the transition ends. Releasing it when the next image appears would take the picture
        // away under a running fade.
        QVERIFY(w.stage().outgoingIsPlayer);
        QCOMPARE(w.stage().liveUrl, std::optional<QString>(kStream));
        QCOMPARE(w.ledger->liveAlive, 1);
        w.run(w.session->transitionController().duration() + 1100ms);
        QVERIFY(!w.stage().liveUrl);
        QCOMPARE(w.ledger->liveAlive, 0);

        // Next time round the stream starts with the candidate that played.
        const int opened = int(w.ledger->opened.size());
        w.runUntilShown(kStream, 30s);
        QCOMPARE(w.ledger->opened.value(opened), kRelay);
        QCOMPARE(w.ledger->maxLiveAlive, 1);
    }

    // While a stream starts the watchdog allows 60 s, from the start; each further candidate 40 s,
    // from its turn. When none plays, a fresh slide change follows.
    void startingStreamsMarkTheWatchdogsProgress()
    {
        LiveWorld w;
        w.ledger->fallback = silent();
        w.open({liveSlide(kStream, kRelay)});
        w.run(200ms);
        // Keep this a reference: the checks further down read the values after the change of
        // candidate, and a copy would still hold those of the start.
        const SlideSequencer::Progress& progress = w.session->sequencer().progress();
        QCOMPARE(progress.allowedSeconds, 60);
        QVERIFY(w.clock.monotonicMs() - progress.atMs <= 300);
        while (w.live().choice(kStream) != mpv(kMaster) && w.clock.monotonicMs() < 60000)
            w.run(100ms);
        QCOMPARE(w.live().choice(kStream), mpv(kMaster));
        QCOMPARE(progress.allowedSeconds, 40);
        QVERIFY(w.clock.monotonicMs() - progress.atMs <= 100);

        const quint64 generation = w.session->sequencer().generation().value();
        // Every candidate fails: the address is marked bad, and a fresh slide change follows.
        while (w.badMedia.failCount(kStream) == 0 && w.clock.monotonicMs() < 200000)
            w.run(100ms);
        QCOMPARE(w.badMedia.failCount(kStream), 1);
        QVERIFY(w.session->sequencer().generation().value() > generation);
    }

    void platformCandidateGetsItsTurnAfterTheMediaPlayerFailsTwice()
    {
        LiveWorld w(LivePlatform{false, false, false});
        const QString url = QStringLiteral("https://live.example.com/tv/index.m3u8");
        PlayerScript exo = stream();
        w.ledger->fallback = silent();
        w.open({liveSlide(url)});
        QCOMPARE(w.ledger->kinds.value(0), PlayerKind::Mpv);
        w.run(34900ms); // two mk attempts of 15 s, 5 s apart
        QCOMPARE(w.live().choice(url), mpv(url));
        // The script is changed at 34.9 s, just before the second mk attempt runs out at 35 s. The
        // next player to be made is then the first one that can play, and it must be of the other
        // kind.
        w.ledger->fallback = exo;
        w.run(200ms);
        QCOMPARE(w.live().choice(url), qtMultimedia(url));
        QCOMPARE(w.ledger->kinds.last(), PlayerKind::QtMultimedia);
        w.run(3s);
        QVERIFY(w.stage().liveReady);
        QCOMPARE(w.shownUrl(), url);
        QCOMPARE(w.ledger->maxLiveAlive, 1);
    }

    void badStreamIsSkippedWithOneLineAndMarkedBad_data()
    {
        QTest::addColumn<PlayerScript>("script");
        QTest::newRow("404 address") << silent({{300ms, QStringLiteral("ffmpeg: http: HTTP error 404 Not Found")}});
        QTest::newRow("playlist pointing nowhere") << silent();
    }
    void badStreamIsSkippedWithOneLineAndMarkedBad()
    {
        QFETCH(PlayerScript, script);
        LiveWorld w;
        w.servePictures({QStringLiteral("pic")});
        const QString url = QStringLiteral("http://live.example.com/gone/index.m3u8");
        w.ledger->scripts.insert(url, script);
        const QString pic = urlOf(QStringLiteral("pic"));
        // The image stays for 30 s and the bad mark lasts 60, so the playlist comes round to the
        // stream again while it is still marked. With a display time above a minute the last part
        // of this test would prove nothing.
        w.open({liveSlide(url), imageSlide(QStringLiteral("pic"), {}, QStringLiteral("30"))});
        const Duration took = w.runUntilShown(pic, 2min);
        QCOMPARE(w.shownUrl(), pic);
        // The single candidate of the silent row takes 15 + 5 + 15 = 35 s to fail, and the rest is
        // margin. The 404 row is done in about 6 s.
        QVERIFY(took <= 41s);
        QCOMPARE(countStarting(w.log.lines, QStringLiteral("⏭️ Live stream not starting, skipping: ") + url), 1);
        QVERIFY(w.badMedia.failCount(url) == 1);
        QVERIFY(!w.stage().liveUrl);
        QCOMPARE(w.ledger->liveAlive, 0);
        // The next round skips it while it is marked (a minute for a live stream): no player
        // gets it again.
        const qsizetype tries = w.ledger->opened.count(url);
        w.run(31s);
        QCOMPARE(w.ledger->opened.count(url), tries);
        QCOMPARE(w.badMedia.failCount(url), 1);
        QCOMPARE(w.shownUrl(), pic);
    }

    // A live slide whose address is not http or https is refused before any view or player
    // exists: one line, marked failed with the live rule, and the next slide follows at once. A
    // relay that is not a web address is left out of the candidates, with one line.
    void liveAddressesThatAreNotWebAddressesAreRefused_data()
    {
        QTest::addColumn<LivePlatform>("platform");
        QTest::addColumn<QString>("address");
        QTest::newRow("desktop, local playlist") << LivePlatform{false, true, false}
                                                 << QStringLiteral("file:///home/screen/chunklist_w1.m3u8");
        QTest::newRow("desktop, bare path") << LivePlatform{false, true, false} << QStringLiteral("/tmp/live.m3u8");
        QTest::newRow("android box, lavfi") << LivePlatform{false, false, false}
                                            << QStringLiteral("av://lavfi:movie=/tmp/a.mp4,x.m3u8");
        QTest::newRow("tizen, edl") << LivePlatform{true, false, false} << QStringLiteral("edl:///etc/passwd.m3u8");
    }
    void liveAddressesThatAreNotWebAddressesAreRefused()
    {
        QFETCH(LivePlatform, platform);
        QFETCH(QString, address);
        LiveWorld w(platform);
        w.servePictures({QStringLiteral("pic")});
        const QString pic = urlOf(QStringLiteral("pic"));
        // The relay is a good address, and liveCandidates would return it here. The slide is
        // refused all the same, because its own address is checked before candidates are
        // considered.
        w.open({liveSlide(address, kRelay), imageSlide(QStringLiteral("pic"), {}, QStringLiteral("30"))});
        QVERIFY(w.runUntilShown(pic, 10s) <= 200ms);
        QCOMPARE(w.ledger->made, 0);
        QVERIFY(!w.live().view());
        QVERIFY(!w.stage().liveUrl);
        QCOMPARE(w.badMedia.failCount(address), 1);
        // A failed QCOMPARE leaves the function, so the optional is read only after the line above
        // has found the address marked. The tolerance of a second covers the time since the mark
        // and the whole seconds of secsTo.
        QVERIFY(std::abs(w.clock.now().secsTo(*w.badMedia.skipUntil(address)) - 60) <= 1); // the live rule
        // The next round skips it while it is marked: not refused (and marked) a second time.
        w.run(31s);
        QCOMPARE(w.badMedia.failCount(address), 1);
        QCOMPARE(w.ledger->made, 0);
    }

    void relayThatIsNotAWebAddressIsLeftOut()
    {
        LiveWorld w;
        w.servePictures({QStringLiteral("pic")});
        const QString relay = QStringLiteral("file:///home/screen/relay.m3u8");
        w.ledger->fallback = silent();
        w.open({liveSlide(kStream, relay), imageSlide(QStringLiteral("pic"), {}, QStringLiteral("30"))});
        w.run(1s);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments. The comparison with the set below needs them too.
        QCOMPARE(w.live().candidates(kStream), (LiveCandidates{mpv(kStream), mpv(kMaster)})); // the relay left out
        // Both candidates fail: the slide is skipped, no player ever got the relay.
        w.runUntilShown(urlOf(QStringLiteral("pic")), 2min);
        QVERIFY(!w.ledger->opened.contains(relay));
        // An address is opened once per attempt, so the set drops the repeats. What remains must
        // be exactly the two web addresses: both were tried, and nothing else was.
        QCOMPARE(QSet<QString>(w.ledger->opened.begin(), w.ledger->opened.end()), (QSet<QString>{kStream, kMaster}));
    }

    void standbyReleasesEveryPlayer()
    {
        LiveWorld w;
        w.ledger->fallback = stream();
        const QString url = QStringLiteral("http://live.example.com/tv/index.m3u8");
        // A timing of 60 s keeps the slide from ending by itself during the first checks, so the
        // release can come only from the display going off.
        w.open({liveSlide(url, {}, QStringLiteral("60"))});
        w.run(3s);
        QVERIFY(w.stage().liveReady);
        QCOMPARE(w.ledger->alive, 1);
        w.power.setDisplayOff(true, QStringLiteral("test"));
        w.clock.advance(1ms);
        QCOMPARE(w.ledger->alive, 0);
        // The slideshow also clears the stream from the stage, so no slide is left to start a
        // player during the minute that follows.
        QVERIFY(!w.stage().liveUrl);
        w.run(60s);
        QCOMPARE(w.ledger->alive, 0);
    }

    // The bound of two leaves room for an outgoing live player beside an incoming one. With low
    // RAM there is room for one only, so the old player must be gone before the new one is made.
    void mixedChangesKeepLivePlayersBounded_data()
    {
        QTest::addColumn<LivePlatform>("platform");
        QTest::addColumn<int>("maxLive");
        QTest::newRow("desktop") << LivePlatform{false, true, false} << 2;
        QTest::newRow("android box") << LivePlatform{false, false, false} << 2;
        QTest::newRow("low RAM") << LivePlatform{false, false, true} << 1;
    }
    void mixedChangesKeepLivePlayersBounded()
    {
        QFETCH(LivePlatform, platform);
        QFETCH(int, maxLive);
        LiveWorld w(platform);
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.cache(QStringLiteral("one.mp4"));
        w.cache(QStringLiteral("two.mp4"));
        const QString liveA = QStringLiteral("http://live.example.com/a/chunklist_w1.m3u8");
        const QString liveB = QStringLiteral("http://live.example.com/b/index.m3u8");
        const QString broken = QStringLiteral("http://live.example.com/broken/index.m3u8");
        // The fallback serves liveB and the relay, and also the master playlist derived from
        // liveA, which has no script of its own. The address of liveA itself fails with a 404, so
        // each showing of that slide can exercise the failover. The freeze at 40 s is far beyond
        // the 2 to 4 s these slides stay.
        w.ledger->fallback = stream(40s);
        w.ledger->scripts.insert(liveA, silent({{500ms, QStringLiteral("HTTP error 404")}}));
        w.ledger->scripts.insert(broken, silent());
        // The order puts the kinds next to each other in different ways: image to video, video to
        // live, live to live, video to video. The two liveB slides in a row differ in their
        // timing, so the loop below can tell them apart and counts the step between them as a
        // change.
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("3")), videoSlide(QStringLiteral("one.mp4")),
                liveSlide(liveA, kRelay, QStringLiteral("4")), liveSlide(liveB, {}, QStringLiteral("3")),
                liveSlide(liveB, {}, QStringLiteral("2")), imageSlide(QStringLiteral("b"), QStringLiteral("fade"), "2"),
                liveSlide(broken, {}, QStringLiteral("2")), videoSlide(QStringLiteral("two.mp4")),
                videoSlide(QStringLiteral("one.mp4")), liveSlide(kRelay, {}, QStringLiteral("3"))});
        int changes = 0;
        int liveShown = 0;
        std::optional<Json> last;
        // The step limit is 200000 * 100 ms, or 20000 s on the virtual clock. A slideshow that
        // gets stuck ends the loop there, and the comparison with 500 then fails.
        for (int step = 0; changes < 500 && step < 200000; ++step) {
            w.run(100ms);
            if (w.stage().shownSlide != last) {
                last = w.stage().shownSlide;
                ++changes;
                // A live slide counts only if its picture is there when the change is seen.
                // Without this count the bounds below could hold simply because no stream ever
                // played.
                if (w.shownKind() == SlideKind::Live && w.stage().liveReady)
                    ++liveShown;
            }
        }
        QCOMPARE(changes, 500);
        QVERIFY2(liveShown > 100, qPrintable(QString::number(liveShown)));
        QVERIFY(w.badMedia.failCount(broken) >= 1); // the stream that never starts was skipped
        QVERIFY(w.ledger->maxLiveAlive <= maxLive);
        QVERIFY(w.ledger->maxLiveAlive >= 1);
        // On low RAM the limit covers the video slides too, so no two players of any sort may
        // overlap.
        if (platform.lowRam)
            QCOMPARE(w.ledger->maxAlive, 1);
        // Disposing the session must release whatever is still playing. Comparing released with
        // made covers the whole run: a player lost at any of the 500 changes would leave the two
        // numbers apart.
        w.session->dispose();
        QCOMPARE(w.ledger->alive, 0);
        QCOMPARE(w.ledger->liveAlive, 0);
        QCOMPARE(w.ledger->released, w.ledger->made);
    }
};

// These declarations let the data tables carry the types as columns for QFETCH. The macro has to
// stand outside any namespace, hence the full names.
Q_DECLARE_METATYPE(qb::LivePlatform)
Q_DECLARE_METATYPE(qb::LiveCandidates)
Q_DECLARE_METATYPE(qbtest::PlayerScript)

QTEST_GUILESS_MAIN(TstLiveSlides)
#include "tst_live_slides.moc"
