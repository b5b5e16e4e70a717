#pragma once

#include "playlist_services.h"

#include <QDateTime>
#include <QObject>

#include <functional>

namespace qb {

class Endpoints;
class HttpAccess;
class Prefs;
class SavedPlaylist;
class ScheduleWindows;
class ServerClock;
class SlideshowOpener;
class Clock;
struct SlideshowProcessState;

// What the playlist services of every screen share; all process-wide, all outliving every screen.
struct PlaylistServiceParts {
    Clock& clock;
    ServerClock& serverClock;
    HttpAccess& http;
    const Endpoints& endpoints;
    Prefs& prefs;
    SavedPlaylist& savedPlaylist;
    ScheduleWindows& windows;
    SlideshowOpener& opener;
    SlideshowProcessState& process;
    // The header's "player" object as player settings; empty: not applied.
    std::function<void(const nlohmann::ordered_json& player)> applyPlayerSettings;
    // The real-time channel is connected and pushes changes; empty: never.
    std::function<bool()> realtimeLive;
};

// What each owner of a screen's playlist upkeep (refresh, schedule switch, status check) works
// with: the shared parts, the screen, and the schedule state the screen keeps. Each owner is a
// QObject so that its steps can tell after every wait whether it is still there (StaleGuard).
class UpkeepPart : public QObject {
public:
    UpkeepPart(const PlaylistServiceParts& parts, PlaylistControl& screen, QObject* parent);

protected:
    QDateTime appNow() const;
    // The screen is mounted and not being replaced: it may still be changed.
    bool active() const { return m_screen.mounted() && !m_screen.replacing(); }
    const ScheduleState& state() const { return m_screen.scheduleState(); }
    ScheduleState& state() { return m_screen.scheduleState(); }

    const PlaylistServiceParts& m_parts;
    PlaylistControl& m_screen;
};

} // namespace qb
