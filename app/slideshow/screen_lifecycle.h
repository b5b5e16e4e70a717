#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QStringList>
#include <Qt>

#include <optional>

namespace qb {

class MediaLookup;
class MenuHandler;
class PlayCounting;
class PlayerSlides;
class PlaylistServices;
class ScreenScope;
class SlidePlaylist;
class SlideSequencer;
class SlideStage;
class SlideshowWatchdog;
class TransitionController;
struct SlideshowRoute;
struct SlideshowServices;

// The slideshow screen around its sequencer: the start steps in their order, the disposal, the
// keys and taps that open the menu, the rotation, the connectivity listener, the application
// lifecycle, and the display-off path that halts everything and hands over to the stand-by screen.
// It acts on the other parts only through their own interfaces.
class ScreenLifecycle {
public:
    static constexpr Duration kFullScreenDelay = std::chrono::seconds(2);
    static constexpr Duration kFirstFetchDelay = std::chrono::seconds(1);
    static constexpr Duration kImmediateCheckDelay = std::chrono::milliseconds(1);
    static constexpr Duration kScheduleCheckLimit = std::chrono::seconds(2);
    static constexpr Duration kSecondScheduleCheck = std::chrono::seconds(3);

    struct Parts {
        const SlideshowServices& services;
        const SlideshowRoute& route;
        ScreenScope& scope;
        SlidePlaylist& playlist;
        SlideSequencer& sequencer;
        SlideStage& stage;
        PlayerSlides& players;
        SlideshowWatchdog& watchdog;
        MediaLookup& media;
        MenuHandler& menu;
        TransitionController& transition;
        PlayCounting& counting;
        PlaylistServices& playlistServices;
    };

    explicit ScreenLifecycle(Parts parts);
    ~ScreenLifecycle();

    void start();
    void dispose();

    // A key press (not a repeat): true when it opened the menu.
    bool handleKey(int key, bool autoRepeat);
    void showMenu();
    void applyOrientation(int degrees);
    bool manualOrientation() const { return m_manualOrientation; }

    // Display power changed (and once after the first frame).
    void onScreenPower();
    // Starts the replacement of this screen; false when one is already under way or the screen
    // is gone.
    bool beginReplace();
    void haltForStandby();

    void onAppLifecycle(Qt::ApplicationState state);
    void listenForInternetChanges();
    bool wentOffline() const { return m_wentOffline; }

private:
    void stopListeningForInternetChanges();
    void stopTimers();
    void stopOtherTimers();
    void startRemoteAutoRefresh(int minutes);
    QCoro::Task<> onConnectivityChanged();
    QCoro::Task<> noteOfflineAtStart();
    QCoro::Task<> immediateScheduleCheck();
    QCoro::Task<> laterScheduleCheck();

    Parts m_parts;
    ClockTimer m_remoteAutoRefreshTimer;
    ClockTimer m_fullScreenTimer;
    ClockTimer m_firstFetchTimer;
    ClockTimer m_immediateCheckTimer;
    ClockTimer m_scheduleCheckTimer;
    QMetaObject::Connection m_powerConnection;
    QMetaObject::Connection m_lifecycleConnection;
    QMetaObject::Connection m_connectivityConnection;
    std::optional<QStringList> m_lastConnection;
    bool m_manualOrientation = false;
    bool m_wentOffline = false;
    bool m_disposed = false;
};

} // namespace qb
