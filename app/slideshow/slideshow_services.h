#pragma once

#include "slideshow_hooks.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class AdLimits;
class AppRestarter;
class BadMediaRecord;
class Clock;
class Connectivity;
class HttpAccess;
class MediaLookup;
class MenuHandler;
class Navigator;
class PlayCounting;
class PlayerSlides;
class PlaylistControl;
class PlaylistServices;
class ScreenPower;
class ScreenScope;
class ServerClock;
class MemoryAndInput;
class SlideImageLoader;
class SlidePlaylist;
class SlideStage;
class TransitionController;

// Process-wide values of the slideshow screens: written by them for other parts of the player, or
// set by remote commands and the menu for every screen that starts later.
struct SlideshowProcessState {
    QString activePairingCode;          // the code of the slideshow screen that started last
    QString lastRefreshSliderMediaTime; // "yyyy-MM-dd HH:mm:ss" of the last refresh or restart
    int socketAutoRefreshMinutes = 0;   // remote "autorefresh" period; 0 = off
    std::optional<int> orientationOverride; // rotation fixed by a remote command or the menu
    QString statusLastCheck;            // " HH:mm:ss" of the last status check; "" before the first
    QString scheduleAvailability;       // "Available" after a check that found a window, else "Not Available"
};

// What the video and live-stream players of a screen work with.
struct PlayerParts {
    ScreenScope& scope;
    SlideStage& stage;
    TransitionController& transition;
    ScreenPower& power;
};

// What a slideshow screen works with; all process-wide, all outliving every screen. The factories
// make the per-screen parts; when one is empty the screen uses its built-in default (media from the
// network, the logging menu, black video and live slides, advertisement limits as the only
// counting, the opened playlist played as it is).
struct SlideshowServices {
    Clock& clock;
    ServerClock& serverClock;
    HttpAccess& http;
    Connectivity& connectivity;
    MemoryAndInput& shell;
    ScreenPower& screenPower;
    Navigator& navigator;
    BadMediaRecord& badMedia;
    SlideImageLoader& images;
    AppRestarter& restarter;
    SlideshowProcessState& process;

    std::function<std::unique_ptr<MediaLookup>(const SlidePlaylist& playlist)> makeMediaLookup;
    std::function<std::unique_ptr<MenuHandler>()> makeMenuHandler;
    std::function<std::unique_ptr<PlayerSlides>(PlayerParts parts)> makePlayers;
    // The screen's counting, given its advertisement limits and the screen (its header, list and
    // counter settings).
    std::function<std::unique_ptr<PlayCounting>(AdLimits& ads, PlaylistControl& screen)> makePlayCounting;
    std::function<std::unique_ptr<PlaylistServices>(PlaylistControl& screen)> makePlaylistServices;
    SlideshowHooks hooks;
};

} // namespace qb
