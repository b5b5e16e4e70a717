/*
 * Sends the app's HTTP requests and judges whether the device is offline. The public calls build a
 * request and hand it to timed(), which adds device headers, sends it on a shared client and
 * limits the wait. A time-out drops that client, so the next request opens a new one, while the
 * old one closes after a grace period. Coroutines here can outlive the object, so after a wait
 * they check a StaleGuard before touching members.
 */
#include "http_access.h"

#include "connectivity.h"
#include "core/async_wait.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "endpoints.h"

#include <algorithm>
#include <cstdlib>

namespace qb {

namespace {

const QByteArray kTokenHeader = QByteArrayLiteral("X-TV-Token");
const QByteArray kHealthHeader = QByteArrayLiteral("X-TV-Health");
const QByteArray kContentType = QByteArrayLiteral("Content-Type");

QString durationText(Duration d)
{
    if (d.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(d.count() / 1000);
    return QStringLiteral("%1 ms").arg(d.count());
}

// A URL for error texts: without its query, which may carry codes and times.
QString shortUrl(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// Completes with true for unreachable. Catching everything also matters because nobody awaits this
// task: without it a failed probe would leave the waiting callers without an answer.
QCoro::Task<> runProbe(QCoro::Task<HttpResponse> head, Completion<bool> result)
{
    try {
        co_await head;
        result.complete(false); // any answer, whatever its status, means reachable
    } catch (...) {
        result.complete(true);
    }
}

} // namespace

HttpAccess::HttpAccess(Clock& clock, HttpTransport& transport, const DeploymentSettings& settings,
                       Connectivity& connectivity, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_transport(transport)
    , m_settings(settings)
    , m_connectivity(connectivity)
{
}

HttpAccess::~HttpAccess()
{
    // Retired clients are closed now instead of later; their remaining requests fail. The shared
    // client is only let go: requests running on it hold it until they end.
    auto retired = std::move(m_retired);
    // The list is emptied first, so that whatever close() sets off finds no retired clients here.
    m_retired.clear();
    for (auto& r : retired) {
        // The timer's callback holds this object's address and must not fire after it is gone.
        m_clock.cancel(r.timer);
        r.client->close();
    }
    m_sharedClient.reset();
}

QCoro::Task<HttpResponse> HttpAccess::httpGet(QUrl url, Duration timeout)
{
    return timed(HttpRequest{QByteArrayLiteral("GET"), std::move(url), {}, {}}, timeout, true);
}

QCoro::Task<HttpResponse> HttpAccess::httpPost(QUrl url, HttpForm form, HttpHeaders headers, Duration timeout)
{
    if (!findHeader(headers, kContentType))
        headers.append({kContentType, QByteArrayLiteral("application/x-www-form-urlencoded")});
    return timed(HttpRequest{QByteArrayLiteral("POST"), std::move(url), std::move(headers), encodeForm(form)},
                 timeout, true);
}

QCoro::Task<HttpResponse> HttpAccess::httpPost(QUrl url, QByteArray body, HttpHeaders headers, Duration timeout)
{
    if (!findHeader(headers, kContentType))
        headers.append({kContentType, QByteArrayLiteral("text/plain; charset=utf-8")});
    return timed(HttpRequest{QByteArrayLiteral("POST"), std::move(url), std::move(headers), std::move(body)},
                 timeout, true);
}

QCoro::Task<HttpResponse> HttpAccess::httpHead(QUrl url, Duration timeout)
{
    // No device headers on HEAD, so the reachability probe carries no token.
    return timed(HttpRequest{QByteArrayLiteral("HEAD"), std::move(url), {}, {}}, timeout, false);
}

QCoro::Task<HttpResponse> HttpAccess::timed(HttpRequest request, Duration timeout, bool deviceHeaders)
{
    const StaleGuard guard(this);
    bool health = false;
    std::optional<QString> sig;
    if (deviceHeaders) {
        health = sendsHealth(request.url);
        // Remembered now, as setHealth() may replace it during the wait; what gets recorded must
        // be the signature that went out.
        sig = m_healthSig;
        request.headers = withTvToken(request.url, request.headers);
    }
    if (!m_sharedClient)
        m_sharedClient = m_transport.createClient();
    // This copy keeps the client alive through the wait, even when it is retired or this object is
    // destroyed.
    const std::shared_ptr<HttpTransportClient> client = m_sharedClient;
    Clock& clock = m_clock;
    const QString what = QString::fromLatin1(request.method) + QLatin1Char(' ') + shortUrl(request.url);
    if (request.method != "HEAD" && request.maxBodyBytes <= 0)
        request.maxBodyBytes = kMaxReplyBytes;
    const auto cancel = std::make_shared<HttpCancel>();
    request.cancel = cancel;

    std::optional<HttpResponse> response;
    try {
        response = co_await withTimeout(clock, client->send(std::move(request)), timeout);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::TooLarge)
            appPrint(QStringLiteral("⚠️ Server reply dropped, %1: %2").arg(e.message(), what));
        throw;
    }

    if (!response) {
        cancel->abort(); // the transfer itself ends, not only the wait for it
        if (!guard.isStale())
            retireClient(client);
        throw HttpError(HttpError::Kind::Timeout,
                        QStringLiteral("%1 timed out after %2").arg(what, durationText(timeout)));
    }
    // Only a success status counts as delivered; after a failure or time-out the previous record
    // stays.
    if (health && response->isSuccess() && !guard.isStale()) {
        m_lastHealthSigSent = sig;
        m_lastHealthSentAt = clock.now();
    }
    co_return std::move(*response);
}

void HttpAccess::retireClient(const std::shared_ptr<HttpTransportClient>& client)
{
    if (m_sharedClient != client)
        return; // an earlier time-out already retired it
    // New requests get a fresh client at once, while those still running on the old one have the
    // grace period to finish.
    m_sharedClient.reset();
    const HttpTransportClient* key = client.get();
    // The timer carries the pointer only to find the entry; m_retired is what keeps the client
    // alive.
    const Clock::TimerId timer = m_clock.schedule(kRetiredClientGrace, [this, key] { closeRetired(key); });
    m_retired.push_back(RetiredClient{timer, client});
}

void HttpAccess::closeRetired(const HttpTransportClient* client)
{
    const auto it = std::find_if(m_retired.begin(), m_retired.end(),
                                 [client](const RetiredClient& r) { return r.client.get() == client; });
    if (it == m_retired.end())
        return;
    // Held locally because erase() drops the list's reference, and erased before close() so that a
    // nested call cannot find it again.
    const std::shared_ptr<HttpTransportClient> retired = it->client;
    m_retired.erase(it);
    retired->close();
}

void HttpAccess::setHealth(std::optional<QString> headerValue, std::optional<QString> sig)
{
    m_healthHeaderValue = std::move(headerValue);
    m_healthSig = std::move(sig);
}

bool HttpAccess::belongsToService(const QUrl& url) const
{
    const QString domain = m_settings.serviceDomain.trimmed().toLower();
    if (domain.isEmpty())
        return false;
    const QString host = url.host().toLower();
    // The dot keeps look-alikes out: for the domain shop.test, tv.shop.test matches and
    // myshop.test does not.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    if (scheme.isEmpty() || scheme != b.scheme().toLower() || a.host().toLower() != b.host().toLower())
        return false;
    // An address without a port equals one naming its default, so http with no port matches http
    // with port 80. For other schemes -1 equals only another missing port.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return a.port(defaultPort) == b.port(defaultPort);
}

} // namespace

bool HttpAccess::sendsDeviceHeaders(const QUrl& url) const
{
    if (!belongsToService(url))
        return false;
    // Any service host will do over https; over plain http only the configured servers get the
    // headers.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& base : {m_settings.appServerBase, m_settings.statusServerBase}) {
        const QUrl server(base.trimmed());
        if (server.isValid() && !server.host().isEmpty() && sameOrigin(url, server))
            return true;
    }
    return false;
}

bool HttpAccess::sendsHealth(const QUrl& url) const
{
    if (!sendsDeviceHeaders(url) || !m_healthHeaderValue || m_healthHeaderValue->isEmpty())
        return false;
    const QString path = url.path();
    // path() leaves out the query, so a code after the script name does not disturb the match.
    return path.endsWith(QLatin1String("function_slider.php")) || path.endsWith(QLatin1String("tv_health.php"));
}

HttpHeaders HttpAccess::withTvToken(const QUrl& url, const HttpHeaders& headers) const
{
    if (!sendsDeviceHeaders(url))
        return headers;
    const bool health = sendsHealth(url);
    const bool token = m_tvToken && !m_tvToken->isEmpty();
    if (!token && !health)
        return headers;
    HttpHeaders out = headers;
    if (token)
        setHeader(out, kTokenHeader, m_tvToken->toUtf8());
    if (health)
        setHeader(out, kHealthHeader, m_healthHeaderValue.value_or(QString()).toUtf8());
    return out;
}

// Offline needs both signs: the system reports no link and the server does not answer. Every
// doubt, an exception included, counts as online.
QCoro::Task<bool> HttpAccess::isDeviceOffline()
{
    const StaleGuard guard(this);
    Clock& clock = m_clock;
    std::optional<std::optional<QStringList>> types;
    try {
        types = co_await withTimeout(clock, m_connectivity.connectionTypes(), kConnectivityLimit);
    } catch (...) {
        co_return false;
    }
    if (!types || !*types)
        co_return false; // no answer in time, or the system cannot tell
    if (hasAnyConnection(**types))
        co_return false;
    // serverUnreachable() reads members, so it must not run once the object is gone.
    if (guard.isStale())
        co_return false;
    co_return co_await serverUnreachable();
}

QCoro::Task<bool> HttpAccess::serverUnreachable()
{
    const qint64 nowMs = m_clock.monotonicMs();
    // Within kProbeReuse callers share one probe, running or finished, so a burst of questions
    // sends a single HEAD.
    if (!m_probe || nowMs - m_probeStartedMs >= kProbeReuse.count()) {
        Completion<bool> probe;
        m_probe = probe;
        m_probeStartedMs = nowMs;
        runProbe(httpHead(Endpoints(m_settings).appRoot(), kProbeTimeout), probe);
    }
    return detail::awaitCompletion(*m_probe);
}

bool HttpAccess::hasAnyConnection(const QStringList& results)
{
    // An empty list has no connection either, so it too leads to the probe.
    return std::any_of(results.begin(), results.end(),
                       [](const QString& r) { return r != QLatin1String("none"); });
}

QString HttpAccess::tzParam(const QDateTime& now)
{
    const int minutes = now.offsetFromUtc() / 60;
    // The sign is set apart because % keeps it: -210 minutes would give -30 for the remainder.
    // From 210 it becomes -03:30, then -03%3A30 once encoded.
    const int absolute = std::abs(minutes);
    const QString offset = (minutes < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        + QStringLiteral("%1:%2").arg(absolute / 60, 2, 10, QLatin1Char('0')).arg(absolute % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("&tz=") + queryEncode(offset);
}

QString HttpAccess::tzParam() const
{
    return tzParam(m_clock.now());
}

QByteArray HttpAccess::encodeForm(const HttpForm& form)
{
    QStringList pairs;
    pairs.reserve(form.size());
    for (const auto& field : form)
        pairs.append(queryEncode(field.first) + QLatin1Char('=') + queryEncode(field.second));
    // Encoding has left only ASCII, so Latin-1 loses nothing. Fields keep their order, and a
    // repeated name is sent again.
    return pairs.join(QLatin1Char('&')).toLatin1();
}

} // namespace qb
