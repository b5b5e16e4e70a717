// The slideshow screen around its sequencer: start and disposal, keys and menu, rotation, the
// network and lifecycle listeners, the controller the view binds to, and the way through the
// stand-by screen and the pairing screen back to a slideshow.

#include "core/log_time.h"
#include "log_capture.h"
#include "slideshow/ad_limits.h"
#include "slideshow/play_counting.h"
#include "slideshow/upkeep/playlist_services.h"
#include "slideshow/upkeep/schedule_events.h"
#include "slideshow/screen_lifecycle.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_playlist.h"
#include "slideshow/slide_stage.h"
#include "slideshow/slide_sequencer.h"
#include "slideshow/slideshow_controller.h"
#include "slideshow_fakes.h"
#include "transitions/seeded_random.h"
#include "transitions/transition_controller.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Links the statically built QML module into the test program. pageDrawsTheLayerOfEachState needs
// it to load SlideshowView.qml from its qrc address. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(QuillbeamPlugin)

using namespace qb;
using namespace qbtest;

namespace {

// The delay is taken by value and so lives in the coroutine's frame. The clock is only referred to
// and must outlive the task.
QCoro::Task<> finishAfter(Clock& clock, Duration delay)
{
    co_await sleepFor(clock, delay);
}

} // namespace

// The playlist services of a screen, recording each call.
class RecordingPlaylistServices final : public PlaylistServices {
public:
    // The list and both schedule settings are held by reference to the world's members. A test can
    // therefore set them from outside, and the recorded calls can still be read after the screen
    // has destroyed this object.
    RecordingPlaylistServices(PlaylistControl& screen, QStringList& calls, bool& scheduleFound,
                              Duration& scheduleCheckTime, Clock& clock)
        : m_screen(screen), m_calls(calls), m_scheduleFound(scheduleFound), m_scheduleCheckTime(scheduleCheckTime),
          m_clock(clock)
    {
    }
    void startStatusCheck() override { m_calls << QStringLiteral("startStatusCheck"); }
    void startApiRefreshTimer() override { m_calls << QStringLiteral("startApiRefreshTimer"); }
    void fetchLatestSlides() override { m_calls << QStringLiteral("fetchLatestSlides"); }
    // This is a plain function, not a coroutine: the call is recorded and the window entered at
    // once, and only the returned task waits. With a check time of 300 ms the schedule is already
    // active while the screen still awaits the answer.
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
    // Not recorded, so the call lists that tests compare whole hold no entry for each slide
    // played.
    void slidePlayed(const QString&) override {}
    void checkStatusAfterSchedule() override { m_calls << QStringLiteral("checkStatusAfterSchedule"); }
    // The recorded text differs from the method's name. The disposal tests look for
    // "stopOtherTimers", so the two must be changed together.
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
    void enableSlideTracking(const Json&) override { m_calls << QStringLiteral("enableSlideTracking"); }
    // Plays go to a list of their own, apart from the service calls, so a test can compare the
    // order of calls without plays in between.
    void countAndTrack(const Json&, const QString& url, const QDateTime&, const QDateTime&) override { m_counted << url; }
    ScheduleEventRecorder& scheduleEvents() override { return m_events; }
    void loadCounterQueue() override { m_calls << QStringLiteral("loadCounterQueue"); }
    void postOfflineCounterData(bool force) override
    {
        m_calls << (force ? QStringLiteral("postOfflineCounterData(force)") : QStringLiteral("postOfflineCounterData"));
    }
    // Leaves no trace, so the "stopOtherTimers" expected at disposal can only come from the
    // playlist services.
    void stopTimers() override {}

private:
    QStringList& m_calls;
    QStringList& m_counted;
    LoggingScheduleEvents m_events;
};

// What a screen world has seen the screen do: the calls to its services, the plays counted, the
// requests sent, the lookups and decodes asked for, the slide on screen.
struct Activity {
    QStringList calls;
    QStringList counted;
    int requests = 0;
    QStringList lookups;
    QStringList decodes;
    int shownIndex = -1;
    // Compares every field, so one QCOMPARE of the activity before and after an hour of clock time
    // shows that nothing in the record has moved.
    bool operator==(const Activity&) const = default;
};

// A slideshow screen with a controller, every service of the later parts recording its calls.
struct ScreenWorld : SlideshowFakes {
    // The navigator belongs to the base class, which is built before this member, so the route
    // exists and its number is known before a controller is made.
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    QStringList calls;
    QStringList counted; // the addresses of counted plays
    bool scheduleFound = false;
    Duration scheduleCheckTime = Duration::zero();
    LogCapture log;
    std::unique_ptr<SlideshowController> controller; // ends first: its disposal still records

    // The hooks and factories below capture `this`, so a world must stay where it was built. They
    // are set here, before open(), and a test that wants another factory replaces it in between.
    ScreenWorld()
    {
        // Makes a hook that notes a fixed name and ignores the text it is called with. Only the
        // pointer to the name is captured, which holds because the names passed in are string
        // literals.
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
        services.makePlayCounting = [this](AdLimits&, PlaylistControl&) -> std::unique_ptr<PlayCounting> {
            return std::make_unique<RecordingCounting>(calls, counted);
        };
    }

    // Builds the controller and starts it without moving the clock. What a test sees right after
    // this call is what start() does at once; anything on a timer waits for the first advance.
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
    // Everything the world sees the screen do.
    Activity activity() const
    {
        // Requests are kept as a number and not by content. After the controller is gone the index
        // reads -1, so an activity taken before the disposal would differ from one taken after it.
        return Activity{calls, counted, int(transport.requests().size()), media->asked, decoder.decoded,
                        controller ? controller->session().stage().snapshot().shownIndex : -1};
    }
};

// One step of a scenario on a screen world.
using Step = std::function<void(ScreenWorld&)>;

// How the lines of a row are matched among those logged: in this order with others between, one
// right after the other, or as everything logged.
enum class Match { InOrder, InARow, Exactly };

// Steps travel through the data table as metatypes, and a row value must have exactly its column's
// type. That is why the lambdas in the rows are wrapped in Step(...): a bare lambda has a type of
// its own.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Match)

namespace {

// The log time of the moment `ms` after the worlds' start (2026-03-02 09:00 local time).
QString atMs(qint64 ms)
{
    // atMs(1) is one millisecond past nine and atMs(90000) is 09:01:30. It goes through logTime,
    // so expected lines carry times in the log's own format.
    return logTime(QDateTime(QDate(2026, 3, 2), QTime(9, 0)).addMSecs(ms));
}

// The seconds are written as text, so 5 becomes "5", and the ending .mp4 is added to the name.
Json videoSlide(const QString& name, int seconds)
{
    Json slide = Json::object();
    slide["url"] = (QStringLiteral("http://media.example/") + name + QStringLiteral(".mp4")).toStdString();
    slide["type"] = "video/mp4";
    slide["data_timing"] = std::to_string(seconds);
    return slide;
}

// Only the type differs from an image slide, so a skip of this slide is owed to its type and not
// to its address.
Json pdfSlide(const QString& name)
{
    Json slide = imageSlide(name);
    slide["type"] = "application/pdf";
    return slide;
}

// The count is passed as Json because the rows use both forms: the number 0 and the text "2".
Json adSlide(const QString& name, const Json& impressionsLeft)
{
    Json slide = imageSlide(name, {}, QStringLiteral("5"));
    slide["impressions_left"] = impressionsLeft;
    return slide;
}

// Where `lines` are not found in `logged` as `match` asks; empty when they all are.
QString mismatch(const QStringList& logged, const QStringList& lines, Match match)
{
    // The whole lists are compared here, so an empty `lines` asks that nothing at all was logged.
    // In the other modes an empty list is met by any log.
    if (match == Match::Exactly)
        return logged == lines ? QString() : QStringLiteral("logged: ") + logged.join(QLatin1String(" | "));
    qsizetype from = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype at = logged.indexOf(lines[i], from);
        // The first line may stand anywhere; with InARow each later one must sit exactly at
        // `from`. For lines A, B and a log of A, x, B, the search finds B at 2 while `from` is 1:
        // that passes InOrder and fails InARow.
        if (at < 0 || (match == Match::InARow && i > 0 && at != from))
            return QStringLiteral("not found in its place: ") + lines[i] + QStringLiteral("\nlogged: ")
                + logged.join(QLatin1String("\n"));
        // Moving past the match means that a line named twice must have been logged twice.
        from = at + 1;
    }
    return {};
}

} // namespace

class TstSlideshowScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startStepsRunInOrder()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a")});
        w.process.orientationOverride = 180;
        w.open({imageSlide(QStringLiteral("a"))}, 90);
        // The list is compared whole while the clock still stands at the start, so the schedule
        // check and the fetch of the latest slides must not be in it yet.
        QCOMPARE(w.calls, (QStringList{"startPairedServices", "loadTextsForCode", "loadCounterQueue", "startStatusCheck",
                                       "startApiRefreshTimer", "attachSocketHandler", "loadMenuConfig"}));
        QCOMPARE(w.process.activePairingCode, QStringLiteral("482913"));
        QCOMPARE(w.controller->quarterTurns(), 2); // the override wins over the playlist's 90°
        QVERIFY(w.screen().manualOrientation());
        QVERIFY(!w.stage().image.isSet()); // the slideshow starts after the immediate schedule check

        // The schedule check waits on a timer, which this first millisecond fires. The check time
        // is zero here, so its answer and the first picture come within the same advance.
        w.clock.advance(1ms);
        QCOMPARE(w.calls.last(), QStringLiteral("fetchAndHandleSchedule"));
        QCOMPARE(pictureName(w.controller->slideImage()), QStringLiteral("a"));

        // No window draws in this test, so the first frame is reported by hand, at 1 ms. The steps
        // below then stand at 1000, 2001 and 3001 ms: by then the fetch has run, two seconds have
        // passed since the frame, and the second schedule check is due.
        w.controller->frameSwapped();
        QCOMPARE(w.media->usageRuns, 1);
        w.clock.advance(999ms);
        QCOMPARE(w.calls.last(), QStringLiteral("fetchLatestSlides"));
        w.clock.advance(1001ms);
        QCOMPARE(w.calls.last(), QStringLiteral("forceFullScreen")); // 2 s after the first frame
        w.clock.advance(1s);
        QCOMPARE(w.calls.count(QStringLiteral("fetchAndHandleSchedule")), 2); // again 3 s after the start
    }

    void scheduleCheckDecidesTheStart_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("checkMs");
        QTest::addColumn<int>("startsAtMs");
        // The check begins with the timer at 1 ms, so an answer after 300 ms puts the first
        // picture at 301. In the slow row the screen gives up waiting 2000 ms after that same
        // beginning, at 2001.
        QTest::newRow("no schedule") << false << 300 << 301;
        // -1 stands for no picture within the time watched.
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
        // Single-millisecond steps make `ms` equal to the time on the clock, so the first step
        // with a picture is the exact moment of the start. 2500 lies beyond the latest expected
        // start of 2001.
        for (int ms = 1; ms <= 2500; ++ms) {
            w.clock.advance(1ms);
            if (w.stage().image.isSet()) {
                QCOMPARE(ms, startsAtMs);
                break;
            }
        }
        // Covers the loop running out without a picture, which is right for the active schedule
        // and a failure in the other rows, where the comparison inside the loop was never reached.
        QCOMPARE(w.stage().image.isSet(), startsAtMs > 0);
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
        // The playlist header carries the minutes as text; the menu request must hold them as the
        // number 15.
        header["autorefresh"] = "15";
        w.open({}, 0, header);
        // The return value tells whether the key was taken. It must agree with the menu, so a key
        // that opens nothing is also reported as not handled.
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
        // Taken as a copy, so its callbacks can still be called after the controller has been
        // destroyed further down.
        const MenuRequest request = w.menu->shown.first();
        QSignalSpy screen(w.controller.get(), &SlideshowController::screenChanged);
        request.onOrientation(270);
        QCOMPARE(w.controller->quarterTurns(), 3);
        QVERIFY(w.screen().manualOrientation());
        // The choice is kept in the process state as well as on the screen. That is where
        // startStepsRunInOrder places an override that beats the playlist's own angle.
        QVERIFY(w.process.orientationOverride == std::optional<int>(270));
        QVERIFY(!screen.isEmpty());
        request.onRefresh(true);
        request.onAutoRefreshChanged();
        QCOMPARE(w.calls.mid(w.calls.size() - 2), (QStringList{"refresh(force)", "startApiRefreshTimer"}));
        // A menu that outlives its screen changes nothing.
        w.controller.reset();
        request.onOrientation(90);
        request.onRefresh(true);
        // The disposal recorded this entry last. Had the old menu's refresh still reached the
        // services, "refresh(force)" would stand after it.
        QCOMPARE(w.calls.last(), QStringLiteral("stopOtherTimers"));
    }

    void networkLostAndBack()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a")});
        w.open({imageSlide(QStringLiteral("a"))});
        w.clock.advance(2s);
        // Drops the calls of the start, so the list below can be compared whole. The clock does
        // not move again, so the schedule check due at 3 s cannot add to it.
        w.calls.clear();

        w.connectivity.set(QStringList{QStringLiteral("none")});
        QVERIFY(w.screen().wentOffline());
        w.connectivity.set(QStringList{QStringLiteral("wifi")});
        w.connectivity.set(QStringList{QStringLiteral("wifi")}); // the same state again: nothing
        // The order matters: the plays counted while offline are posted first, and only then is
        // the playlist fetched.
        QCOMPARE(w.calls, (QStringList{"postOfflineCounterData(force)", "fetchLatestSlides"}));
        QVERIFY(!w.screen().wentOffline());

        // A failing query changes nothing.
        w.connectivity.setMode(FakeConnectivity::Mode::Fail);
        // The signal is sent by hand, so the listener makes its query and meets the failure. The
        // two calls and the online state from before must stand.
        Q_EMIT w.connectivity.changed();
        QVERIFY(!w.screen().wentOffline());
        QCOMPARE(w.calls.size(), 2);
    }

    void applicationLifecycle()
    {
        ScreenWorld w;
        w.open({});
        ScreenLifecycle& screen = w.screen();
        screen.onAppLifecycle(Qt::ApplicationHidden);
        QVERIFY(w.session().counting().trackingPaused());
        // A copy from after the pause. The inactive state that follows must add nothing, because
        // tracking is already paused.
        const QStringList calls = w.calls;
        screen.onAppLifecycle(Qt::ApplicationInactive);
        QCOMPARE(w.calls, calls);
        QVERIFY(w.session().counting().trackingPaused());

        w.clock.advance(90s);
        screen.onAppLifecycle(Qt::ApplicationActive);
        QVERIFY(!w.session().counting().trackingPaused());
        // value_or turns a missing end time into an invalid QDateTime, so the comparison fails in
        // the ordinary way. The expected time is that of the return, 90 s after the pause, not
        // that of the pause.
        QCOMPARE(w.session().counting().lastEndTime().value_or(QDateTime()), w.clock.now());
        QCOMPARE(w.calls.last(), QStringLiteral("postOfflineCounterData(force)"));
    }

    void disposalStopsEverything()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.open({imageSlide(QStringLiteral("a")), imageSlide(QStringLiteral("b"))});
        // Runs the schedule check and shows the first slide, so the disposal meets a slideshow
        // that is playing with timers under way.
        w.clock.advance(1ms);
        w.calls.clear();
        w.controller.reset();
        QCOMPARE(w.calls, (QStringList{"detachSocketHandler", "stopOtherTimers"}));
        QCOMPARE(w.media->cancels, 1);
        QCOMPARE(w.menu->disposed, 1);
        // Taken after the disposal, so its own calls are already in it and both activities read -1
        // as the index.
        const Activity before = w.activity();
        w.clock.advance(1h);
        QCOMPARE(w.activity(), before);
        // An unchanged record could still hide a timer that fires and does nothing. An empty clock
        // shows that the screen left none behind.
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
        QCOMPARE(c.slideLayer(), SlideshowController::SlideLayer::Image); // before the first picture: black
        QVERIFY(c.slideImage().isNull());
        // The name is known before the first picture is up, and it is that of the first slide's
        // record.
        QCOMPARE(c.transitionName(), QStringLiteral("kenBurns"));
        QCOMPARE(c.transitionController(), &w.session().transitionController());

        // Both spies start before the first slide. It comes onto an empty stage, so slideChanged
        // must fire while leavingChanged stays silent.
        QSignalSpy slide(&c, &SlideshowController::slideChanged);
        QSignalSpy leaving(&c, &SlideshowController::leavingChanged);
        w.clock.advance(1ms);
        QCOMPARE(pictureName(c.slideImage()), QStringLiteral("a"));
        QVERIFY(c.outImage().isNull());
        // The seed depends only on the slide's address, so the test can work it out again with the
        // same hash.
        QCOMPARE(c.seed(), double(SeededRandom::hashText(urlOf(QStringLiteral("a")))));
        QCOMPARE(c.dataTiming(), 5);
        QVERIFY(!slide.isEmpty());
        QVERIFY(leaving.isEmpty());

        w.clock.advance(5s);
        QCOMPARE(pictureName(c.slideImage()), QStringLiteral("b"));
        QCOMPARE(pictureName(c.outImage()), QStringLiteral("a"));
        // The record says "cube"; the controller gives the page the name "cube3d". A transition's
        // name in the playlist is thus not always the one the page sees.
        QCOMPARE(c.transitionName(), QStringLiteral("cube3d"));
        QCOMPARE(c.outgoingScale(), 1.08); // a was zooming
        QVERIFY(!c.overStatic());

        // With the 5 s of slide b over, the video's turn comes. It is shown as black with b
        // leaving over it.
        w.clock.advance(5s);
        QCOMPARE(c.slideLayer(), SlideshowController::SlideLayer::Leaving);
        QCOMPARE(c.blackSlideKind(), SlideshowController::BlackSlideKind::Video);
        QCOMPARE(pictureName(c.leavingImage()), QStringLiteral("b"));
        // Both the transition and the seed of a leaving picture come from the incoming slide:
        // "rain" is the video's, while b's own record says "cube". Only the scale belongs to the
        // leaving picture, 1.0 because b was not zooming.
        QCOMPARE(c.leavingTransition(), QStringLiteral("rain"));
        QCOMPARE(c.leavingScale(), 1.0);
        QCOMPARE(c.leavingSeed(), double(SeededRandom::hashText(QStringLiteral("http://media.example/clip.mp4"))));
        QVERIFY(!leaving.isEmpty());

        w.session().setExpired(true, QStringLiteral("Subscription expired"));
        QVERIFY(c.expired());
        QCOMPARE(c.expiryMessage(), QStringLiteral("Subscription expired"));
        // Expiry and an empty playlist are separate states: the message is up while the list still
        // has its slides, and only emptying the list sets noSlides.
        QVERIFY(!c.noSlides());
        w.session().playlist().setSlides({});
        QVERIFY(c.noSlides());
    }

    // The page draws the layer of the controller's state: QML compares the states by name.
    void pageDrawsTheLayerOfEachState()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a")});
        Json video = Json::object();
        video["url"] = "http://media.example/clip.mp4";
        video["type"] = "video/mp4";
        w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")), video});
        // Declared after the world and before the component and the page, so the page goes first,
        // then the component and the engine, and the controller the page is bound to outlives them
        // all.
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillbeam/SlideshowView.qml")));
        // The controller is given as an initial property, so the page's bindings find it when they
        // are first evaluated and not a null value.
        const std::unique_ptr<QObject> page(
            component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(w.controller.get())}}));
        QVERIFY2(page, qPrintable(component.errorString()));
        // The layers drawn, by name.
        const auto drawn = [&page] {
            QStringList names;
            for (const char* name : {"slideLayer", "leavingLayer", "playerLayer", "liveRing", "noSlidesLabel"}) {
                // Layers are found by objectName, and one that does not exist counts as not drawn.
                // An item's visible property also takes its parents into account, so a layer
                // inside a hidden parent is left out as well.
                const QObject* layer = page->findChild<QObject*>(QLatin1String(name));
                if (layer && layer->property("visible").toBool())
                    names << QLatin1String(name);
            }
            return names;
        };

        w.clock.advance(1ms);
        QCOMPARE(w.controller->slideLayer(), SlideshowController::SlideLayer::Image);
        QCOMPARE(drawn(), QStringList{QStringLiteral("slideLayer")});
        w.clock.advance(5s); // the video slide, black here, with the picture leaving over it
        QCOMPARE(w.controller->slideLayer(), SlideshowController::SlideLayer::Leaving);
        QCOMPARE(drawn(), (QStringList{QStringLiteral("leavingLayer"), QStringLiteral("playerLayer")}));
        Json live = Json::object();
        live["url"] = "http://media.example/live.m3u8";
        live["type"] = "video/m3u8";
        // The stage is told directly to show the stream. Nothing has marked it ready, so the
        // controller must report the waiting state and the page draws the ring alone.
        w.session().stage().showLive(QStringLiteral("http://media.example/live.m3u8"), 1, live);
        QCOMPARE(w.controller->slideLayer(), SlideshowController::SlideLayer::LiveWaiting);
        QCOMPARE(drawn(), QStringList{QStringLiteral("liveRing")});
        // The live stream is still on the stage, so this also shows that an empty playlist wins
        // over whatever the stage holds.
        w.session().playlist().setSlides({});
        QCOMPARE(w.controller->slideLayer(), SlideshowController::SlideLayer::NoSlides);
        QCOMPARE(drawn(), QStringList{QStringLiteral("noSlidesLabel")});
    }

    void haltedSlideshowStaysQuietUntilReplaced()
    {
        ScreenWorld w;
        w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
        w.open({imageSlide(QStringLiteral("a")), imageSlide(QStringLiteral("b"))});
        w.clock.advance(1ms);
        w.calls.clear();
        // The count so far is kept because only the one cancel added by the halt is of interest
        // here.
        const int cancels = w.media->cancels;
        // The page is kept alive here to see that the screen itself stops.
        w.power.setDisplayOff(true, QStringLiteral("standby"));
        QVERIFY(w.session().scope().replacing());
        QVERIFY(w.session().counting().trackingPaused());
        QCOMPARE(w.media->cancels, cancels + 1);
        QVERIFY(w.calls.contains(QStringLiteral("postOfflineCounterData(force)")));
        // The whole list of pages is compared: the stand-by screen has taken the slideshow's place
        // and does not lie on top of it.
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("StandbyScreen")});
        // The controller is still alive, so this activity includes the index on screen, and the
        // hour below must not move to the next slide either.
        const Activity before = w.activity();
        w.clock.advance(1h);
        QCOMPARE(w.activity(), before);
        // A second display-off finds the replacement under way.
        QVERIFY(!w.session().screen().beginReplace());
    }

    void decodeWidthFromTheViewWhenTheDisplayCannotTell()
    {
        ScreenWorld w;
        // The function that gives the display's size returns nothing, which leaves the width to be
        // worked out from the viewport. This loader takes the place of the world's own in the
        // services below.
        qb::SlideImageLoader images{w.mediaHttp, w.decoder, w.shell, [] { return std::optional<QSizeF>(); }};
        const SlideshowServices services{w.clock, w.serverClock, w.http, w.connectivity, w.shell, w.power,
                                         w.navigator, w.badMedia, images, w.restarter, w.process};
        SlideshowController controller(services, SlideshowRoute{}, w.routeId);
        controller.setViewport(QSizeF(1280, 720), 2.0, QSizeF(600, 340));
        // 2560 is the first size's width of 1280 times the ratio of 2.0. Worked out anew from the
        // second call it would be 640, so the same value again proves that the first one is kept.
        QCOMPARE(images.decodeWidth(), 2560);
        controller.setViewport(QSizeF(640, 360), 1.0, QSizeF()); // worked out once: no change
        QCOMPARE(images.decodeWidth(), 2560);
    }

    // The lines the screen promises to log, word for word: each row sets a world up (its lines
    // are not read), then acts; the lines logged while it acts must hold `lines` as `match` says
    // and no line starting with one of `absent`.
    void promisedLogLines_data()
    {
        QTest::addColumn<Step>("setUp");
        QTest::addColumn<Step>("act");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<Match>("match");
        QTest::addColumn<QStringList>("absent");

        const Step nothing = [](ScreenWorld&) {};
        // Opens without moving the clock, so the slideshow has not begun when this step ends. Used
        // as setUp, it leaves the schedule check and the first slide to the act, whose lines are
        // read.
        const Step openA = [](ScreenWorld& w) {
            w.servePictures({QStringLiteral("a"), QStringLiteral("b")});
            w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")), imageSlide(QStringLiteral("b"))});
        };
        const Step openAndPlay = [openA](ScreenWorld& w) {
            openA(w);
            w.clock.advance(1ms);
        };
        const Step advance1ms = [](ScreenWorld& w) { w.clock.advance(1ms); };
        // The slides are captured by value because the step runs later, in promisedLogLines, when
        // the locals of this function are gone. The same goes for the steps that capture openA or
        // openAndPlay.
        const auto openAndStart = [](std::vector<Json> slides) {
            return Step([slides](ScreenWorld& w) {
                w.open(slides);
                w.clock.advance(1ms);
            });
        };

        // The start.
        QTest::newRow("start: the rotation, then the normal slideshow at once")
            << Step([](ScreenWorld& w) {
                   // The act of this row only opens the screen and never moves the clock. The line
                   // that promises the normal slideshow is therefore logged, while the schedule
                   // check and the first slide, due at 1 ms, must not show up yet.
                   w.servePictures({QStringLiteral("a")});
                   w.process.orientationOverride = 180;
               })
            << Step([](ScreenWorld& w) { w.open({imageSlide(QStringLiteral("a"))}, 90); })
            << QStringList{"UI Orientation changed to 180°", "DEBUG: Starting normal slideshow immediately."}
            << Match::InOrder << QStringList{"🔍", "✅", "🔄 Slide Index"};
        QTest::newRow("start: the immediate schedule check finds none") << openA << advance1ms
            << QStringList{"🔍 Performing immediate schedule check...", "✅ No schedule found. Starting normal slideshow."}
            << Match::InARow << QStringList{};
        // The set-up has already used 1 ms, so the act ends at 3001 ms, just past the second
        // check.
        QTest::newRow("start: the schedule is checked again after 3 s") << openAndPlay
            << Step([](ScreenWorld& w) { w.clock.advance(3s); })
            << QStringList{"DEBUG: Checking schedule after 3-second delay."} << Match::InOrder << QStringList{};
        QTest::newRow("start: a schedule is active")
            << Step([openA](ScreenWorld& w) {
                   // Both settings must be in place before the check runs at 1 ms. The act's 2500
                   // ms covers the answer at 301 ms and also the limit of two seconds, so neither
                   // path may start the normal slides.
                   w.scheduleFound = true;
                   w.scheduleCheckTime = 300ms;
                   openA(w);
               })
            << Step([](ScreenWorld& w) { w.clock.advance(2500ms); })
            << QStringList{"✅ Schedule mode activated. Skipping normal slideshow."} << Match::InOrder
            << QStringList{"✅ No schedule found", "🔄 Slide Index"};

        // One slide change.
        QTest::newRow("slide change: the list, the slide and its timer") << openA << advance1ms
            << QStringList{"FLAG: Normalslides - Running normal slides at: " + atMs(1),
                           "✅ \"Normal Slides\" " + atMs(1),
                           "✅ \"Normal Slides\" " + atMs(1) + " Loaded from cache: " + urlOf("a"),
                           "🔄 Slide Index: 0 | Type: image/jpeg | Duration: 5 sec | From Cache: false | Offline: false",
                           "DEBUG: Starting timer for 5 seconds at " + atMs(1),
                           "DEBUG: Timer started for 5 seconds at " + atMs(1)}
            << Match::InOrder << QStringList{"🖼️ ON SCREEN (image) "};
        // The row above forbids this line as long as no frame was reported; here the frame is what
        // brings it. The clock has not moved since the slide change, so the time is still atMs(1).
        QTest::newRow("slide change: on screen after the next frame") << openAndPlay
            << Step([](ScreenWorld& w) { w.controller->frameSwapped(); })
            << QStringList{"🖼️ ON SCREEN (image) " + atMs(1)} << Match::InOrder << QStringList{};
        QTest::newRow("slide change: the next slide preloaded") << openA << advance1ms
            << QStringList{"⏩ Preloaded next slide (image/jpeg), cached: false - " + urlOf("b")} << Match::InOrder
            << QStringList{};
        QTest::newRow("skip: no kind to play") << nothing
            << openAndStart({pdfSlide(QStringLiteral("doc")), imageSlide(QStringLiteral("a"))})
            << QStringList{"⏭️ Skipping slide 0 (type: application/pdf)"} << Match::InOrder << QStringList{};
        QTest::newRow("skip: no impressions left")
            << Step([](ScreenWorld& w) { w.servePictures({QStringLiteral("own")}); })
            << openAndStart({adSlide(QStringLiteral("ad"), 0), imageSlide(QStringLiteral("own"))})
            << QStringList{"⏭️ Ad impressions poori, skip: " + urlOf("ad")} << Match::InOrder << QStringList{};
        QTest::newRow("skip: media failed recently")
            << Step([](ScreenWorld& w) {
                   // The mark itself logs a line too, but in the set-up, where lines are not read.
                   // The act comes at once, well within the ten minutes for which a first failure
                   // keeps an address out.
                   w.servePictures({QStringLiteral("a")});
                   w.badMedia.markBadMedia(urlOf("x"));
               })
            << openAndStart({imageSlide(QStringLiteral("x")), imageSlide(QStringLiteral("a"))})
            << QStringList{"⏭️ Skipping failed media for now: " + urlOf("x")} << Match::InOrder << QStringList{};
        QTest::newRow("skip: offline and not cached")
            << Step([](ScreenWorld& w) {
                   // Only slide a has a file in the cache, so it can play offline while b cannot.
                   // It comes on at 1 ms and lasts 5 s, so b's turn, and its skip, fall at 5001
                   // ms, the very end of the act.
                   w.media->files.insert(urlOf("a"), QStringLiteral("/cache/a.pic"));
                   w.connectivity.set(QStringList{QStringLiteral("none")});
                   w.transport.fail(QStringLiteral("/"), QStringLiteral("host unreachable"));
                   w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")), imageSlide(QStringLiteral("b"))});
               })
            << Step([](ScreenWorld& w) { w.clock.advance(5001ms); })
            << QStringList{"🔄 Slide Index: 0 | Type: image/jpeg | Duration: 5 sec | From Cache: true | Offline: true",
                           "📴 Offline & not cached, skipping slide 1: " + urlOf("b")}
            << Match::InOrder << QStringList{};
        // The limit of two is given as the text "2", and the line counts this play as 1 of 2. The
        // act lasts a single millisecond, so the play is counted as the advertisement comes on and
        // not when it ends.
        QTest::newRow("an advertisement's play") << Step([](ScreenWorld& w) {
            w.servePictures({QStringLiteral("ad"), QStringLiteral("own")});
            w.services.makePlayCounting = nullptr; // the screen's own: plays count against ad limits
        }) << openAndStart({adSlide(QStringLiteral("ad"), "2"), imageSlide(QStringLiteral("own"))})
           << QStringList{"📢 Ad play 1/2: " + urlOf("ad")} << Match::InOrder << QStringList{};
        QTest::newRow("a picture that does not decode")
            << Step([](ScreenWorld& w) {
                   w.servePictures({QStringLiteral("a")});
                   // The request itself succeeds with 200, so the failure comes from the content,
                   // which is no picture. Slide a plays from 1 ms, and the act's 5 s bring b's
                   // turn.
                   w.transport.answer(QStringLiteral("/b.jpg"), 200, "<html>not found</html>");
                   w.open({imageSlide(QStringLiteral("a"), {}, QStringLiteral("5")), imageSlide(QStringLiteral("b"))});
                   w.clock.advance(1ms);
               })
            << Step([](ScreenWorld& w) { w.clock.advance(5s); })
            << QStringList{"⚠️ Image precache failed: not a picture",
                           "🚫 Media failed (1 x), skipping for 10 min: " + urlOf("b")}
            << Match::InOrder << QStringList{};
        // No screen is opened, so Exactly can be used: these are the lines of the failure list
        // alone. A second failure of the same address doubles its ten minutes to twenty, while a
        // live stream is kept out for one minute and counted on its own.
        QTest::newRow("media failed again, and a live stream") << nothing << Step([](ScreenWorld& w) {
            w.badMedia.markBadMedia(urlOf("x"));
            w.badMedia.markBadMedia(urlOf("x"));
            w.badMedia.markBadMedia(QStringLiteral("http://media.example/live.m3u8"), false, /*live=*/true);
        }) << QStringList{"🚫 Media failed (1 x), skipping for 10 min: " + urlOf("x"),
                          "🚫 Media failed (2 x), skipping for 20 min: " + urlOf("x"),
                          "🚫 Media failed (1 x), skipping for 1 min: http://media.example/live.m3u8"}
           << Match::Exactly << QStringList{};
        QTest::newRow("nothing to play now") << nothing << openAndStart({pdfSlide(QStringLiteral("doc"))})
            << QStringList{"⚠️ No playable slide right now. Retrying in 10 seconds..."} << Match::InOrder
            << QStringList{};
        QTest::newRow("every slide failed: tried again in a minute") << nothing
            << Step([](ScreenWorld& w) {
                   // No pictures are served, so neither slide can be shown. The 10001 ms are the
                   // start at 1 ms plus the ten seconds of the first retry, which then finds every
                   // slide marked as failed.
                   w.open({imageSlide(QStringLiteral("x")), imageSlide(QStringLiteral("y"))});
                   w.clock.advance(10001ms);
               })
            << QStringList{"⚠️ No playable slide right now. Retrying in 10 seconds...",
                           "🔁 Saari slides abhi kharab — 60 sec baad dobara koshish"}
            << Match::InOrder << QStringList{};

        // The screen's listeners.
        QTest::newRow("network lost") << openAndPlay
            << Step([](ScreenWorld& w) { w.connectivity.set(QStringList{QStringLiteral("none")}); })
            << QStringList{"📴 Internet lost! Switching to offline mode..."} << Match::InOrder << QStringList{};
        QTest::newRow("network back, once")
            << Step([openAndPlay](ScreenWorld& w) {
                   // The step itself does not log the loss among the lines read, as it belongs to
                   // the set-up. The act reports wifi twice, and Exactly fails if the second
                   // report logs the line again.
                   openAndPlay(w);
                   w.connectivity.set(QStringList{QStringLiteral("none")});
               })
            << Step([](ScreenWorld& w) {
                   w.connectivity.set(QStringList{QStringLiteral("wifi")});
                   w.connectivity.set(QStringList{QStringLiteral("wifi")});
               })
            << QStringList{"🌐 Internet Restored! Checking and posting offline data..."} << Match::Exactly
            << QStringList{};
        QTest::newRow("network query failing") << openAndPlay << Step([](ScreenWorld& w) {
            w.connectivity.setMode(FakeConnectivity::Mode::Fail);
            Q_EMIT w.connectivity.changed();
        }) << QStringList{"⚠️ Connectivity listener error: connectivity query failed"} << Match::InOrder << QStringList{};
        QTest::newRow("application hidden") << openA
            << Step([](ScreenWorld& w) { w.screen().onAppLifecycle(Qt::ApplicationHidden); })
            << QStringList{"📴 App is in background or paused. Pausing counter tracking."} << Match::InOrder
            << QStringList{};
        // An empty list with Exactly: the change from hidden to inactive must not log a single
        // line.
        QTest::newRow("application inactive after hidden: nothing")
            << Step([openA](ScreenWorld& w) {
                   openA(w);
                   w.screen().onAppLifecycle(Qt::ApplicationHidden);
               })
            << Step([](ScreenWorld& w) { w.screen().onAppLifecycle(Qt::ApplicationInactive); }) << QStringList{}
            << Match::Exactly << QStringList{};
        QTest::newRow("application back")
            << Step([](ScreenWorld& w) {
                   // The 90 s pass in the set-up, from the world's start on, so the return logs
                   // atMs(90000) and none of the slideshow's own lines are among those compared.
                   w.open({});
                   w.screen().onAppLifecycle(Qt::ApplicationHidden);
                   w.clock.advance(90s);
               })
            << Step([](ScreenWorld& w) { w.screen().onAppLifecycle(Qt::ApplicationActive); })
            << QStringList{"🔄 App resumed. Resuming counter tracking.", "🕒 lastEndTime reset to: " + atMs(90000)}
            << Match::Exactly << QStringList{};
        QTest::newRow("display off: the stand-by halt") << openAndPlay
            << Step([](ScreenWorld& w) { w.power.setDisplayOff(true, QStringLiteral("standby")); })
            << QStringList{"🌙 TV standby: slideshow band — koi video / download / ginti nahi, screen on hote hi wapas"}
            << Match::InOrder << QStringList{};

        // The watchdog.
        QTest::newRow("watchdog: a stuck slideshow")
            << Step([](ScreenWorld& w) {
                   // The factory is replaced before the screen opens, since that is when its
                   // players are made. Each video should last 5 s; with players that hang, the
                   // slideshow is still on the same one when the watchdog looks.
                   w.services.makePlayers = [&w](PlayerParts) -> std::unique_ptr<PlayerSlides> {
                       auto players = std::make_unique<ScriptedVideos>(w.clock);
                       players->hang = true;
                       return players;
                   };
                   w.open({videoSlide(QStringLiteral("v1"), 5), videoSlide(QStringLiteral("v2"), 5)});
               })
            << Step([](ScreenWorld& w) { w.clock.advance(160001ms); })
            << QStringList{"🐶 Watchdog: slideshow stuck for 159s (strike 1)"} << Match::InOrder << QStringList{};
        QTest::newRow("watchdog: a menu left open")
            << Step([openAndPlay](ScreenWorld& w) {
                   openAndPlay(w);
                   // The page is pushed straight onto the navigator, over the slideshow. Marking
                   // user activity right after makes the time without input begin at this moment,
                   // before the 320 s of the act.
                   w.navigator.push(QStringLiteral("OperatorMenu"));
                   w.shell.markUserActivity();
               })
            << Step([](ScreenWorld& w) { w.clock.advance(320s); })
            << QStringList{"🧹 Closing menu/dialog left open"} << Match::InOrder << QStringList{};
    }
    // A screen ended while its players hold what the stage shows: letting go of them changes the
    // stage during the disposal, and the controller, already ending, must not look at it (it did,
    // and every schedule switch made while a video played crashed the player).
    void endingWhilePlayersHoldTheStage()
    {
        ScreenWorld w;
        int releases = 0;
        ScriptedVideos* videos = nullptr;
        // The counter and the pointer are locals captured by reference, so the factory and the
        // callback may run only while this function does.
        w.services.makePlayers = [&w, &releases, &videos](PlayerParts parts) -> std::unique_ptr<PlayerSlides> {
            auto players = std::make_unique<ScriptedVideos>(w.clock);
            // `parts` is a parameter that is gone once the factory returns, so the callback binds
            // the stage itself by reference. Capturing `parts` by reference would leave it
            // dangling.
            players->onReleaseAll = [&stage = parts.stage, &releases] {
                ++releases;
                // Changes the stage, and so its snapshot, in the middle of the disposal. This is
                // the moment at which the controller must no longer react.
                stage.showBlack(SlideKind::Video, 0, std::nullopt);
            };
            // The screen owns the players; this pointer only watches them. It may be read until
            // the controller is destroyed and not after that.
            videos = players.get();
            return players;
        };
        w.open({videoSlide(QStringLiteral("v1"), 5), videoSlide(QStringLiteral("v2"), 5)});
        w.clock.advance(2s);
        QVERIFY(videos);
        QCOMPARE(videos->started, QStringList{QStringLiteral("http://media.example/v1.mp4")}); // a video plays
        // The screen has to end here and not with the world: `releases` was declared after `w` and
        // is destroyed before it, so a callback run from the world's own end would count into a
        // variable that no longer exists.
        w.controller.reset();
        // Without this the test would also pass if the players were never asked to let go. The
        // number of releases is left open.
        QVERIFY(releases >= 1);
    }

    void promisedLogLines()
    {
        QFETCH(Step, setUp);
        QFETCH(Step, act);
        QFETCH(QStringList, lines);
        QFETCH(Match, match);
        QFETCH(QStringList, absent);
        ScreenWorld w;
        setUp(w);
        // The log keeps growing through both steps, so the number of lines after the set-up marks
        // where those of the act begin.
        const qsizetype from = w.log.lines.size();
        act(w);
        const QStringList logged = w.log.lines.mid(from);
        const QString wrong = mismatch(logged, lines, match);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // These are compared as beginnings of lines, so a row can forbid a whole kind of line by
        // its first sign or words, whatever time or address follows.
        for (const QString& prefix : absent) {
            for (const QString& line : logged)
                QVERIFY2(!line.startsWith(prefix), qPrintable(line));
        }
    }
};

// Unlike the stage's test, this one builds a QML page with visual items and handles GUI key codes,
// so it needs the macro that creates a GUI application.
QTEST_MAIN(TstSlideshowScreen)
#include "tst_slideshow_screen.moc"
