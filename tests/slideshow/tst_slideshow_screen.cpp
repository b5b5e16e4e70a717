// The slideshow screen around its sequencer: start and disposal, keys and menu, rotation, the
// network and lifecycle listeners, the controller the view binds to, and the way through the
// stand-by screen and the pairing screen back to a slideshow.

#include "log_capture.h"
#include "slideshow/ad_limits.h"
#include "slideshow/play_counting.h"
#include "slideshow/upkeep/playlist_services.h"
#include "slideshow/screen_lifecycle.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_playlist.h"
#include "slideshow/slide_stage.h"
#include "slideshow/slide_sequencer.h"
#include "slideshow/slideshow_controller.h"
#include "slideshow_fakes.h"
#include "transitions/seeded_random.h"
#include "transitions/transition_controller.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

QStringList starting(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines) {
        if (l.startsWith(prefix))
            out << l;
    }
    return out;
}

QCoro::Task<> finishAfter(Clock& clock, Duration delay)
{
    co_await sleepFor(clock, delay);
}

} // namespace

// The playlist services of a screen, recording each call.
class RecordingPlaylistServices final : public PlaylistServices {
public:
    RecordingPlaylistServices(PlaylistControl& screen, QStringList& calls, bool& scheduleFound,
                              Duration& scheduleCheckTime, Clock& clock)
        : m_screen(screen), m_calls(calls), m_scheduleFound(scheduleFound), m_scheduleCheckTime(scheduleCheckTime),
          m_clock(clock)
    {
    }
    void startStatusCheck() override { m_calls << QStringLiteral("startStatusCheck"); }
    void startApiRefreshTimer() override { m_calls << QStringLiteral("startApiRefreshTimer"); }
    void fetchLatestSlides() override { m_calls << QStringLiteral("fetchLatestSlides"); }
    QCoro::Task<> fetchAndHandleSchedule() override
    {
        m_calls << QStringLiteral("fetchAndHandleSchedule");
        if (m_scheduleFound)
            m_screen.scheduleState().enterWindow(m_clock.now().addSecs(3600));
        return finishAfter(m_clock, m_scheduleCheckTime);
    }
    void refreshFromServerAndRestart(bool force) override
    {
        m_calls << (force ? QStringLiteral("refresh(force)") : QStringLiteral("refresh"));
    }
    void sendPendingScheduleStart() override { m_calls << QStringLiteral("sendPendingScheduleStart"); }
    void slidePlayed(const QString&) override {}
    void checkStatusAfterSchedule() override { m_calls << QStringLiteral("checkStatusAfterSchedule"); }
    void stopTimers() override { m_calls << QStringLiteral("stopOtherTimers"); }

private:
    PlaylistControl& m_screen;
    QStringList& m_calls;
    bool& m_scheduleFound;
    Duration& m_scheduleCheckTime;
    Clock& m_clock;
};

// Play counting that records what the screen asks of it.
class RecordingCounting final : public PlayCounting {
public:
    RecordingCounting(QStringList& calls, QStringList& counted) : m_calls(calls), m_counted(counted) {}
    void countAndTrack(const Json&, const QString& url, const QDateTime&, const QDateTime&) override { m_counted << url; }
    void loadCounterQueue() override { m_calls << QStringLiteral("loadCounterQueue"); }
    void postOfflineCounterData(bool force) override
    {
        m_calls << (force ? QStringLiteral("postOfflineCounterData(force)") : QStringLiteral("postOfflineCounterData"));
    }
    void stopTimers() override {}

private:
    QStringList& m_calls;
    QStringList& m_counted;
};

// A slideshow screen with a controller, every service of the later parts recording its calls.
struct ScreenWorld : SlideshowFakes {
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    QStringList calls;
    QStringList counted; // the addresses of counted plays
    bool scheduleFound = false;
    Duration scheduleCheckTime = Duration::zero();
    LogCapture log;
    std::unique_ptr<SlideshowController> controller; // ends first: its disposal still records

    ScreenWorld()
    {
        auto record = [this](const char* name) {
            return [this, name](const QString&) { calls << QString::fromLatin1(name); };
        };
        SlideshowHooks& h = services.hooks;
        h.startPairedServices = record("startPairedServices");
        h.loadTextsForCode = record("loadTextsForCode");
        h.forceFullScreen = [this] { calls << QStringLiteral("forceFullScreen"); };
        h.attachSocketHandler = record("attachSocketHandler");
        h.loadMenuConfig = record("loadMenuConfig");
        h.detachSocketHandler = [this] { calls << QStringLiteral("detachSocketHandler"); };
        services.makePlaylistServices = [this](PlaylistControl& screen) -> std::unique_ptr<PlaylistServices> {
            return std::make_unique<RecordingPlaylistServices>(screen, calls, scheduleFound, scheduleCheckTime, clock);
        };
        services.makePlayCounting = [this](AdLimits&) -> std::unique_ptr<PlayCounting> {
            return std::make_unique<RecordingCounting>(calls, counted);
        };
    }

    void open(std::vector<Json> slides, int orientation = 0, Json header = Json::object())
    {
        SlideshowRoute route;
        route.playlist.slides = std::move(slides);
        route.playlist.header = std::move(header);
        route.orientationDegrees = orientation;
        route.pairingCode = QStringLiteral("482913");
        controller = std::make_unique<SlideshowController>(services, std::move(route), routeId);
        controller->start();
    }
    SlideshowSession& session() { return controller->session(); }
    const StageSnapshot& stage() { return session().stage().snapshot(); }
    ScreenLifecycle& screen() { return session().screen(); }
};

class TstSlideshowScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startStepsRunInOrder()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a")});
        w.process.orientationOverride = 180;
        w.open({imageSlide(QStringLiteral("a"))}, 90);
        QCOMPARE(w.calls, (QStringList{"startPairedServices", "loadTextsForCode", "loadCounterQueue", "startStatusCheck",
                                       "startApiRefreshTimer", "attachSocketHandler", "loadMenuConfig"}));
        QCOMPARE(w.process.activePairingCode, QStringLiteral("482913"));
        QCOMPARE(w.controller->quarterTurns(), 2); // the override wins over the playlist's 90°
        QVERIFY(w.screen().manualOrientation());
        QVERIFY(w.log.lines.contains(QStringLiteral("UI Orientation changed to 180°")));
        QCOMPARE(w.log.lines.last(), QStringLiteral("DEBUG: Starting normal slideshow immediately."));

        w.clock.advance(1ms);
        QCOMPARE(w.calls.last(), QStringLiteral("fetchAndHandleSchedule"));
        const int checked = int(w.log.lines.indexOf(QStringLiteral("🔍 Performing immediate schedule check...")));
        QCOMPARE(w.log.lines.indexOf(QStringLiteral("✅ No schedule found. Starting normal slideshow.")), checked + 1);
        QCOMPARE(pictureName(w.controller->slideImage()), QStringLiteral("a"));

        w.controller->frameSwapped();
        QCOMPARE(w.media->usageRuns, 1);
        w.clock.advance(999ms);
        QCOMPARE(w.calls.last(), QStringLiteral("fetchLatestSlides"));
        w.clock.advance(1001ms);
        QCOMPARE(w.calls.last(), QStringLiteral("forceFullScreen")); // 2 s after the first frame
        w.clock.advance(1s);
        QVERIFY(w.log.lines.contains(QStringLiteral("DEBUG: Checking schedule after 3-second delay.")));
        QCOMPARE(w.calls.count(QStringLiteral("fetchAndHandleSchedule")), 2);
    }

    void scheduleCheckDecidesTheStart_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("checkMs");
        QTest::addColumn<int>("startsAtMs");
        QTest::newRow("no schedule") << false << 300 << 301;
        QTest::newRow("schedule active") << true << 300 << -1;
        QTest::newRow("check too slow: normal slides after 2 s") << false << 60000 << 2001;
    }
    void scheduleCheckDecidesTheStart()
    {
        QFETCH(bool, found);
        QFETCH(int, checkMs);
        QFETCH(int, startsAtMs);
        ScreenWorld w;
        w.servePictures({QStringLiteral("a")});
        w.scheduleFound = found;
        w.scheduleCheckTime = std::chrono::milliseconds(checkMs);
        w.open({imageSlide(QStringLiteral("a"))});
        for (int ms = 1; ms <= 2500; ++ms) {
            w.clock.advance(1ms);
            if (w.stage().image.isSet()) {
                QCOMPARE(ms, startsAtMs);
                break;
            }
        }
        QCOMPARE(w.stage().image.isSet(), startsAtMs > 0);
        if (found)
            QVERIFY(w.log.lines.contains(QStringLiteral("✅ Schedule mode activated. Skipping normal slideshow.")));
    }

    void keysThatOpenTheMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("opens");
        QTest::newRow("select") << int(Qt::Key_Select) << false << true;
        QTest::newRow("remote OK (Android 23) / numpad enter") << int(Qt::Key_Enter) << false << true;
        QTest::newRow("enter (Android 66)") << int(Qt::Key_Return) << false << true;
        QTest::newRow("menu (Android 82) / context menu") << int(Qt::Key_Menu) << false << true;
        QTest::newRow("M") << int(Qt::Key_M) << false << true;
        QTest::newRow("held enter repeats nothing") << int(Qt::Key_Return) << true << false;
        QTest::newRow("arrow") << int(Qt::Key_Down) << false << false;
        QTest::newRow("back") << int(Qt::Key_Escape) << false << false;
        QTest::newRow("N") << int(Qt::Key_N) << false << false;
    }
    void keysThatOpenTheMenu()
    {
        QFETCH(int, key);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, opens);
        ScreenWorld w;
        Json header = Json::object();
        header["autorefresh"] = "15";
        w.open({}, 0, header);
        QCOMPARE(w.controller->handleKey(key, autoRepeat), opens);
        QCOMPARE(w.menu->shown.size(), opens ? 1 : 0);
        if (opens) {
            const MenuRequest& request = w.menu->shown.first();
            QCOMPARE(request.pairingCode, QStringLiteral("482913"));
            QCOMPARE(request.routeId, w.routeId);
            QCOMPARE(request.apiAutorefresh, 15);
        }
    }

    void menuActionsReachTheScreen()
    {
        ScreenWorld w;
        w.open({});
        w.controller->tapped();
        QCOMPARE(w.menu->shown.size(), 1);
        const MenuRequest request = w.menu->shown.first();
        QSignalSpy screen(w.controller.get(), &SlideshowController::screenChanged);
        request.onOrientation(270);
        QCOMPARE(w.controller->quarterTurns(), 3);
        QVERIFY(w.screen().manualOrientation());
        QVERIFY(w.process.orientationOverride == std::optional<int>(270));
        QVERIFY(!screen.isEmpty());
        request.onRefresh(true);
        request.onAutoRefreshChanged();
        QCOMPARE(w.calls.mid(w.calls.size() - 2), (QStringList{"refresh(force)", "startApiRefreshTimer"}));
        // A menu that outlives its screen changes nothing.
        w.controller.reset();
        request.onOrientation(90);
        request.onRefresh(true);
        QCOMPARE(w.calls.last(), QStringLiteral("stopOtherTimers"));
    }

    void networkLostAndBack()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a")});
        w.open({imageSlide(QStringLiteral("a"))});
        w.clock.advance(2s);
        w.calls.clear();

        w.connectivity.set(QStringList{QStringLiteral("none")});
        QVERIFY(w.log.lines.contains(QStringLiteral("📴 Internet lost! Switching to offline mode...")));
        QVERIFY(w.screen().wentOffline());
        w.connectivity.set(QStringList{QStringLiteral("wifi")});
        w.connectivity.set(QStringList{QStringLiteral("wifi")}); // the same state again: nothing
        QCOMPARE(starting(w.log.lines, QStringLiteral("🌐 Internet Restored!")).size(), 1);
        QCOMPARE(w.calls, (QStringList{"postOfflineCounterData(force)", "fetchLatestSlides"}));
        QVERIFY(!w.screen().wentOffline());

        w.connectivity.setMode(FakeConnectivity::Mode::Fail);
        Q_EMIT w.connectivity.changed();
        QVERIFY(w.log.lines.contains(QStringLiteral("⚠️ Connectivity listener error: connectivity query failed")));
    }

    void applicationLifecycle()
    {
        ScreenWorld w;
        w.open({});
        ScreenLifecycle& screen = w.screen();
        screen.onAppLifecycle(Qt::ApplicationHidden);
        QVERIFY(w.session().counting().trackingPaused());
        QVERIFY(w.log.lines.contains(QStringLiteral("📴 App is in background or paused. Pausing counter tracking.")));
        const int lines = int(w.log.lines.size());
        screen.onAppLifecycle(Qt::ApplicationInactive);
        QCOMPARE(w.log.lines.size(), lines);
        QVERIFY(w.session().counting().trackingPaused());

        w.clock.advance(90s);
        const int before = int(w.log.lines.size());
        screen.onAppLifecycle(Qt::ApplicationActive);
        QVERIFY(!w.session().counting().trackingPaused());
        QCOMPARE(w.session().counting().lastEndTime().value_or(QDateTime()), w.clock.now());
        QCOMPARE(w.log.lines.mid(before), (QStringList{QStringLiteral("🔄 App resumed. Resuming counter tracking."),
                                                      QStringLiteral("🕒 lastEndTime reset to: ")
                                                          + SlideshowSession::logTime(w.clock.now())}));
        QCOMPARE(w.calls.last(), QStringLiteral("postOfflineCounterData(force)"));
    }

    void disposalStopsEverything()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.open({imageSlide(QStringLiteral("a")), imageSlide(QStringLiteral("b"))});
        w.clock.advance(1ms);
        w.calls.clear();
        w.controller.reset();
        QCOMPARE(w.calls, (QStringList{"detachSocketHandler", "stopOtherTimers"}));
        QCOMPARE(w.media->cancels, 1);
        QCOMPARE(w.menu->disposed, 1);
        const int lines = int(w.log.lines.size());
        w.clock.advance(1h);
        QCOMPARE(w.log.lines.size(), lines);
        QCOMPARE(w.clock.pendingTimers(), 0);
    }

    void controllerShowsWhatThePageDraws()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        Json video = Json::object();
        video["url"] = "http://media.example/clip.mp4";
        video["type"] = "video/mp4";
        video["transition"] = "rain";
        w.open({imageSlide(QStringLiteral("a"), QStringLiteral("kenBurns"), QStringLiteral("5")),
                imageSlide(QStringLiteral("b"), QStringLiteral("cube"), QStringLiteral("5")), video});
        SlideshowController& c = *w.controller;
        QCOMPARE(c.slideLayer(), QStringLiteral("image")); // before the first picture: black
        QVERIFY(c.slideImage().isNull());
        QCOMPARE(c.transitionName(), QStringLiteral("kenBurns"));
        QCOMPARE(c.transitionController(), &w.session().transitionController());

        QSignalSpy slide(&c, &SlideshowController::slideChanged);
        QSignalSpy leaving(&c, &SlideshowController::leavingChanged);
        w.clock.advance(1ms);
        QCOMPARE(pictureName(c.slideImage()), QStringLiteral("a"));
        QVERIFY(c.outImage().isNull());
        QCOMPARE(c.seed(), double(SeededRandom::hashText(urlOf(QStringLiteral("a")))));
        QCOMPARE(c.dataTiming(), 5);
        QVERIFY(!slide.isEmpty());
        QVERIFY(leaving.isEmpty());

        w.clock.advance(5s);
        QCOMPARE(pictureName(c.slideImage()), QStringLiteral("b"));
        QCOMPARE(pictureName(c.outImage()), QStringLiteral("a"));
        QCOMPARE(c.transitionName(), QStringLiteral("cube3d"));
        QCOMPARE(c.outgoingScale(), 1.08); // a was zooming
        QVERIFY(!c.overStatic());

        w.clock.advance(5s);
        QCOMPARE(c.slideLayer(), QStringLiteral("leaving"));
        QCOMPARE(c.blackSlideKind(), QStringLiteral("video"));
        QCOMPARE(pictureName(c.leavingImage()), QStringLiteral("b"));
        QCOMPARE(c.leavingTransition(), QStringLiteral("rain"));
        QCOMPARE(c.leavingScale(), 1.0);
        QCOMPARE(c.leavingSeed(), double(SeededRandom::hashText(QStringLiteral("http://media.example/clip.mp4"))));
        QVERIFY(!leaving.isEmpty());

        w.session().setExpired(true, QStringLiteral("Subscription expired"));
        QVERIFY(c.expired());
        QCOMPARE(c.expiryMessage(), QStringLiteral("Subscription expired"));
        QVERIFY(!c.noSlides());
        w.session().playlist().setSlides({});
        QVERIFY(c.noSlides());
    }

    void haltedSlideshowStaysQuietUntilReplaced()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.open({imageSlide(QStringLiteral("a")), imageSlide(QStringLiteral("b"))});
        w.clock.advance(1ms);
        w.calls.clear();
        const int cancels = w.media->cancels;
        // The page is kept alive here to see that the screen itself stops.
        w.power.setDisplayOff(true, QStringLiteral("standby"));
        QVERIFY(w.session().scope().replacing());
        QVERIFY(w.session().counting().trackingPaused());
        QCOMPARE(w.media->cancels, cancels + 1);
        QVERIFY(w.calls.contains(QStringLiteral("postOfflineCounterData(force)")));
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("StandbyScreen")});
        const int lines = int(w.log.lines.size());
        w.clock.advance(1h);
        QCOMPARE(w.log.lines.size(), lines);
        // A second display-off finds the replacement under way.
        QVERIFY(!w.session().screen().beginReplace());
    }

    void decodeWidthFromTheViewWhenTheDisplayCannotTell()
    {
        ScreenWorld w;
        qb::SlideImageLoader images{w.mediaHttp, w.decoder, w.shell, [] { return std::optional<QSizeF>(); }};
        const SlideshowServices services{w.clock, w.serverClock, w.http, w.connectivity, w.shell, w.power,
                                         w.navigator, w.badMedia, images, w.restarter, w.process};
        SlideshowController controller(services, SlideshowRoute{}, w.routeId);
        controller.setViewport(QSizeF(1280, 720), 2.0, QSizeF(600, 340));
        QCOMPARE(images.decodeWidth(), 2560);
        controller.setViewport(QSizeF(640, 360), 1.0, QSizeF()); // worked out once: no change
        QCOMPARE(images.decodeWidth(), 2560);
    }
};

QTEST_GUILESS_MAIN(TstSlideshowScreen)
#include "tst_slideshow_screen.moc"
