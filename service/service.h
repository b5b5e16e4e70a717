#pragma once

#include "connection_guard.h"
#include "faults.h"
#include "live_streams.h"
#include "realtime_options.h"
#include "router.h"
#include "service_clock.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

namespace qb::service {

class AdminApi;
class AdminRealtime;
class Database;
class DemoContent;
class DeviceAccess;
class HttpServer;
class LiveStreams;
class MediaFiles;
class PlayerEndpoints;
class RealtimeServer;
class RealtimeTokens;
class ReportEndpoints;
class RequestRecorder;
class Screenshots;
class Store;

struct ServiceOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0 = a free port
    QString dataDir;
    QByteArray adminKey;   // empty = from (or into) the data folder's "admin.key"
    QString publicBaseUrl; // empty = http://HOST:PORT of the listening socket
    bool demo = false;
    int demoPairDelayMs = 3000;
    bool demoVideos = false; // the demo also plays videos made with ffmpeg
    bool liveStream = false; // serve the looping live stream (made with ffmpeg at start; see LiveStreams)
    LiveStreamOptions live;
    qint64 clockOffsetSeconds = 0;
    bool logRequests = false;
    ConnectionGuard::Limits limits;
    RealtimeOptions realtime;
    QByteArray realtimeKey; // signs the connection tokens; empty = from (or into) DIR/realtime.key
};

// The reference service, put together: the store in the data folder, the endpoints, the admin API,
// media files, faults and, with the demo, the generated content and automatic pairing.
class Service : public QObject {
public:
    explicit Service(ServiceOptions options, QObject* parent = nullptr);
    ~Service() override;

    // Opens the data folder and starts listening. False with a reason in *error.
    bool start(QString* error);

    quint16 port() const { return m_port; }
    QString baseUrl() const { return m_baseUrl; }
    QByteArray adminKey() const { return m_options.adminKey; }
    QString mediaDir() const;
    QString databasePath() const;
    // The WebSocket URL of the real-time endpoint, as "/rt_token.php" names it.
    QString realtimeUrl() const { return m_realtimeUrl; }
    quint16 realtimePort() const { return m_realtimePort; }

    Store& store() { return *m_store; }
    ServiceClock& clock() { return m_clock; }
    Faults& faults() { return m_faults; }
    // The live stream, when it is served.
    LiveStreams* liveStreams() { return m_live.get(); }
    RealtimeServer& realtime() { return *m_realtime; }
    const RealtimeTokens& realtimeTokens() const { return *m_realtimeTokens; }

private:
    ServiceOptions m_options;
    ServiceClock m_clock;
    Faults m_faults;
    Router m_router;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<RequestRecorder> m_recorder;
    std::unique_ptr<DeviceAccess> m_access;
    std::unique_ptr<PlayerEndpoints> m_playerEndpoints;
    std::unique_ptr<ReportEndpoints> m_reportEndpoints;
    std::unique_ptr<MediaFiles> m_media;
    std::unique_ptr<LiveStreams> m_live;
    std::unique_ptr<RealtimeTokens> m_realtimeTokens;
    std::unique_ptr<RealtimeServer> m_realtime;
    std::unique_ptr<Screenshots> m_screenshots;
    std::unique_ptr<AdminRealtime> m_adminRealtime;
    std::unique_ptr<AdminApi> m_admin;
    // Declared last so that they go first: both reach into the store.
    std::unique_ptr<DemoContent> m_demo;
    std::unique_ptr<HttpServer> m_http;
    quint16 m_port = 0;
    QString m_baseUrl;
    quint16 m_realtimePort = 0;
    QString m_realtimeUrl;

    bool startRealtime(QString* error);
};

} // namespace qb::service
