// The composition root: every process-wide service is created here, once, and handed to whoever
// needs it.

#include "quillbeam_main.h"

#include "app_shell.h"
#include "startup_warmup.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_text.h"
#include "core/deployment_settings.h"
#include "core/own_folders.h"
#include "core/memory_trim.h"
#include "core/method_channel.h"
#include "core/platform_info.h"
#include "core/player_settings.h"
#include "core/print.h"
#include "core/print_hook.h"
#include "core/renderer_choice.h"
#include "core/settings_prefs.h"
#include "core/system_clock.h"
#include "counting/counter_batches.h"
#include "counting/counter_queue.h"
#include "counting/counter_upload.h"
#include "counting/play_records.h"
#include "counting/play_tracker.h"
#include "keepalive/android_host.h"
#include "monitoring/screen_power.h"
#include "net/connectivity.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/log_upload.h"
#include "net/media_http_client.h"
#include "net/qt_http_transport.h"
#include "net/secret_store.h"
#include "net/server_clock.h"
#include "net/tv_auth.h"
#include "pairing/pairing_flow.h"
#include "pairing/system_diagnosis_probes.h"
#include "pictures/slide_image_loader.h"
#include "pictures/threaded_image_decoder.h"
#include "playlist/saved_playlist.h"
#include "realtime/qt_realtime_socket.h"
#include "realtime/random_source.h"
#include "realtime/realtime_handler.h"
#include "realtime/socket_handler.h"
#include "schedule/schedule_windows.h"
#include "shell/input_tracker.h"
#include "shell/navigator.h"
#include "shell/pointer_visibility.h"
#include "shell/screen_flow.h"
#include "shell/memory_and_input.h"
#include "shell/startup_sequence.h"
#include "shell/tizen_back_guard.h"
#include "shell/wake_lock.h"
#include "media/download_queue.h"
#include "media/media_cache.h"
#include "media/media_counters.h"
#include "slideshow/bad_media_record.h"
#include "slideshow/media_file_remover.h"
#include "slideshow/screen_play_counting.h"
#include "slideshow/upkeep/screen_playlist_services.h"
#include "slideshow/defaults/logging_app_restarter.h"
#include "slideshow/slide_playlist.h"
#include "slideshow/slideshow_services.h"
#include "slideshow/players/video_slides.h"
#include "video/media_players.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>

#include <clocale>
#include <memory>
#include <vector>

namespace qb {

namespace {

// Failed media lose their cached file through the media cache.
class CachedFileRemover final : public MediaFileRemover {
public:
    explicit CachedFileRemover(MediaCache& cache) : m_cache(cache) {}
    void removeCachedFile(const QString& url) override { m_cache.remove(url); }

private:
    MediaCache& m_cache;
};

// With QUILLBEAM_HOME set, the caches and runtime files of Qt and the libraries below it go there
// too, so the player writes nothing outside that folder.
void confineToHome(const AppPaths& paths)
{
#ifndef Q_OS_WIN
    if (paths.home.isEmpty())
        return;
    const auto use = [&](const char* name, const QString& dir, bool onlyWhenUnset) {
        if (onlyWhenUnset && qEnvironmentVariableIsSet(name))
            return;
        QDir().mkpath(dir);
        qputenv(name, QFile::encodeName(dir));
    };
    use("XDG_CACHE_HOME", paths.home + QStringLiteral("/xdg/cache"), false);
    use("XDG_CONFIG_HOME", paths.home + QStringLiteral("/xdg/config"), false);
    use("XDG_DATA_HOME", paths.home + QStringLiteral("/xdg/data"), false);
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = paths.home + QStringLiteral("/xdg/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
#else
    Q_UNUSED(paths);
#endif
}

std::unique_ptr<Prefs> openPrefs(const AppPaths& paths)
{
    if (paths.prefsFile.isEmpty())
        return SettingsPrefs::nativeStore(paths.prefsValuesDir);
    QDir().mkpath(QFileInfo(paths.prefsFile).absolutePath());
    return std::make_unique<SettingsPrefs>(paths.prefsFile);
}

// Settings and paths, before the application exists: the heap, the name Qt gives the folders, the
// folders themselves, and how OpenGL contexts are shared.
AppPaths prepareProcess()
{
    limitHeapArenas();
    applyAppIdentity(); // before any path: Qt names folders after it
    const AppPaths paths = AppPaths::fromEnvironment();
    confineToHome(paths);

    // Videos drawn with OpenGL render in contexts of their own whose textures Qt Quick draws: its
    // contexts must be in one share group, which is set up with the application (and starts
    // OpenGL), so only where OpenGL may be chosen.
    if (RendererChoice::mayChooseGpuHere())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return paths;
}

// How Qt Quick draws, settled before the first window: its software backend unless OpenGL runs on a
// real graphics processor.
void chooseRenderer()
{
    const RendererChoice renderer = RendererChoice::atStartup();
    QQuickWindow::setGraphicsApi(renderer.isSoftware() ? QSGRendererInterface::Software
                                                       : QSGRendererInterface::OpenGL);
    appPrint(renderer.logLine());
}

// Once at start: a picture format without its reader (an image plug-in not installed) is said
// here, not only by each picture of that format that fails.
void logMissingPictureFormats()
{
    if (const QList<QByteArray> missing = ThreadedImageDecoder::missingFormats(); !missing.isEmpty()) {
        appPrint(QStringLiteral("⚠️ No reader for the picture format(s) %1: such pictures will not show "
                                "(Qt's image format plug-ins are not installed)")
                     .arg(QString::fromLatin1(missing.join(", "))));
    }
}

// The first display in physical pixels decides the width pictures are decoded at.
std::optional<QSizeF> primaryScreenPixels()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return QSizeF(screen->size()) * screen->devicePixelRatio();
}

// The engine and what lives with its window. The root page's imports (the controls and their
// style, loaded as plugins) are read on the QML loader thread from the start, while the UI thread
// builds the services; the engine ends before the services it shows (end()).
struct UserInterface {
    UserInterface()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        engineHolder = std::make_unique<QQmlApplicationEngine>();
        mainPageAhead = std::make_unique<QQmlComponent>(engineHolder.get(), mainPage, QQmlComponent::Asynchronous);
    }
    QQmlApplicationEngine& engine() { return *engineHolder; }
    // The window's own parts first, then the pages and the engine.
    void end()
    {
        backGuard.reset();
        flow.reset();
        nextPages.clear();
        mainPageAhead.reset();
        engineHolder.reset();
    }

    const QUrl mainPage{QStringLiteral("qrc:/Quillbeam/Main.qml")};
    std::unique_ptr<QQmlApplicationEngine> engineHolder;
    std::unique_ptr<QQmlComponent> mainPageAhead;
    std::vector<std::unique_ptr<QQmlComponent>> nextPages; // compiled ahead, kept for the engine's cache
    std::unique_ptr<ScreenFlow> flow;
    std::unique_ptr<TizenBackGuard> backGuard;
};

// The services: every process-wide one, built once in this order and ended in the reverse.
struct PlayerServices {
    PlayerServices(Clock& clock, AppLog& log, const AppPaths& paths)
        : clock(clock), log(log), paths(paths),
          deployment(DeploymentSettings::fromEnvironment(
              DeploymentSettings::candidatePaths(platform.resolvedExecutable(), paths.configDir))),
          prefs(openPrefs(paths)),
          secrets(makePlatformSecretStore(paths.supportDir + QStringLiteral("/secrets")))
    {
        badMedia.setFileRemover(&cachedFileRemover);
        logMissingPictureFormats();
        wireSlideshow();
        // The screens' controllers are made above the screens; the pairing screen opens the
        // slideshow through it.
        appShell.setSlideshowServices(&slideshow);
        playlistParts = std::make_unique<PlaylistServiceParts>(PlaylistServiceParts{
            clock, serverClock, http, endpoints, *prefs, savedPlaylist, scheduleWindows, appShell, slideshowProcess,
            [this](const nlohmann::ordered_json& player) { settings.apply(player); },
            [this] { return realtimeCarriesCommands(); }});
        appShell.setPairingServices(&pairing);
    }

    StartupServices startupServices()
    {
        return StartupServices{clock, *prefs, platform, shell, texts, settings, androidHost, inputTracker};
    }

    Clock& clock;
    AppLog& log;
    const AppPaths& paths;
    const PlatformInfo platform;
    const DeploymentSettings deployment;
    const std::unique_ptr<Prefs> prefs;

    // Server access.
    QtHttpTransport transport;
    // The network facts' backend is loaded while the splash shows, or by the first question.
    DeferredConnectivity connectivity{[] { return std::make_unique<QtConnectivity>(); }};
    HttpAccess http{clock, transport, deployment, connectivity};
    const Endpoints endpoints{deployment};
    ServerClock serverClock{clock, *prefs, http, deployment};
    const std::unique_ptr<SecretStore> secrets;
    TvAuth tvAuth{http, *secrets, *prefs, endpoints};
    LogUpload logUpload{log, http, endpoints, platform, clock};

    AppText texts{*prefs, deployment.siteName};
    PlayerSettings settings{*prefs};
    MemoryAndInput shell{clock};
    InputTracker inputTracker{shell};
    Navigator navigator;
    PointerVisibility pointerVisibility{clock, navigator}; // no pointer over the picture

    ScreenPower screenPower{platform};
    // The real-time channel: commands from the dashboard, and whether polling may slow down.
    SystemRandom realtimeRandom;
    RealtimeHandler realtime{RealtimeHandler::Parts{clock, serverClock, http, endpoints, tvAuth, connectivity, realtimeRandom,
                                                    [] { return std::make_unique<QtRealtimeSocket>(); }}};
    SocketHandler socketHandler{tvAuth, &realtime};
    // Polling slows down for the channel only while its commands reach a screen: a plan or playlist
    // changed on the dashboard then arrives as a "refresh". Connected with nobody to act on its
    // commands, the channel would only make changes late.
    bool realtimeCarriesCommands() const { return realtime.live() && socketHandler.hasCommandHandler(); }
    // On Android the host program answers this channel; elsewhere there is no host.
    UnavailableMethodChannel androidHost{QString::fromLatin1(kAndroidHostChannel), clock};

    // Media cache: every medium played once plays again from disk.
    MediaCounters mediaCounters;
    MediaCache mediaCache{clock, *prefs, platform, transport, androidHost, paths.mediaDir(platform), paths.tempDir};
    CachedFileRemover cachedFileRemover{mediaCache};

    // Proof of play: the durable queue of play counts in the support folder and its one upload,
    // shared by every screen; each screen records its plays and schedule events through the tracker.
    CounterQueue counterQueue{paths.supportDir};
    QueueBatches<CounterQueue> counterBatches{counterQueue};
    CounterUpload counterUpload{clock, serverClock, http, counterBatches};
    NoLocationReports locationReports; // until the location service reports positions
    PlayRecordBuilder playRecords{platform, serverClock, locationReports};
    PlayTracker playTracker{http, counterUpload, playRecords};

    // Slideshow.
    BadMediaRecord badMedia{clock};
    ThreadedImageDecoder imageDecoder;
    // Pictures not yet cached come through a client of their own that follows redirects.
    MediaHttpClient mediaHttp{clock, transport, http};
    SlideImageLoader slideImages{mediaHttp, imageDecoder, shell, primaryScreenPixels};
    LoggingAppRestarter restarter;
    SlideshowProcessState slideshowProcess;
    SlideshowServices slideshow{clock, serverClock, http, connectivity, shell, screenPower, navigator,
                                badMedia, slideImages, restarter, slideshowProcess};
    // Videos: made while the splash shows (it asks the audio system for its outputs), or by the
    // first player.
    DeferredPlayers mediaPlayers{[this] { return std::make_unique<MediaPlayers>(clock); }};
    // Playlist refresh, scheduled playlists and the status check of each screen; the schedule plans
    // are kept once for the process.
    SavedPlaylist savedPlaylist{*prefs};
    ScheduleWindows scheduleWindows{clock, serverClock, http, endpoints, [this] { return realtimeCarriesCommands(); }};
    std::unique_ptr<PlaylistServiceParts> playlistParts;

    AppShell appShell{navigator, texts};

    // Pairing.
    SystemDiagnosisProbes diagnosisProbes{clock, transport};
    const PairingServices pairing{clock, *prefs, http, endpoints, deployment, texts, savedPlaylist,
                                  screenPower, socketHandler, navigator, diagnosisProbes, appShell};

private:
    // The factories of each slideshow screen's parts, and its hooks.
    void wireSlideshow()
    {
        slideshow.makeMediaLookup = [this](const SlidePlaylist& playlist) { return mediaLookupFor(playlist); };
        slideshow.makePlayers = [this](PlayerParts parts) { return playersFor(parts); };
        slideshow.makePlayCounting = [this](AdLimits& ads, PlaylistControl& screen) -> std::unique_ptr<PlayCounting> {
            return std::make_unique<ScreenPlayCounting>(
                ScreenPlayCounting::Parts{clock, counterUpload, playTracker, ads, screen});
        };
        slideshow.makePlaylistServices = [this](PlaylistControl& screen) -> std::unique_ptr<PlaylistServices> {
            if (!playlistParts)
                return nullptr;
            return std::make_unique<ScreenPlaylistServices>(*playlistParts, screen);
        };
        slideshow.hooks.loadTextsForCode = [this](const QString& code) { texts.ensureLoaded(code); };
        slideshow.hooks.attachSocketHandler = [this](const QString& code) { socketHandler.setPairingId(code); };
    }

    // Each slideshow screen has its own download queue over the shared cache.
    std::unique_ptr<MediaLookup> mediaLookupFor(const SlidePlaylist& playlist)
    {
        DownloadQueue::Screen screen;
        screen.slides = [&playlist]() -> const std::vector<DownloadQueue::Json>& { return playlist.slides(); };
        screen.isMounted = [] { return true; }; // the queue lives and dies with its screen
        screen.isMarkedFailed = [this](const QString& url) { return badMedia.isBad(url); };
        screen.isDeviceOffline = [this] { return http.isDeviceOffline(); };
        return std::make_unique<DownloadQueue>(clock, mediaCache, mediaCounters, std::move(screen), paths.supportDir);
    }

    // Videos: the general-purpose player on desktops, the platform player elsewhere.
    std::unique_ptr<PlayerSlides> playersFor(const PlayerParts& parts)
    {
        return std::make_unique<VideoSlides>(VideoSlides::Parts{
            parts.scope, parts.stage, parts.transition, badMedia, mediaPlayers,
            platform.isDesktop() ? PlayerKind::Mpv : PlayerKind::QtMultimedia, [this] { return shell.lowRamMode(); }, [] {
                const Qt::ApplicationState state = QGuiApplication::applicationState();
                return state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden;
            },
            parts.power, [this] {
                return LivePlatform{platform.isTizenOs(), platform.isDesktop(), shell.lowRamMode()};
            },
            [this] { return http.isDeviceOffline(); }});
    }
};

// A signage player fills its screen; QUILLBEAM_WINDOWED=1 keeps a window for development.
void showWindow(QQuickWindow& window)
{
    if (qEnvironmentVariableIntValue("QUILLBEAM_WINDOWED") == 1) {
        window.show();
        return;
    }
    // Without a window manager (a bare X server) the full-screen request is not acted on, so the
    // window also takes the whole screen itself.
    if (QScreen* screen = window.screen())
        window.setGeometry(screen->geometry());
    window.showFullScreen();
}

QQuickWindow* firstWindow(QQmlApplicationEngine& engine)
{
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

// The screen flow, the root page and its window, then the first screen.
void startUserInterface(QGuiApplication& app, PlayerServices& s, UserInterface& ui, bool keepOnTopDefault)
{
    ui.flow = std::make_unique<ScreenFlow>(s.clock, s.navigator, *s.prefs, keepOnTopDefault);
    s.appShell.setFlow(ui.flow.get());
    QQmlApplicationEngine& engine = ui.engine();
    engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&s.appShell)}});
    engine.load(ui.mainPage); // waits for the loader thread when it has not finished yet
    if (engine.rootObjects().isEmpty()) {
        appPrint(QStringLiteral("⚠️ The user interface could not be loaded"));
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return;
    }
    if (QQuickWindow* window = firstWindow(engine)) {
        s.pointerVisibility.attach(window);
        showWindow(*window);
    }
    ui.flow->startHome();
}

// Runs `then` on the UI thread once the window's first frame is out.
void afterFirstFrame(QGuiApplication& app, QQmlApplicationEngine& engine, std::function<void()> then)
{
    QQuickWindow* window = firstWindow(engine);
    if (!window)
        return; // no user interface: the process is ending
    // Emitted on the thread that renders; the work runs on this one, after the frame is out.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [&app, then = std::move(then)] { QMetaObject::invokeMethod(&app, then, Qt::QueuedConnection); },
        Qt::SingleShotConnection);
}

// What the first picture does not need, while the splash shows.
void warmUpWhileSplashShows(PlayerServices& s, UserInterface& ui)
{
    // The first picture first: it decodes on the decoder's threads while the rest runs here.
    decodeFirstSavedPicture(s.savedPlaylist, storedFileIn(s.mediaCache), [&s](const SavedPicture& first) {
        appPrint(QStringLiteral("🖼️ Decoding the first picture while the splash shows: ") + first.url);
        s.slideImages.decodeEarly(first.url, first.file);
    });
    // The screens that follow the splash, compiled on the engine's loader thread now rather than
    // when the splash hands over.
    for (const char* page : {"PairingScreen", "SlideShowScreen"}) {
        ui.nextPages.push_back(std::make_unique<QQmlComponent>(
            &ui.engine(), QUrl(QStringLiteral("qrc:/Quillbeam/%1.qml").arg(QLatin1String(page))),
            QQmlComponent::Asynchronous));
    }
    s.connectivity.load();
    s.mediaPlayers.load();
}

void registerTizenBackGuard(PlayerServices& s, UserInterface& ui)
{
    ui.backGuard = std::make_unique<TizenBackGuard>(s.navigator);
    for (QObject* root : ui.engine().rootObjects()) {
        if (auto* window = qobject_cast<QQuickWindow*>(root))
            window->installEventFilter(ui.backGuard.get());
    }
}

// The steps of the start-up sequence, on the services and the user interface.
StartupHooks startupHooks(QGuiApplication& app, PlayerServices& s, UserInterface& ui)
{
    StartupHooks hooks;
    hooks.enableWakeLock = [&s] { return enableWakeLock(s.platform); };
    hooks.startClockSync = [&s] { s.serverClock.startClockSync(); };
    hooks.startScreenPower = [&s] { s.screenPower.start(); };
    hooks.connectSocket = [&s] { s.socketHandler.connect(); };
    hooks.applyImageCacheLimits = [](const MemoryAndInput& state) {
        QPixmapCache::setCacheLimit(static_cast<int>(state.imageCacheLimits().maxBytes / 1024));
    };
    hooks.startMediaCleanup = [&s] { s.mediaCache.startAutoCleanup(); };
    // The video engine parses numbers with the C locale.
    hooks.initMediaEngine = [] { std::setlocale(LC_NUMERIC, "C"); };
    hooks.startUi = [&app, &s, &ui](bool keepOnTopDefault) { startUserInterface(app, s, ui, keepOnTopDefault); };
    hooks.afterFirstFrame = [&app, &ui](std::function<void()> then) {
        afterFirstFrame(app, ui.engine(), std::move(then));
    };
    hooks.whileSplashShows = [&s, &ui] { warmUpWhileSplashShows(s, ui); };
    hooks.registerTizenBackGuard = [&s, &ui] { registerTizenBackGuard(s, ui); };
    return hooks;
}

} // namespace

int quillbeamMain(int argc, char* argv[])
{
    const AppPaths paths = prepareProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationVersion(QStringLiteral(QUILLBEAM_VERSION));

    SystemClock clock;
    AppLog log(clock);
    PrintHook printHook(log);
    for (const QString& line : prepareOwnFolders(paths, EarlierFolders::standard()))
        appPrint(line);
    chooseRenderer();

    UserInterface ui;
    PlayerServices services(clock, log, paths);
    // The shut-down: the start-up sequence first, then the window's parts and the engine, then
    // the services in the reverse of their order.
    const auto endUserInterface = qScopeGuard([&ui] { ui.end(); });
    StartupSequence startup(services.startupServices(), startupHooks(app, services, ui));
    startup.run().then([&app](bool keepRunning) {
        if (!keepRunning) // another player already runs here
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });

    return QGuiApplication::exec();
}

} // namespace qb
