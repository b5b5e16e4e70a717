/*
 * Builds the parts of one slideshow screen and passes calls on to them, so that the screen's owner
 * and the playlist services deal with a single object. The constructor wires the parts in order of
 * need, each getting references to parts made before it. start() and dispose() hand over to
 * ScreenLifecycle, and a change of the list is published to the stage. Calls through
 * PlaylistControl end in the part that owns the matter: the list, the sequencer, the stage, the
 * counting or the lifecycle. Little is kept here besides the route, the counter settings and two
 * flags.
 */
#include "slideshow_session.h"

#include "ad_limits.h"
#include "ad_limit_counting.h"
#include "slideshow/defaults/no_player_slides.h"
#include "image_slides.h"
#include "slideshow/defaults/logging_menu_handler.h"
#include "media/media_lookup.h"
#include "play_counting.h"
#include "playlist/playlist_records.h"
#include "pictures/slide_image_loader.h"
#include "network_media_lookup.h"
#include "screen_lifecycle.h"
#include "screen_scope.h"
#include "slide_playlist.h"
#include "slide_sequencer.h"
#include "slide_stage.h"
#include "slideshow_watchdog.h"
#include "transitions/transition_controller.h"

namespace qb {

namespace {

// Made by the factory when there is one, else the built-in default.
template <typename T, typename Factory, typename Default, typename... Args>
std::unique_ptr<T> makePart(const Factory& factory, Default makeDefault, Args&&... args)
{
    // An empty factory and one that returns null are treated alike. The default comes as a
    // callable, so it is not built when the factory delivers.
    std::unique_ptr<T> part = factory ? factory(std::forward<Args>(args)...) : nullptr;
    return part ? std::move(part) : makeDefault();
}

} // namespace

// Takes the counter's starting values from the playlist header. They are a copy: a later change
// goes through counterSettings(), as the playlist refresh does with counterUrl.
CounterSettings CounterSettings::fromHeader(const nlohmann::ordered_json& header)
{
    CounterSettings settings;
    settings.counterUrl = PlaylistRecords::counterUrl(header);
    settings.accountType = PlaylistRecords::accountType(header);
    settings.providerId = PlaylistRecords::providerId(header);
    settings.city = PlaylistRecords::city(header);
    settings.country = PlaylistRecords::country(header);
    settings.longitude = PlaylistRecords::longitude(header);
    settings.latitude = PlaylistRecords::latitude(header);
    return settings;
}

SlideshowSession::SlideshowSession(const SlideshowServices& services, SlideshowRoute route, int routeId,
                                   QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_route(std::move(route))
    , m_counterSettings(CounterSettings::fromHeader(m_route.playlist.header))
{
    Clock& clock = services.clock;
    m_scope = std::make_unique<ScreenScope>(clock, services.navigator, routeId);
    m_transition = std::make_unique<TransitionController>(clock);
    // The list moves to the screen's playlist; the route keeps the rest.
    m_playlist = std::make_unique<SlidePlaylist>(std::move(m_route.playlist));
    m_stage = std::make_unique<SlideStage>(clock, *m_transition);
    m_ads = std::make_unique<AdLimits>();

    AdLimits& ads = *m_ads;
    // The session hands itself over while it is still being built. A factory may keep the
    // PlaylistControl reference, but calls that need m_counting, m_sequencer or m_screen would
    // meet null pointers at this point. The same holds for the last two when the playlist services
    // are made below.
    m_counting = makePart<PlayCounting>(services.makePlayCounting,
                                        [&ads] { return std::make_unique<AdLimitCounting>(ads); }, ads,
                                        static_cast<PlaylistControl&>(*this));
    m_media = makePart<MediaLookup>(services.makeMediaLookup, [] { return std::make_unique<NetworkMediaLookup>(); },
                                    std::as_const(*m_playlist));
    m_menu = makePart<MenuHandler>(services.makeMenuHandler, [] { return std::make_unique<LoggingMenuHandler>(); });
    m_playlistServices = makePart<PlaylistServices>(services.makePlaylistServices,
                                                    [] { return std::make_unique<FixedPlaylist>(); },
                                                    static_cast<PlaylistControl&>(*this));
    SlideStage& stage = *m_stage;
    TransitionController& transition = *m_transition;
    m_players = makePart<PlayerSlides>(services.makePlayers,
                                       [&stage, &transition] { return std::make_unique<NoPlayerSlides>(stage, transition); },
                                       PlayerParts{*m_scope, stage, transition, services.screenPower});
    m_images = std::make_unique<ImageSlides>(
        ImageSlides::Parts{*m_scope, services.images, services.badMedia, stage, *m_players, transition});
    // Comes after the slide handlers, lookup, counting and playlist services because it takes
    // references to them; the watchdog and the lifecycle in turn need the sequencer.
    m_sequencer = std::make_unique<SlideSequencer>(SlideSequencer::Parts{
        *m_scope, services.serverClock, services.http, services.badMedia, services.process, *m_playlist, stage,
        *m_images, *m_players, *m_media, *m_counting, ads, *m_playlistServices});
    m_watchdog = std::make_unique<SlideshowWatchdog>(
        SlideshowWatchdog::Parts{*m_scope, services.navigator, services.shell, services.restarter, *m_sequencer});
    m_screen = std::make_unique<ScreenLifecycle>(ScreenLifecycle::Parts{
        m_services, m_route, *m_scope, *m_playlist, *m_sequencer, stage, *m_players, *m_watchdog, *m_media, *m_menu,
        transition, *m_counting, *m_playlistServices});

    connect(m_playlist.get(), &SlidePlaylist::changed, this, &SlideshowSession::publishPlaylistFacts);
    // The list was filled before the connection existed, so its first facts have to be published
    // by hand.
    publishPlaylistFacts();
}

SlideshowSession::~SlideshowSession()
{
    // Runs while all parts still exist; the members are destroyed after this body, in reverse
    // order of declaration. After an explicit dispose() this call does nothing.
    dispose();
}

void SlideshowSession::start()
{
    // A start that comes after disposal is ignored, so it cannot bring an ended screen back to
    // work.
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_screen->start();
}

void SlideshowSession::dispose()
{
    if (m_disposed)
        return;
    // Set before the steps below, so that a nested call made by one of them returns at once.
    m_disposed = true;
    // Pending steps of every slide change become stale at once.
    m_sequencer->retireCurrentChange();
    m_screen->dispose();
    m_scope->markDisposed();
}

bool SlideshowSession::mounted() const
{
    return m_scope->mounted();
}

bool SlideshowSession::replacing() const
{
    return m_scope->replacing();
}

int SlideshowSession::routeId() const
{
    return m_scope->routeId();
}

// Tells the stage whether there is a list and what its first slide is. An empty list gives (true,
// nullopt), without asking for slide 0.
void SlideshowSession::publishPlaylistFacts()
{
    m_stage->setPlaylistFacts(m_playlist->empty(), m_playlist->empty() ? std::nullopt : m_playlist->slideAt(0));
}

// ---- What the playlist services may do ----

const std::vector<PlaylistControl::Json>& SlideshowSession::slides() const
{
    return m_playlist->slides();
}

const PlaylistControl::Json& SlideshowSession::header() const
{
    return m_playlist->header();
}

QString SlideshowSession::currentSignature() const
{
    return m_playlist->signature();
}

// Changes the list and starts over with it, in contrast to updatePlaylistInPlace(), which leaves
// the sequencer alone.
void SlideshowSession::replacePlaylist(std::vector<Json> slides, Json header)
{
    m_playlist->setHeader(std::move(header));
    m_playlist->setSlides(std::move(slides));
    m_sequencer->restartSlideshow();
}

// The caller decides whether a restart follows: the playlist refresh calls restartSlideshow()
// itself after a real change and leaves it out when the signature is the same.
void SlideshowSession::updatePlaylistInPlace(std::vector<Json> slides, Json header, std::optional<QString> signature)
{
    m_playlist->setHeader(std::move(header));
    m_playlist->setSlides(std::move(slides), std::move(signature));
}

void SlideshowSession::restartSlideshow()
{
    m_sequencer->restartSlideshow();
}

// A reference to the sequencer's own state, not a copy: what the services change here, the
// sequencer sees.
ScheduleState& SlideshowSession::scheduleState()
{
    return m_sequencer->scheduleState();
}

void SlideshowSession::setExpired(bool expired, const QString& message)
{
    m_stage->setExpired(expired, message);
}

// Both steps are needed: stopping the timer alone would not hold back a slide change whose
// asynchronous steps are already under way.
void SlideshowSession::haltSlides()
{
    m_sequencer->retireCurrentChange();
    m_sequencer->stopSlideTimer();
}

void SlideshowSession::startSlideshow()
{
    m_sequencer->startSlideshow();
}

void SlideshowSession::clearDecodedPictures()
{
    m_services.images.clearCache();
}

void SlideshowSession::setLastEndTime(const QDateTime& at)
{
    m_counting->setLastEndTime(at);
}

void SlideshowSession::enableSlideTracking(const Json& header)
{
    m_counting->enableSlideTracking(header);
}

ScheduleEventRecorder& SlideshowSession::scheduleEvents()
{
    return m_counting->scheduleEvents();
}

// The orientation in effect, which can differ from route().orientationDegrees after
// applyOrientation().
int SlideshowSession::orientationDegrees() const
{
    return m_stage->snapshot().orientation;
}

bool SlideshowSession::manualOrientation() const
{
    return m_screen->manualOrientation();
}

void SlideshowSession::applyOrientation(int degrees)
{
    m_screen->applyOrientation(degrees);
}

// On false the caller must not open another screen; PlaylistRefresh::openReplacement() gives up in
// that case.
bool SlideshowSession::beginReplace()
{
    return m_screen->beginReplace();
}

} // namespace qb
