#pragma once

#include "playlist/slideshow_route.h"
#include "slideshow/upkeep/playlist_services.h"
#include "slideshow_services.h"

#include <QDateTime>
#include <QObject>

#include <memory>

namespace qb {

class AdLimits;
class ImageSlides;
class MediaLookup;
class MenuHandler;
class PlayCounting;
class PlayerSlides;
class ScreenLifecycle;
class ScreenScope;
class SlidePlaylist;
class SlideSequencer;
class SlideStage;
class SlideshowWatchdog;
class TransitionController;

// One slideshow screen: it builds its parts, hands each only the parts it works with, and ends
// them in order. The parts:
// - ScreenScope: mounted / replacing, the guards of asynchronous steps, the view's frames;
// - SlidePlaylist: the list being played;
// - SlideSequencer: the cursor, the slide timer, the schedule mode, the progress mark;
// - ImageSlides and PlayerSlides: the handlers of the slide kinds;
// - SlideStage: what is on screen (the view's controller reads its snapshot);
// - SlideshowWatchdog, ScreenLifecycle: the watchdog, and start, stand-by and disposal;
// - MediaLookup, MenuHandler, PlayCounting, PlaylistServices: the per-screen parts made by the
//   composition root.
// The session also is the PlaylistControl the playlist services act through.
class SlideshowSession : public QObject, public PlaylistControl {
    Q_OBJECT

public:
    SlideshowSession(const SlideshowServices& services, SlideshowRoute route, int routeId, QObject* parent = nullptr);
    // Disposes the screen first.
    ~SlideshowSession() override;

    // The start steps of the screen; once.
    void start();
    // The disposal steps; once. Also done by the destructor.
    void dispose();

    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }

    ScreenScope& scope() { return *m_scope; }
    TransitionController& transitionController() { return *m_transition; }
    SlidePlaylist& playlist() { return *m_playlist; }
    SlideStage& stage() { return *m_stage; }
    SlideSequencer& sequencer() { return *m_sequencer; }
    SlideshowWatchdog& watchdog() { return *m_watchdog; }
    ScreenLifecycle& screen() { return *m_screen; }
    PlayCounting& counting() { return *m_counting; }
    AdLimits& ads() { return *m_ads; }
    const SlideshowServices& services() const { return m_services; }

    // PlaylistControl
    const SlideshowRoute& route() const override { return m_route; }
    int routeId() const override;
    bool mounted() const override;
    bool replacing() const override;
    const std::vector<Json>& slides() const override;
    const Json& header() const override;
    QString currentSignature() const override;
    void replacePlaylist(std::vector<Json> slides, Json header) override;
    void updatePlaylistInPlace(std::vector<Json> slides, Json header,
                               std::optional<QString> signature = std::nullopt) override;
    void restartSlideshow() override;
    void haltSlides() override;
    void startSlideshow() override;
    void clearDecodedPictures() override;
    MediaLookup& media() override { return *m_media; }
    ScheduleState& scheduleState() override;
    CounterSettings& counterSettings() override { return m_counterSettings; }
    void enableSlideTracking(const Json& header) override;
    ScheduleEventRecorder& scheduleEvents() override;
    void setLastEndTime(const QDateTime& at) override;
    void setExpired(bool expired, const QString& message) override;
    int orientationDegrees() const override;
    bool manualOrientation() const override;
    void applyOrientation(int degrees) override;
    bool beginReplace() override;

private:
    void publishPlaylistFacts();

    // Declared first, destroyed last: the parts below may still read them while they go.
    bool m_disposed = false;
    bool m_started = false;
    const SlideshowServices m_services;
    // Its playlist moves to m_playlist when the screen is made (a copy of a long list takes a while).
    SlideshowRoute m_route;
    CounterSettings m_counterSettings;
    std::unique_ptr<ScreenScope> m_scope;
    std::unique_ptr<TransitionController> m_transition;
    std::unique_ptr<SlidePlaylist> m_playlist;
    std::unique_ptr<SlideStage> m_stage;
    std::unique_ptr<AdLimits> m_ads;
    std::unique_ptr<PlayCounting> m_counting;
    std::unique_ptr<MediaLookup> m_media;
    std::unique_ptr<MenuHandler> m_menu;
    std::unique_ptr<PlaylistServices> m_playlistServices;
    std::unique_ptr<PlayerSlides> m_players;
    std::unique_ptr<ImageSlides> m_images;
    std::unique_ptr<SlideSequencer> m_sequencer;
    std::unique_ptr<SlideshowWatchdog> m_watchdog;
    std::unique_ptr<ScreenLifecycle> m_screen;
};

} // namespace qb
