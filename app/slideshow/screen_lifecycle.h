#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QStringList>
#include <Qt>

#include <optional>

namespace qb {

class SlideshowSession;

// The slideshow screen around its sequencer: the start steps in their order, the disposal, the
// keys and taps that open the menu, the rotation, the connectivity listener, the application
// lifecycle, and the display-off path that halts everything and hands over to the stand-by screen.
class ScreenLifecycle {
public:
    static constexpr Duration kFullScreenDelay = std::chrono::seconds(2);
    static constexpr Duration kFirstFetchDelay = std::chrono::seconds(1);
    static constexpr Duration kImmediateCheckDelay = std::chrono::milliseconds(1);
    static constexpr Duration kScheduleCheckLimit = std::chrono::seconds(2);
    static constexpr Duration kSecondScheduleCheck = std::chrono::seconds(3);

    explicit ScreenLifecycle(SlideshowSession& session);
    ~ScreenLifecycle();

    void start();
    void dispose();

    // A key press (not a repeat): true when it opened the menu.
    bool handleKey(int key, bool autoRepeat);
    void showMenu();
    void applyOrientation(int degrees);

    // Display power changed (and once after the first frame).
    void onScreenPower();
    // Starts the replacement of this screen; false when one is already under way or the screen
    // is gone.
    bool beginReplace();
    void haltForStandby();

    void onAppLifecycle(Qt::ApplicationState state);
    void listenForInternetChanges();

private:
    void stopListeningForInternetChanges();
    void stopTimers();
    void startRemoteAutoRefresh(int minutes);
    QCoro::Task<> onConnectivityChanged();
    QCoro::Task<> noteOfflineAtStart();
    QCoro::Task<> immediateScheduleCheck();
    QCoro::Task<> laterScheduleCheck();

    SlideshowSession& m_session;
    ClockTimer m_remoteAutoRefreshTimer;
    ClockTimer m_fullScreenTimer;
    ClockTimer m_firstFetchTimer;
    ClockTimer m_immediateCheckTimer;
    ClockTimer m_scheduleCheckTimer;
    QMetaObject::Connection m_powerConnection;
    QMetaObject::Connection m_lifecycleConnection;
    QMetaObject::Connection m_connectivityConnection;
    std::optional<QStringList> m_lastConnection;
    bool m_disposed = false;
};

} // namespace qb
