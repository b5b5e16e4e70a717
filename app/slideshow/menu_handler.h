#pragma once

#include <QString>

#include <functional>

namespace qb {

// What the slideshow screen hands to the operator menu when it opens.
struct MenuRequest {
    int routeId = 0;                                // the screen the menu opens above
    std::function<void(bool force)> onRefresh;      // refresh the playlist, restart it when nothing new came
    std::function<void(int degrees)> onOrientation; // a rotation chosen by the operator
    int apiAutorefresh = 0;                         // the header's "autorefresh" minutes
    std::function<void()> onAutoRefreshChanged;
    std::function<void()> onAutoStartChanged;
    QString pairingCode;
};

// The operator menu of a slideshow screen. One per screen; disposed with it.
class MenuHandler {
public:
    virtual ~MenuHandler() = default;
    virtual void showMenu(const MenuRequest& request) = 0;
    virtual void dispose() = 0;
};

} // namespace qb
