/*
 * Runs the start-up sequence with recording hooks in place of the real steps, and checks step
 * order, platform branches, log lines and the state left behind. A test builds a StartupWorld for
 * one operating system, takes recordingHooks(), replaces the hooks it cares about and passes them
 * to run(), which drives the coroutine on a virtual clock. Steps collect in the world, while log
 * lines collect in a capture that is renewed for each test and data row. Reading the stored
 * keep-on-top choice and asking the host for its memory are also tested directly, without the
 * whole sequence.
 */
#include "core/app_text.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/player_settings.h"
#include "core/virtual_clock.h"
#include "fake_method_channel.h"
#include "log_capture.h"
#include "shell/device_memory.h"
#include "shell/input_tracker.h"
#include "shell/memory_and_input.h"
#include "shell/startup_sequence.h"
#include "task_probe.h"

#include <QtTest>

#include <stdexcept>

using namespace qb;

namespace {
// Reports failure through the returned text rather than by throwing; that text ends up at the end
// of the logged warning.
QCoro::Task<QString> wakeLockFails()
{
    co_return QStringLiteral("no screen saver service");
}
} // namespace

// Runs the start-up sequence on fakes, recording which steps ran.
struct StartupWorld {
    // Pretends to run on the given system; the default, linux, takes neither the Windows nor the
    // Tizen steps.
    explicit StartupWorld(const QString& os = QStringLiteral("linux"))
        : platform(PlatformProbe::pretend(os))
    {
    }
    // Declared ahead of its users: shell and host take this clock, texts and settings take prefs,
    // and tracker takes shell, so reordering the members would hand out references to objects not
    // yet built.
    VirtualClock clock;
    MemoryPrefs prefs;
    PlatformInfo platform;
    MemoryAndInput shell{clock};
    AppText texts{prefs, QStringLiteral("example.test")};
    PlayerSettings settings{prefs};
    qbtest::FakeMethodChannel host{QStringLiteral("com.quillbeam.auto_start"), clock};
    InputTracker tracker{shell};
    QStringList steps;
    StartupHooks hooks;

    // Fills the hooks that a plain run records. The single instance, wake lock and first frame
    // hooks stay empty, and the sequence must cope with that. The lambdas capture this world, so
    // it has to outlive them and stay at the same address.
    StartupHooks recordingHooks()
    {
        StartupHooks h;
        // Builds a hook that only appends its name. The captured pointer stays valid because the
        // names are string literals.
        auto step = [this](const char* name) { return [this, name] { steps << QString::fromLatin1(name); }; };
        // Written out because this hook must also report whether the native call succeeded.
        h.winKeepAwake = [this] {
            steps << QStringLiteral("winKeepAwake");
            return true;
        };
        h.winRegisterCrashRestart = step("winRegisterCrashRestart");
        h.declareBackKeyHandling = step("declareBackKeyHandling");
        // Records the limits as they stand when the step runs, which shows whether the device
        // memory was already known by then.
        h.applyImageCacheLimits = [this](const MemoryAndInput& s) {
            steps << QStringLiteral("imageCache %1/%2").arg(s.imageCacheLimits().maxImages).arg(s.imageCacheLimits().maxBytes);
        };
        h.initMediaEngine = step("initMediaEngine");
        h.connectSocket = step("connectSocket");
        h.startUi = [this](bool keepOnTop) { steps << QStringLiteral("startUi keepOnTop=%1").arg(keepOnTop ? "true" : "false"); };
        h.registerTizenBackGuard = step("registerTizenBackGuard");
        h.startClockSync = step("startClockSync");
        h.startNightlyRestart = step("startNightlyRestart");
        h.startMediaCleanup = step("startMediaCleanup");
        h.startAppHeartbeat = step("startAppHeartbeat");
        h.startScreenPower = step("startScreenPower");
        return h;
    }

    // True only when the sequence both finished and answered true; a sequence still waiting after
    // five virtual seconds counts as false. Five seconds is more than the three that the host may
    // take to answer the memory question.
    bool run(StartupHooks h)
    {
        // Declared before the probe, so the sequence outlives the task that the probe holds. It is
        // gone once run() returns.
        StartupSequence seq(StartupServices{clock, prefs, platform, shell, texts, settings, host, tracker}, std::move(h));
        qbtest::TaskProbe<bool> probe(seq.run());
        clock.advance(std::chrono::seconds(5));
        // The value may only be read from a finished task, so isDone() has to be tested first.
        return probe.isDone() && probe.value();
    }
};

class TstStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<qbtest::LogCapture> m_log;
    // Valid only between init() and cleanup(), while a capture exists.
    const QStringList& messages() const { return m_log->lines; }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the log lines
    // of another.
    void init() { m_log = std::make_unique<qbtest::LogCapture>(); }
    void cleanup() { m_log.reset(); }

    // The plain linux run: no Windows or Tizen step may appear in the list.
    void stepsRunInOrder()
    {
        StartupWorld w;
        QVERIFY(w.run(w.recordingHooks()));
        // The default limits are 60 images and 157286400 bytes, which is 150 MiB.
        QCOMPARE(w.steps, (QStringList{"declareBackKeyHandling", "imageCache 60/157286400", "initMediaEngine",
                                       "connectSocket", "startUi keepOnTop=true", "startClockSync",
                                       "startNightlyRestart", "startMediaCleanup", "startAppHeartbeat",
                                       "startScreenPower"}));
        QVERIFY(w.tracker.isInstalled());
        QVERIFY(messages().first().startsWith(QStringLiteral("🔥 App Started 2026-03-02 09:00:00")));
        // The host has no scripted memory answer here, so the size stays 0, and that alone must
        // not switch on low-RAM mode.
        QVERIFY(messages().contains(QStringLiteral("🧠 RAM 0 MB")));
    }

    void windowsAndTizenBranches()
    {
        StartupWorld win(QStringLiteral("windows"));
        QVERIFY(win.run(win.recordingHooks()));
        // value(0) yields an empty string on an empty list, so a run without steps fails the
        // comparison instead of asserting.
        QCOMPARE(win.steps.value(0), QStringLiteral("winKeepAwake"));
        QVERIFY(messages().contains(QStringLiteral("🟢 Windows: System/display sleep prevention enabled.")));

        // Shares the log capture with the Windows run above, so only the recorded steps can tell
        // the two apart.
        StartupWorld tizen(QStringLiteral("tizen"));
        QVERIFY(tizen.run(tizen.recordingHooks()));
        QVERIFY(!tizen.steps.contains(QStringLiteral("initMediaEngine")));
        QVERIFY(!tizen.steps.contains(QStringLiteral("winKeepAwake")));
        // The guard has to follow the UI start directly, with no other step between them.
        QCOMPARE(tizen.steps.indexOf(QStringLiteral("registerTizenBackGuard")),
                 tizen.steps.indexOf(QStringLiteral("startUi keepOnTop=true")) + 1);
    }

    // The work the first picture does not need waits for the splash to be drawn: it runs once the
    // first frame is reported, after every other step, and only once; with no frame to wait for it
    // closes the start.
    void splashWorkWaitsForTheFirstFrame()
    {
        StartupWorld w;
        StartupHooks h = w.recordingHooks();
        std::function<void()> onFrame;
        // Keeps the callback instead of calling it, so the test decides when the first frame
        // arrives.
        h.afterFirstFrame = [&w, &onFrame](std::function<void()> then) {
            w.steps << QStringLiteral("waitForFrame");
            onFrame = std::move(then);
        };
        h.whileSplashShows = [&w] { w.steps << QStringLiteral("whileSplashShows"); };
        // The run must finish although no frame was reported: the sequence does not wait for it.
        QVERIFY(w.run(std::move(h)));
        // Comparing the whole tail shows two things: asking for the frame is the last step, and
        // the splash work has not run yet.
        QCOMPARE(w.steps.mid(w.steps.indexOf(QStringLiteral("startUi keepOnTop=true"))),
                 (QStringList{"startUi keepOnTop=true", "startClockSync", "startNightlyRestart", "startMediaCleanup",
                              "startAppHeartbeat", "startScreenPower", "waitForFrame"}));
        QVERIFY(onFrame);
        // Called after run() has returned and its sequence object is destroyed, so the callback
        // must not rely on that object.
        onFrame();
        QCOMPARE(w.steps.count(QStringLiteral("whileSplashShows")), 1);

        // Without an afterFirstFrame hook nobody would call back, so the work has to run directly
        // as the last step.
        StartupWorld noFrame;
        StartupHooks plain = noFrame.recordingHooks();
        plain.whileSplashShows = [&noFrame] { noFrame.steps << QStringLiteral("whileSplashShows"); };
        QVERIFY(noFrame.run(std::move(plain)));
        QCOMPARE(noFrame.steps.last(), QStringLiteral("whileSplashShows"));
        QCOMPARE(noFrame.steps.count(QStringLiteral("whileSplashShows")), 1);
    }

    // The line claims the PC stays awake: only a native call that ran and succeeded may print it.
    void windowsSleepPreventionLine_data()
    {
        QTest::addColumn<QString>("keepAwake"); // "ran" | "failed" | "absent" (not in this build)
        QTest::addColumn<bool>("enabledLine");
        QTest::addColumn<bool>("missingLine");
        QTest::newRow("native call ran") << "ran" << true << false;
        // A call that exists but fails prints neither of the two lines: sleep prevention is not
        // on, yet it is not missing from the build either.
        QTest::newRow("native call failed") << "failed" << false << false;
        QTest::newRow("no native call in this build") << "absent" << false << true;
    }
    void windowsSleepPreventionLine()
    {
        QFETCH(QString, keepAwake);
        QFETCH(bool, enabledLine);
        QFETCH(bool, missingLine);
        StartupWorld w(QStringLiteral("windows"));
        StartupHooks h = w.recordingHooks();
        // An empty hook means the build has no native call; otherwise the hook returns true for
        // "ran" and false for "failed".
        if (keepAwake == QLatin1String("absent"))
            h.winKeepAwake = nullptr;
        else
            h.winKeepAwake = [ok = keepAwake == QLatin1String("ran")] { return ok; };
        QVERIFY(w.run(std::move(h)));
        QCOMPARE(messages().contains(QStringLiteral("🟢 Windows: System/display sleep prevention enabled.")),
                 enabledLine);
        QCOMPARE(messages().contains(
                     QStringLiteral("⚠️ Windows: no native sleep prevention in this build — the display may sleep")),
                 missingLine);
        // The replaced hook records no step, so the crash restart registration moves up to index
        // 0.
        QCOMPARE(w.steps.value(0), QStringLiteral("winRegisterCrashRestart")); // runs either way
    }

    // When the instance lock is refused, run() answers false. The empty log shows that the check
    // comes even before the "App Started" line.
    void secondInstanceOnWindowsEndsBeforeAnything()
    {
        StartupWorld w(QStringLiteral("windows"));
        StartupHooks h = w.recordingHooks();
        h.acquireSingleInstance = [] { return false; };
        QVERIFY(!w.run(std::move(h)));
        QVERIFY(w.steps.isEmpty());
        QVERIFY(messages().isEmpty());
    }

    // One failure arrives as a returned text and the other as an exception. Each becomes a warning
    // that carries its reason, and the sequence goes on to its last step.
    void failuresAreOneLineEach()
    {
        StartupWorld w;
        StartupHooks h = w.recordingHooks();
        h.enableWakeLock = [] { return wakeLockFails(); };
        h.initMediaEngine = [] { throw std::runtime_error("no audio device"); };
        QVERIFY(w.run(std::move(h)));
        QVERIFY(messages().contains(QStringLiteral("⚠️ Wakelock not available on linux: no screen saver service")));
        QVERIFY(messages().contains(QStringLiteral("⚠️ Media engine failed to initialise: no audio device")));
        QVERIFY(w.steps.contains(QStringLiteral("startScreenPower")));
    }

    void cachedTextsAndSettingsAreLoadedBeforeTheUi()
    {
        StartupWorld w;
        w.prefs.setString("player_settings_json", R"({"health_min": 15})");
        w.prefs.setString("cached_menu_json", QStringLiteral("{\"app\": {\"close\": \"Schließen\"}}"));
        StartupHooks h = w.recordingHooks();
        int healthAtUi = 0;
        QString closeAtUi;
        // Reads both values inside the hook, at the moment the UI starts. Reading them after run()
        // would not show that they were loaded in time.
        h.startUi = [&](bool) {
            healthAtUi = w.settings.healthMinutes();
            closeAtUi = w.texts.t("close");
        };
        QVERIFY(w.run(std::move(h)));
        // 15 comes from the stored JSON; the default would be 10.
        QCOMPARE(healthAtUi, 15);
        QCOMPARE(closeAtUi, QStringLiteral("Schließen"));
    }

    // Unreadable JSON in either cache must not stop the start: run() still succeeds, with 10
    // minutes and the built-in "Close".
    void corruptCachesKeepDefaults()
    {
        StartupWorld w;
        w.prefs.setString("player_settings_json", QStringLiteral("{not json"));
        w.prefs.setString("cached_menu_json", QStringLiteral("[1,2"));
        QVERIFY(w.run(w.recordingHooks()));
        QCOMPARE(w.settings.healthMinutes(), 10);
        QCOMPARE(w.texts.t("close"), QStringLiteral("Close"));
    }

    void keepOnTopPreference_data()
    {
        QTest::addColumn<QString>("stored"); // "" = absent
        QTest::addColumn<QString>("storeError");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("writtenTrue");
        // An absent key is answered with true and also stored, so later readers find an explicit
        // value.
        QTest::newRow("empty store: written as true") << "" << "" << true << true;
        QTest::newRow("off stays off") << "false" << "" << false << false;
        QTest::newRow("on") << "true" << "" << true << false;
        // A store that cannot be read gives the same answer, on, but with a warning in the log.
        QTest::newRow("unreadable store") << "" << "malformed preferences.ini" << true << false;
    }
    void keepOnTopPreference()
    {
        QFETCH(QString, stored);
        QFETCH(QString, storeError);
        QFETCH(bool, expected);
        QFETCH(bool, writtenTrue);
        MemoryPrefs prefs;
        // The key is set only for a non-empty column, which keeps "absent" distinct from "false".
        if (!stored.isEmpty())
            prefs.setBool("keep_on_top_enabled", stored == QLatin1String("true"));
        prefs.setErrorText(storeError);
        QCOMPARE(StartupSequence::readKeepOnTopDefault(prefs), expected);
        // True only if the store now holds true and the row had stored nothing. For the row "on"
        // the first half holds but the second does not, so it does not count as written.
        QCOMPARE(prefs.getBool("keep_on_top_enabled") == std::optional<bool>(true) && stored.isEmpty(), writtenTrue);
        // The warning must appear exactly when the row has an error text, and it must end with
        // that text.
        QCOMPARE(messages().contains(QStringLiteral("⚠️ Prefs not readable at start, Keep on top default ON: ")
                                     + storeError),
                 !storeError.isEmpty());
    }

    void keepOnTopIsWrittenBeforeTheFirstScreen()
    {
        StartupWorld w;
        StartupHooks h = w.recordingHooks();
        // Starts empty, so the test also fails if the hook is not called at all.
        std::optional<bool> atUi;
        h.startUi = [&](bool) { atUi = w.prefs.getBool("keep_on_top_enabled"); };
        QVERIFY(w.run(std::move(h)));
        QCOMPARE(atUi, std::optional<bool>(true));
    }

    void deviceMemory_data()
    {
        QTest::addColumn<QString>("script"); // "answer" | "hang" | "fail" | "none"
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<int>("ramMb");
        QTest::addColumn<bool>("lowRam");
        // An invalid variant leaves its key out of the map, like a host that does not report that
        // value.
        auto map = [](QVariant total, QVariant low) {
            QVariantMap m;
            if (total.isValid())
                m.insert("total", total);
            if (low.isValid())
                m.insert("low", low);
            return QVariant(m);
        };
        // The limit is inclusive: 2560 MB counts as low and 2561 MB does not.
        QTest::newRow("2560 MB is low") << "answer" << map(2560, false) << 2560 << true;
        QTest::newRow("2561 MB is not") << "answer" << map(2561, false) << 2561 << false;
        // Truncated to 2560, which is low; rounding would give 2561 and the opposite result.
        QTest::newRow("fraction truncated") << "answer" << map(2560.9, QVariant()) << 2560 << true;
        // The host's own flag is enough, whatever the size.
        QTest::newRow("host says low") << "answer" << map(8192, true) << 8192 << true;
        // An unknown size is kept as 0 and must not pass for a very small memory, although 0 is
        // below the limit.
        QTest::newRow("no total, low false") << "answer" << map(QVariant(), false) << 0 << false;
        // A bare string is no map, so the number inside it is ignored.
        QTest::newRow("not a map") << "answer" << QVariant(QStringLiteral("4096")) << 0 << false;
        QTest::newRow("total not a number") << "answer" << map(QStringLiteral("lots"), QVariant()) << 0 << false;
        QTest::newRow("host error") << "fail" << QVariant() << 0 << false;
        QTest::newRow("no host") << "none" << QVariant() << 0 << false;
        QTest::newRow("no answer in 3 s") << "hang" << QVariant() << 0 << false;
    }
    void deviceMemory()
    {
        QFETCH(QString, script);
        QFETCH(QVariant, reply);
        QFETCH(int, ramMb);
        QFETCH(bool, lowRam);
        VirtualClock clock;
        MemoryAndInput state(clock);
        qbtest::FakeMethodChannel host(QStringLiteral("com.quillbeam.auto_start"), clock);
        if (script == QLatin1String("answer"))
            host.answer("memInfo", reply);
        else if (script == QLatin1String("fail"))
            host.fail("memInfo", "boom");
        else if (script == QLatin1String("hang"))
            host.hang("memInfo");
        qbtest::VoidTaskProbe probe(detectDeviceMemory(host, state));
        // One millisecond short of the limit: a silent host must still be waited for here, and the
        // next step completes 3000 ms and ends the wait.
        clock.advance(std::chrono::milliseconds(2999));
        if (script == QLatin1String("hang"))
            QVERIFY(!probe.isDone());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(probe.isDone());
        QCOMPARE(state.deviceRamMb(), ramMb);
        QCOMPARE(state.lowRamMode(), lowRam);
        // Holds for the error, the missing host and the timeout as well: the defaults remain and
        // nothing is logged.
        QVERIFY(messages().isEmpty()); // failures are silent
    }

    void lowRamLimitsAndRamLine()
    {
        StartupWorld w;
        // The reply has no "low" key, so the size alone decides: 2048 is within 2560 and switches
        // on low-RAM mode.
        w.host.answer("memInfo", QVariantMap{{"total", 2048}});
        QVERIFY(w.run(w.recordingHooks()));
        // Low-RAM mode means 30 images and 50331648 bytes, which is 48 MiB. Seeing these limits in
        // the step shows that the memory is determined before the cache is set up.
        QVERIFY(w.steps.contains(QStringLiteral("imageCache 30/50331648")));
        QVERIFY(messages().contains(QStringLiteral("🧠 RAM 2048 MB (low-RAM mode)")));
    }
};

// No GUI application is created; this works because the steps that would need a window are
// replaced by hooks.
QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
