#pragma once

#include <QCoroTask>

#include <functional>

namespace qb {

class SlideshowSession;

// The places where a slideshow screen calls into services of other parts of the player (playlist
// refresh, schedules, status check, play counting, real-time channel, menu configuration, updates,
// health and location reports). Each may be left empty: the screen then skips that step.
struct SlideshowHooks {
    using Step = std::function<void(SlideshowSession&)>;

    // Start of the screen, in the order the screen calls them.
    Step startPairedServices;   // location and health reports for the pairing code
    Step startUpdaterAndSetup;  // self-update, device set-up question, texts of the code
    Step loadCounterQueue;      // the play-count queue; its size becomes the pending play count
    Step startStatusCheck;
    Step forceFullScreen;       // 2 s after the first frame
    Step startApiRefreshTimer;
    Step fetchLatestSlides;     // 1 s after start, and when the network comes back
    std::function<QCoro::Task<>(SlideshowSession&)> fetchAndHandleSchedule;
    Step attachSocketHandler;   // the real-time channel of the code, with this screen's messages
    Step loadMenuConfig;

    // Disposal: the real-time channel's messages stop coming to this screen.
    Step detachSocketHandler;
    // Stops the timers that the other parts keep on this screen (status, schedules, polls,
    // counter flush); called when the screen is replaced, halted for stand-by or disposed.
    Step stopOtherTimers;

    // Playlist refresh, optionally restarting the list when nothing new came.
    std::function<void(SlideshowSession&, bool force)> refreshFromServerAndRestart;
    // Uploads the queued play counts.
    std::function<void(SlideshowSession&, bool force)> postOfflineCounterData;
    // A slide's time ended during a schedule: the schedule-start event goes out if still pending.
    Step sendPendingScheduleStart;
    // Fallback check when a schedule's end time has passed.
    Step checkStatusAfterSchedule;
};

} // namespace qb
