/*
 * Fetches media with GET, following redirects by hand and gathering the body under a size limit
 * and one overall time limit. get() creates the client on first use, works out the device headers
 * and runs follow() inside withTimeout(). The two share a Fetch, in which follow() keeps the
 * stream of the current hop, so that get() can abort it when time runs out.
 */
#include "media_http_client.h"

#include "core/async_wait.h"
#include "core/print.h"
#include "http_access.h"
#include "media_address.h"

namespace qb {

namespace {

const QByteArray kTokenHeader = QByteArrayLiteral("X-TV-Token");
const QByteArray kHealthHeader = QByteArrayLiteral("X-TV-Health");

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A URL for error texts: without its query, which may carry codes.
QString shortUrl(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// 20000 gives "20 s", 1500 gives "1500 ms".
QString durationText(Duration d)
{
    return d.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(d.count() / 1000) : QStringLiteral("%1 ms").arg(d.count());
}

} // namespace

// One fetch: the stream now running, so that a time-out can abort it.
struct MediaHttpClient::Fetch {
    std::shared_ptr<HttpTransportClient> client;
    std::shared_ptr<HttpBodyStream> stream;
    bool aborted = false;

    void abort()
    {
        // Set before the stream is aborted, since that may resume follow(), which checks the flag.
        // The local reference below keeps the stream alive even if follow() lets go of it
        // meanwhile.
        aborted = true;
        if (const std::shared_ptr<HttpBodyStream> running = stream)
            running->abort();
    }
};

namespace {

// The device headers of a request stay with its first host and never drop from https to http.
bool staysWithOrigin(const QUrl& url, const QUrl& origin)
{
    if (url.host().compare(origin.host(), Qt::CaseInsensitive) != 0)
        return false;
    // A step from http to https passes here, and so does a change of port; mayCarry still decides
    // on both.
    return !(origin.scheme().toLower() == QLatin1String("https") && url.scheme().toLower() != QLatin1String("https"));
}

// `mayCarry` says whether an address may get the device headers at all (a server itself, or a
// service host over https).
QCoro::Task<HttpResponse> follow(std::shared_ptr<MediaHttpClient::Fetch> fetch, QUrl origin, HttpHeaders deviceHeaders,
                                 std::function<bool(const QUrl&)> mayCarry, qint64 maxBodyBytes)
{
    QUrl target = origin;
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        request.method = QByteArrayLiteral("GET");
        request.url = target;
        // Decided anew for every hop against the first address, so a chain that leaves the host
        // and comes back carries the headers again on its return.
        if (staysWithOrigin(target, origin) && mayCarry(target))
            request.headers = deviceHeaders;
        fetch->stream = fetch->client->openStream(std::move(request));
        const std::shared_ptr<HttpBodyStream> stream = fetch->stream;
        HttpResponse head = co_await stream->head();
        // The abort may come after the head was delivered. Without this check a redirect would
        // open a new stream that the abort never reached.
        if (fetch->aborted)
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("transfer aborted"));
        const std::optional<QByteArray> location = head.header("Location");
        // Hops 0 to 4 may redirect, so at most six requests go out; a redirect answering the sixth
        // is returned as it is.
        if (isRedirect(head.status) && location && hop < MediaHttpClient::kMaxRedirects) {
            const QUrl next = target.resolved(QUrl(QString::fromUtf8(location->trimmed())));
            if (isWebMediaAddress(next)) {
                // The body of a redirect is of no use; aborting frees its connection before the
                // next hop.
                stream->abort();
                target = next;
                continue;
            }
        }
        // Refuses an oversized body before reading it. The loop below counts as well, because a
        // server may announce no length.
        const std::optional<qint64> length = declaredLength(head.headers);
        if (maxBodyBytes > 0 && length && *length > maxBodyBytes) {
            stream->abort();
            throw bodyTooLarge(maxBodyBytes);
        }
        QByteArray body;
        for (;;) {
            const QByteArray piece = co_await stream->read();
            if (piece.isEmpty())
                break;
            // Tested before appending, so the body never grows past the limit; one of exactly
            // maxBodyBytes passes.
            if (maxBodyBytes > 0 && body.size() + piece.size() > maxBodyBytes) {
                stream->abort();
                throw bodyTooLarge(maxBodyBytes);
            }
            body += piece;
        }
        fetch->stream.reset();
        head.body = std::move(body);
        co_return head;
    }
}

} // namespace

MediaHttpClient::MediaHttpClient(Clock& clock, HttpTransport& transport, const HttpAccess& access)
    : m_clock(clock)
    , m_transport(transport)
    , m_access(access)
{
}

MediaHttpClient::~MediaHttpClient()
{
    if (m_client)
        m_client->close();
}

HttpHeaders MediaHttpClient::deviceHeaders(const QUrl& url) const
{
    HttpHeaders headers;
    if (!m_access.sendsDeviceHeaders(url))
        return headers;
    const std::optional<QString> token = m_access.tvToken();
    if (token && !token->isEmpty())
        setHeader(headers, kTokenHeader, token->toUtf8());
    if (m_access.sendsHealth(url))
        setHeader(headers, kHealthHeader, m_access.healthHeaderValue().value_or(QString()).toUtf8());
    return headers;
}

QCoro::Task<HttpResponse> MediaHttpClient::get(QUrl url, Duration timeout, qint64 maxBodyBytes)
{
    if (!m_client)
        m_client = m_transport.createClient();
    const auto fetch = std::make_shared<Fetch>();
    fetch->client = m_client;
    // After the co_await below no member is used, so a fetch may outlast this object; the clock
    // and the HttpAccess must outlast the fetch.
    Clock& clock = m_clock;
    const QString what = QStringLiteral("GET ") + shortUrl(url);

    // Must come before the call that moves url away.
    HttpHeaders headers = deviceHeaders(url);

    std::optional<HttpResponse> response;
    try {
        response = co_await withTimeout(
            clock,
            follow(fetch, std::move(url), std::move(headers),
                   [access = &m_access](const QUrl& target) { return access->sendsDeviceHeaders(target); }, maxBodyBytes),
            timeout);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::TooLarge)
            appPrint(QStringLiteral("⚠️ Media reply dropped, %1: %2").arg(e.message(), what));
        throw;
    }
    // No value means the time limit passed first.
    if (!response) {
        fetch->abort(); // releases the connection; the client stays
        throw HttpError(HttpError::Kind::Timeout, QStringLiteral("%1 timed out after %2").arg(what, durationText(timeout)));
    }
    co_return std::move(*response);
}

} // namespace qb
