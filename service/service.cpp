/*
 * Builds the whole service in one ordered start: private data folder and database, admin key,
 * store, HTTP listener, real-time server, endpoints, and then the optional live stream and demo.
 * Each step uses what earlier ones made, and the first failure ends the start with false. The
 * parts share one store, one clock, one fault set and one router, all owned by Service. The ports
 * the sockets really got feed the URLs that are handed to the endpoints.
 */
#include "service.h"

#include "admin_api.h"
#include "admin_realtime.h"
#include "admin_key.h"
#include "database.h"
#include "demo_content.h"
#include "device_auth.h"
#include "http_server.h"
#include "live_streams.h"
#include "media_files.h"
#include "player_endpoints.h"
#include "realtime_server.h"
#include "realtime_tokens.h"
#include "report_endpoints.h"
#include "request_recorder.h"
#include "screenshots.h"
#include "store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qb::service {

namespace {

// A wildcard address can be listened on but is no address to connect to, so the URL names the
// loopback address instead. Other IPv6 addresses get brackets, which keep their colons apart from
// the one before the port.
QString hostForUrl(const QHostAddress& address) {
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4)
        return QStringLiteral("127.0.0.1");
    if (address == QHostAddress::AnyIPv6)
        return QStringLiteral("[::1]");
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return u'[' + address.toString() + u']';
    return address.toString();
}

} // namespace

// m_options is declared before m_clock and so is filled first; the clock reads its offset from the
// member because the parameter has been moved from by then.
Service::Service(ServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clockOffsetSeconds) {}

// Defined here because the header only forward-declares the classes behind the unique_ptr members,
// and deleting them needs the full types.
Service::~Service() = default;

QString Service::mediaDir() const {
    return m_options.dataDir + QStringLiteral("/media");
}

QString Service::databasePath() const {
    return m_options.dataDir + QStringLiteral("/service.db");
}

// Needs the data folder and m_store, so start calls it once both exist. It sets m_realtimeTokens,
// m_realtime, the port and the URL, which the player endpoints and the admin API are then given.
bool Service::startRealtime(QString* error) {
    QByteArray key = m_options.realtimeKey;
    if (key.isEmpty()) {
        const std::optional<QByteArray> stored =
            AdminKey::loadOrCreateFile(m_options.dataDir + QStringLiteral("/realtime.key"), error);
        if (!stored)
            return false;
        key = *stored;
    } else if (!AdminKey::isAcceptable(key)) {
        *error = QStringLiteral("the real-time signing key must be 16 to 512 printable characters without blanks");
        return false;
    }
    const RealtimeOptions& options = m_options.realtime;
    // Equal values are refused too: an interval of 30000 ms needs a time-out of 29999 ms or less.
    if (options.pongTimeoutMs >= options.pingIntervalMs) {
        *error = QStringLiteral("the pong time-out must be shorter than the ping interval");
        return false;
    }
    // Time comes from m_clock, so an offset set on the service also applies to these tokens.
    m_realtimeTokens = std::make_unique<RealtimeTokens>(key, options.tokenTtlSecs,
                                                        [this] { return m_clock.now().toSecsSinceEpoch(); });
    // The check asks the store at the moment of the call, so codes issued after the start are
    // known as well.
    m_realtime = std::make_unique<RealtimeServer>(options, *m_realtimeTokens,
                                                  [this](const QString& code) { return m_store->exists(code); });
    QString listenError;
    // The port that listen returns goes into the URL below, not the configured one; 0 means
    // failure.
    m_realtimePort = m_realtime->listen(m_options.address, options.port, &listenError);
    if (m_realtimePort == 0) {
        *error = QStringLiteral("cannot listen for real-time connections on %1:%2: %3")
                     .arg(m_options.address.toString())
                     .arg(options.port)
                     .arg(listenError);
        return false;
    }
    // A configured public URL is used exactly as given.
    m_realtimeUrl = !options.publicUrl.isEmpty()
                        ? options.publicUrl
                        : QStringLiteral("ws://%1:%2%3")
                              .arg(hostForUrl(m_options.address))
                              .arg(m_realtimePort)
                              .arg(QLatin1String(RealtimeServer::kPath));
    return true;
}

// Meant to run once, before the accessors that dereference store(), realtime() or
// realtimeTokens(), since those members are null until their step is reached.
bool Service::start(QString* error) {
    if (m_options.dataDir.isEmpty() || !QDir().mkpath(m_options.dataDir) || !QDir().mkpath(mediaDir())) {
        *error = QStringLiteral("cannot use data folder \"%1\"").arg(m_options.dataDir);
        return false;
    }
    // The folder holds the admin key, the token hashes and what the screens sent: the owner's
    // business only, on every start (not only when the folder is new).
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The execute bit lets the owner enter the folder; without it the files inside could not be
    // opened.
    if (!QFile::setPermissions(m_options.dataDir, ownerOnly | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot make data folder \"%1\" private").arg(m_options.dataDir);
        return false;
    }
    // So is the database: created private (SQLite gives its journals the same permissions), and an
    // existing file is made private before it is opened.
    {
        QFile db(databasePath());
        // NewOnly makes the open fail if the file has appeared since exists() was asked; made is
        // then false and the permissions are set on the file that is there. The empty file left
        // here is a valid new database to SQLite.
        const bool made = !db.exists() && db.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly);
        db.close();
        if (!made && !QFile::setPermissions(databasePath(), ownerOnly)) {
            *error = QStringLiteral("cannot make database \"%1\" private").arg(databasePath());
            return false;
        }
    }

    if (m_options.adminKey.isEmpty()) {
        const std::optional<QByteArray> key = AdminKey::loadOrCreate(m_options.dataDir, error);
        if (!key)
            return false;
        // Written back into the options, so that adminKey() and the AdminApi built below use the
        // same key whether it was configured or loaded.
        m_options.adminKey = *key;
    } else if (!AdminKey::isAcceptable(m_options.adminKey)) {
        *error = QStringLiteral("the admin key must be 16 to 512 printable characters without blanks");
        return false;
    }

    m_database = std::make_unique<Database>(databasePath());
    // The migrations create the tables, so they have to succeed before a Store runs its queries.
    if (!m_database->open(Store::migrations(), error))
        return false;
    m_store = std::make_unique<Store>(*m_database, m_clock);
    m_recorder = std::make_unique<RequestRecorder>(*m_store);

    // The address goes into playlists and token replies, so it is known before the first request:
    // listen first, then build the parts that need it.
    m_http = std::make_unique<HttpServer>(m_clock, m_faults, m_router);
    m_http->setLogRequests(m_options.logRequests);
    // Set before the server starts, so that the recorder is in place for the first request.
    m_http->setObserver([this](const HttpRequest& request, const std::optional<FaultMode>& fault) {
        m_recorder->observe(request, fault);
    });
    QString listenError;
    m_port = m_http->start(m_options.address, m_options.port, m_options.limits, &listenError);
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_options.address.toString())
                     .arg(m_options.port)
                     .arg(listenError);
        return false;
    }
    m_baseUrl = m_options.publicBaseUrl.isEmpty()
                    ? QStringLiteral("http://%1:%2").arg(hostForUrl(m_options.address)).arg(m_port)
                    : m_options.publicBaseUrl;
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);

    // Placed between the store, which it looks codes up in, and the player endpoints, which take
    // its tokens and URL.
    if (!startRealtime(error))
        return false;

    m_access = std::make_unique<DeviceAccess>(*m_store, m_clock);
    m_playerEndpoints = std::make_unique<PlayerEndpoints>(*m_store, *m_access, m_clock, m_baseUrl);
    m_playerEndpoints->setRealtime(m_realtimeTokens.get(), m_realtimeUrl);
    m_playerEndpoints->setRealtimePush(true);
    // Built after m_access, which decides who may post, and before m_adminRealtime, which is given
    // a reference to it.
    m_screenshots = std::make_unique<Screenshots>(m_options.dataDir + QStringLiteral("/screenshots"), *m_access);
    m_reportEndpoints = std::make_unique<ReportEndpoints>(*m_store, *m_access);
    m_media = std::make_unique<MediaFiles>(mediaDir());
    m_admin = std::make_unique<AdminApi>(*m_store, m_faults, m_clock, m_options.adminKey);
    m_adminRealtime = std::make_unique<AdminRealtime>(*m_store, m_clock, *m_realtime, *m_screenshots);
    m_admin->setRealtime(m_adminRealtime.get());
    // For the same method and path, or for overlapping prefixes, the router picks the route added
    // first, so the order of these calls can matter.
    m_screenshots->registerRoutes(m_router);
    m_playerEndpoints->registerRoutes(m_router);
    m_reportEndpoints->registerRoutes(m_router);
    m_media->registerRoutes(m_router);
    m_admin->registerRoutes(m_router);

    if (m_options.liveStream) {
        const LiveStreamOptions& live = m_options.live;
        // The folder name carries the settings, so segments made with other settings are not mixed
        // in. 1280x720 at 25 fps, 2000000 bps, 4000 ms and 15 files gives
        // "1280x720-25fps-2000000bps-4000ms-15".
        const QString segments = m_options.dataDir + QStringLiteral("/live/%1x%2-%3fps-%4bps-%5ms-%6")
                                                         .arg(live.size.width())
                                                         .arg(live.size.height())
                                                         .arg(live.fps)
                                                         .arg(live.bitrate)
                                                         .arg(live.timeline.segmentMs)
                                                         .arg(live.timeline.loopFiles);
        m_live = std::make_unique<LiveStreams>(segments, live, [this] { return m_clock.now().toMSecsSinceEpoch(); });
        if (!QDir().mkpath(m_options.dataDir + QStringLiteral("/live")) || !m_live->prepare(error))
            return false;
        // The routes are added only once prepare has succeeded.
        m_live->registerRoutes(m_router);
        qInfo().noquote() << QStringLiteral("📡 Live stream at %1%2 (master %1%3, relay %1%4)")
                                 .arg(m_baseUrl, m_live->mediaPlaylistPath(), m_live->masterPlaylistPath(),
                                      m_live->relayMasterPath());
    }

    // Comes last because the demo needs the store, the base URL and, when it is served, the paths
    // of the live stream.
    if (m_options.demo) {
        m_demo = std::make_unique<DemoContent>(*m_store, mediaDir(), m_baseUrl);
        m_demo->setPairDelayMs(m_options.demoPairDelayMs);
        m_demo->setVideos(m_options.demoVideos);
        if (m_live)
            m_demo->setLiveStream(m_live->mediaPlaylistPath(), m_live->relayMasterPath());
        if (!m_demo->prepare(error))
            return false;
        // Set after prepare, so the demo is ready before it hears of a code. m_http is destroyed
        // before m_demo, so the listener is gone before the object the hook uses.
        m_playerEndpoints->setCodeIssuedHook([this](const QString& code) { m_demo->codeIssued(code); });
    }
    return true;
}

} // namespace qb::service
