#pragma once

#include "slideshow_hooks.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

class AppRestarter;
class BadMediaRecord;
class Clock;
class Connectivity;
class HttpAccess;
class MediaLookup;
class MenuHandler;
class Navigator;
class PlayerSlides;
class ScreenPower;
class ServerClock;
class ShellState;
class SlideImageLoader;
class SlideshowSession;

// Process-wide values of the slideshow screens: written by them for other parts of the player, or
// set by remote commands and the menu for every screen that starts later.
struct SlideshowProcessState {
    QString activePairingCode;          // the code of the slideshow screen that started last
    QString lastRefreshSliderMediaTime; // "yyyy-MM-dd HH:mm:ss" of the last refresh or restart
    int socketAutoRefreshMinutes = 0;   // remote "autorefresh" period; 0 = off
    std::optional<int> orientationOverride; // rotation fixed by a remote command or the menu
};

// What a slideshow screen works with; all process-wide, all outliving every screen. The factories
// make the per-screen parts; when one is empty the screen uses its built-in default (media from the
// network, the logging menu, black video and live slides).
struct SlideshowServices {
    Clock& clock;
    ServerClock& serverClock;
    HttpAccess& http;
    Connectivity& connectivity;
    ShellState& shell;
    ScreenPower& screenPower;
    Navigator& navigator;
    BadMediaRecord& badMedia;
    SlideImageLoader& images;
    AppRestarter& restarter;
    SlideshowProcessState& process;

    std::function<std::unique_ptr<MediaLookup>(const std::vector<nlohmann::ordered_json>& slides)> makeMediaLookup;
    std::function<std::unique_ptr<MenuHandler>()> makeMenuHandler;
    std::function<std::unique_ptr<PlayerSlides>(SlideshowSession&)> makePlayers;
    SlideshowHooks hooks;
};

} // namespace qb
