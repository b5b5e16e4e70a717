#pragma once

#include "core/clock.h"
#include "http_transport.h"

#include <QCoroTask>
#include <QUrl>

#include <memory>

namespace qb {

class HttpAccess;

// Fetches slide media from whatever host serves them, over an HTTP client of its own, so that a slow
// or hung media host never touches the client of the server requests. Redirects to http(s)
// addresses are followed (up to kMaxRedirects), as media hosts and CDNs send them.
//
// The device headers go by the rule of HttpAccess (only to hosts of the service domain), and only
// while the request stays on the host it was sent to and does not drop from https to http: a
// redirect anywhere else goes without them.
//
// A request that passes its time limit is aborted, which releases its connection; the client
// stays in use.
class MediaHttpClient {
public:
    static constexpr int kMaxRedirects = 5;
    // What a picture read straight into memory may weigh; larger ones are refused.
    static constexpr qint64 kMaxPictureBytes = 64 * 1024 * 1024;

    MediaHttpClient(Clock& clock, HttpTransport& transport, const HttpAccess& access);
    ~MediaHttpClient();

    MediaHttpClient(const MediaHttpClient&) = delete;
    MediaHttpClient& operator=(const MediaHttpClient&) = delete;

    // The final answer whatever its status (a redirect that cannot be followed comes back as it
    // is). Throws HttpError on a transport error, when the whole fetch, redirects and body
    // included, takes longer than `timeout`, or (TooLarge, logged once) when the body announces or
    // brings more than `maxBodyBytes` (0 = no limit); the transfer is aborted in each case.
    QCoro::Task<HttpResponse> get(QUrl url, Duration timeout, qint64 maxBodyBytes = kMaxPictureBytes);

    // The device headers HttpAccess would send with a request to `url` (none outside the service).
    HttpHeaders deviceHeaders(const QUrl& url) const;

    struct Fetch;

private:
    Clock& m_clock;
    HttpTransport& m_transport;
    const HttpAccess& m_access;
    std::shared_ptr<HttpTransportClient> m_client;
};

} // namespace qb
