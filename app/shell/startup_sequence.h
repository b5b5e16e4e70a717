#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace qb {

class AppText;
class InputTracker;
class MethodChannel;
class PlatformInfo;
class PlayerSettings;
class Prefs;
class MemoryAndInput;
class Clock;

// The platform and subsystem pieces the start-up calls. Each subsystem fills its entry when it
// arrives; an empty entry is a step that has nothing to do yet on this build.
struct StartupHooks {
    std::function<bool()> acquireSingleInstance;             // Windows: false when another player runs
    std::function<QCoro::Task<QString>()> enableWakeLock;    // answers the error, empty when it worked
    // Windows: keeps system and display awake; true only when the native call ran and succeeded
    // (it logs its own failure).
    std::function<bool()> winKeepAwake;
    std::function<void()> winRegisterCrashRestart;
    std::function<void()> declareBackKeyHandling;
    std::function<void(const MemoryAndInput&)> applyImageCacheLimits;
    std::function<void()> initMediaEngine;                   // may throw
    std::function<void()> connectSocket;
    std::function<void(bool keepOnTopDefault)> startUi;
    std::function<void()> registerTizenBackGuard;
    std::function<void()> startClockSync;
    std::function<void()> startNightlyRestart;
    std::function<void()> startMediaCleanup;
    std::function<void()> startAppHeartbeat;
    std::function<void()> startScreenPower;
    // Calls its argument once, after the first screen has been drawn.
    std::function<void(std::function<void()>)> afterFirstFrame;
    // What the first picture does not need, done while the splash shows: it runs once the first
    // screen is on view (at the end of the start when there is no afterFirstFrame), never before.
    std::function<void()> whileSplashShows;
};

struct StartupServices {
    Clock& clock;
    Prefs& prefs;
    const PlatformInfo& platform;
    MemoryAndInput& shell;
    AppText& texts;
    PlayerSettings& settings;
    MethodChannel& androidHost;
    InputTracker& inputTracker;
};

// Brings the player up in its fixed order. run() answers false when the process must end at once
// (another player holds the single-instance lock), true once the UI runs and the services started.
class StartupSequence {
public:
    StartupSequence(StartupServices services, StartupHooks hooks);

    QCoro::Task<bool> run();

    // The value of "keep_on_top_enabled", written as true first when absent; true when the store
    // cannot be read.
    static bool readKeepOnTopDefault(Prefs& prefs);

private:
    QCoro::Task<> preventSleep();
    void initMediaEngine();
    void startBackgroundServices();

    StartupServices m_s;
    StartupHooks m_hooks;
};

} // namespace qb
