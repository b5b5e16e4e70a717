// The slideshow watchdog on the virtual clock: stuck slides, strikes and restarts, menus left open.

#include "slideshow/slide_sequencer.h"
#include "slideshow/slideshow_watchdog.h"
#include "slideshow_fakes.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

Json videoSlide(const QString& name)
{
    Json slide = Json::object();
    slide["url"] = (QStringLiteral("http://media.example/") + name + QStringLiteral(".mp4")).toStdString();
    slide["type"] = "video/mp4";
    slide["data_timing"] = "5";
    return slide;
}

// One strike of the watchdog as it told of it.
struct Strike {
    int strike = 0;
    int stuckSeconds = 0;
    bool operator==(const Strike&) const = default;
};

} // namespace

struct WatchdogWorld : SlideshowFakes {
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    ScriptedVideos* videos = nullptr; // videos that start and then never answer: the slideshow hangs
    std::unique_ptr<SlideshowSession> session;
    QList<Strike> struck;

    WatchdogWorld()
    {
        services.makePlayers = [this](PlayerParts) -> std::unique_ptr<PlayerSlides> {
            auto players = std::make_unique<ScriptedVideos>(clock);
            players->hang = true;
            videos = players.get();
            return players;
        };
    }
    void open(std::vector<Json> slides)
    {
        SlideshowRoute route;
        route.playlist.slides = std::move(slides);
        session = std::make_unique<SlideshowSession>(services, std::move(route), routeId);
        QObject::connect(&session->watchdog(), &SlideshowWatchdog::struck, &session->watchdog(),
                         [this](int strike, int stuckSeconds) { struck << Strike{strike, stuckSeconds}; });
        session->start();
        clock.advance(1ms);
    }
    const QList<Strike>& strikes() const { return struck; }
    // The media was marked failed for the first time at the last tick: skipped for ten minutes.
    bool failedOnceNow(const QString& url) const
    {
        const std::optional<QDateTime> until = badMedia.skipUntil(url);
        return badMedia.failCount(url) == 1 && until && qAbs(clock.now().msecsTo(*until) - 600'000) < 1000;
    }
};

class TstSlideshowWatchdog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeStrikesWithin900SecondsRestart()
    {
        WatchdogWorld w;
        w.open({videoSlide(QStringLiteral("v1")), videoSlide(QStringLiteral("v2")), videoSlide(QStringLiteral("v3"))});
        QCOMPARE(w.videos->started.size(), 1);

        // A video slide under 30 s may take 60 s, plus the 90 s grace; the 20-s tick sees it at 160 s.
        w.clock.advance(159s);
        QVERIFY(w.strikes().isEmpty());
        w.clock.advance(1s);
        QCOMPARE(w.strikes(), (QList<Strike>{{1, 159}}));
        QVERIFY(w.failedOnceNow(QStringLiteral("http://media.example/v1.mp4")));
        QCOMPARE(w.videos->started.last(), QStringLiteral("http://media.example/v2.mp4"));

        w.clock.advance(160s);
        QCOMPARE(w.strikes().size(), 2);
        QVERIFY(w.restarter.reasons.isEmpty());
        QCOMPARE(w.badMedia.failCount(QStringLiteral("http://media.example/v3.mp4")), 0);
        w.clock.advance(160s);
        QCOMPARE(w.strikes().last(), (Strike{3, 160}));
        QCOMPARE(w.restarter.reasons, QStringList{QStringLiteral("watchdog: slideshow stuck")});
        // The tick goes on: the third video is marked (its first failure) and the slideshow moves on.
        QCOMPARE(w.badMedia.failCount(QStringLiteral("http://media.example/v3.mp4")), 1);
        QCOMPARE(w.session->watchdog().strikes(), 0);
    }

    void strikesTwentyMinutesApartNeverRestart()
    {
        WatchdogWorld w;
        w.servePictures({QStringLiteral("a")});
        // The video hangs whenever it comes back after its skip time; the picture plays in between.
        w.open({videoSlide(QStringLiteral("v")), imageSlide(QStringLiteral("a"))});
        w.clock.advance(3h);
        QVERIFY2(w.strikes().size() >= 4, qPrintable(QString::number(w.strikes().size())));
        QVERIFY(w.restarter.reasons.isEmpty());
        for (const Strike& strike : w.strikes())
            QVERIFY2(strike.strike < 3, qPrintable(QString::number(strike.stuckSeconds)));
    }

    void progressKeepsTheWatchdogQuiet()
    {
        WatchdogWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("250")), imageSlide(QStringLiteral("b"))});
        // A 250-s picture may stay 250 + 90 s without being taken for stuck.
        w.clock.advance(1h);
        QVERIFY(w.strikes().isEmpty());
        QCOMPARE(w.badMedia.badMediaCount(), 0);
    }

    void menuLeftOpenIsClosedAfterFiveMinutesWithoutInput()
    {
        WatchdogWorld w;
        w.servePictures({QStringLiteral("a")});
        w.open({imageSlide(QStringLiteral("a"))});
        w.navigator.push(QStringLiteral("OperatorMenu"));
        w.shell.markUserActivity();
        w.clock.advance(200s);
        w.shell.markUserActivity(); // a key press keeps it open
        w.clock.advance(300s);
        QCOMPARE(w.navigator.depth(), 2);
        w.clock.advance(20s); // the first tick more than 300 s after the last key
        QCOMPARE(w.navigator.depth(), 1);
        QVERIFY(w.shell.lastUserInputAt() > w.clock.now().addSecs(-1)); // counts as activity
    }
};

QTEST_GUILESS_MAIN(TstSlideshowWatchdog)
#include "tst_slideshow_watchdog.moc"
