#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "core/deployment_settings.h"
#include "http_transport.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace qb {

class Connectivity;

// Form fields in the order they are sent.
using HttpForm = QList<QPair<QString, QString>>;

// The one way the player reaches its servers. All requests share one HTTP client and carry a hard
// time-out on the clock. A request that times out retires the shared client: the next request
// gets a fresh one, and the old one is closed two minutes later, so a hung connection never blocks
// later requests while slow ones on it may still finish.
//
// Requests to the service's own domain carry the device headers: "X-TV-Token" when a device token
// is known, and on the playlist and health endpoints "X-TV-Health" with the current health
// summary. A 2xx answer to a request that carried the health summary records its signature as
// accepted by the server.
//
// The request routines answer whatever status the server sends; they throw HttpError only on a
// transport error, a time-out (which also aborts the transfer) or a reply body over
// kMaxReplyBytes (logged once, with the address).
class HttpAccess : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kDefaultTimeout = std::chrono::seconds(20);
    // How long a retired client stays open for the requests still running on it.
    static constexpr Duration kRetiredClientGrace = std::chrono::seconds(120);
    static constexpr Duration kConnectivityLimit = std::chrono::seconds(5);
    // A reachability probe answers every caller within this time of its start.
    static constexpr Duration kProbeReuse = std::chrono::seconds(30);
    static constexpr Duration kProbeTimeout = std::chrono::seconds(6);
    // The most body any server reply may bring: playlists, menus, settings and other JSON are far
    // smaller. A reply that announces or brings more is aborted and fails with a TooLarge error.
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

    HttpAccess(Clock& clock, HttpTransport& transport, const DeploymentSettings& settings,
               Connectivity& connectivity, QObject* parent = nullptr);
    ~HttpAccess() override;

    QCoro::Task<HttpResponse> httpGet(QUrl url, Duration timeout = kDefaultTimeout);
    // Sends the fields form-encoded ("application/x-www-form-urlencoded" unless the caller names
    // a Content-Type).
    QCoro::Task<HttpResponse> httpPost(QUrl url, HttpForm form, HttpHeaders headers = {},
                                       Duration timeout = kDefaultTimeout);
    // Sends the body unchanged ("text/plain; charset=utf-8" unless the caller names a Content-Type).
    QCoro::Task<HttpResponse> httpPost(QUrl url, QByteArray body, HttpHeaders headers = {},
                                       Duration timeout = kDefaultTimeout);
    // No device headers: for reachability and clock probes only.
    QCoro::Task<HttpResponse> httpHead(QUrl url, Duration timeout);

    // The device token; never logged.
    void setTvToken(std::optional<QString> token) { m_tvToken = std::move(token); }
    std::optional<QString> tvToken() const { return m_tvToken; }

    // The health summary in header form and the signature of the record behind it.
    void setHealth(std::optional<QString> headerValue, std::optional<QString> sig);
    std::optional<QString> healthHeaderValue() const { return m_healthHeaderValue; }
    std::optional<QString> healthSig() const { return m_healthSig; }
    // The signature the server last accepted, and when (device time).
    std::optional<QString> lastHealthSigSent() const { return m_lastHealthSigSent; }
    std::optional<QDateTime> lastHealthSentAt() const { return m_lastHealthSentAt; }

    // True only when the system reports no link and the application server does not answer a HEAD
    // either. Never throws; in doubt the device is online.
    QCoro::Task<bool> isDeviceOffline();
    // True when any result is something other than "none".
    static bool hasAnyConnection(const QStringList& results);

    // The host, in lower case, is the service domain or ends with "." + the service domain.
    bool belongsToService(const QUrl& url) const;
    // Whether a request to url may carry the device headers: a host of the service that is either
    // the application or the status server itself (same scheme, host and port) or reached over
    // https. The token never goes in clear to another port or scheme of a service host.
    bool sendsDeviceHeaders(const QUrl& url) const;
    bool sendsHealth(const QUrl& url) const;

    // "&tz=" + the query-encoded UTC offset of `now`, as in "&tz=%2B05%3A30".
    static QString tzParam(const QDateTime& now);
    // The same for the device's current time.
    QString tzParam() const;

    static QByteArray encodeForm(const HttpForm& form);

private:
    struct RetiredClient {
        Clock::TimerId timer;
        std::shared_ptr<HttpTransportClient> client;
    };

    QCoro::Task<HttpResponse> timed(HttpRequest request, Duration timeout, bool deviceHeaders);
    HttpHeaders withTvToken(const QUrl& url, const HttpHeaders& headers) const;
    void retireClient(const std::shared_ptr<HttpTransportClient>& client);
    void closeRetired(const HttpTransportClient* client);
    QCoro::Task<bool> serverUnreachable();

    Clock& m_clock;
    HttpTransport& m_transport;
    const DeploymentSettings& m_settings;
    Connectivity& m_connectivity;

    std::shared_ptr<HttpTransportClient> m_sharedClient;
    std::vector<RetiredClient> m_retired;

    std::optional<QString> m_tvToken;
    std::optional<QString> m_healthHeaderValue;
    std::optional<QString> m_healthSig;
    std::optional<QString> m_lastHealthSigSent;
    std::optional<QDateTime> m_lastHealthSentAt;

    std::optional<Completion<bool>> m_probe;
    qint64 m_probeStartedMs = 0; // monotonic
};

} // namespace qb
