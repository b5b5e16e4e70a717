#pragma once

#include "core/clock.h"
#include "home_route_hooks.h"

#include <QObject>

namespace qb {

class Navigator;
class Prefs;

// Leads the screens of the player: the home route with its splash screen, which hands over to
// the pairing screen. Later screens (slideshow, standby) are opened from the screens themselves.
class ScreenFlow : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kSplashTime = std::chrono::milliseconds(400);

    ScreenFlow(Clock& clock, Navigator& navigator, Prefs& prefs, bool keepOnTopDefault,
               QObject* parent = nullptr);

    HomeRouteHooks& hooks() { return m_hooks; }
    bool keepOnTopDefault() const { return m_keepOnTopDefault; }

    // Builds the home route: the splash screen as the only route, and the home tasks queued to
    // run once the current step of the event loop has finished.
    void startHome();

    // Called by the splash screen once it is on screen.
    Q_INVOKABLE void splashShown(int routeId);

private:
    void runHomeTasks();
    QCoro::Task<> resumeKeepOnTop();

    Clock& m_clock;
    Navigator& m_navigator;
    Prefs& m_prefs;
    bool m_keepOnTopDefault;
    HomeRouteHooks m_hooks;
    ClockTimer m_splashTimer;
    int m_splashRoute = 0;
};

} // namespace qb
