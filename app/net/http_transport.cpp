/*
 * Implements the header look-ups, the size texts and the fallback stream behind openStream(). That
 * stream starts its request through send() as soon as it is built and keeps the response in one
 * completion; head() and read() both wait on it, so neither sees anything before the whole body is
 * in memory.
 */
#include "http_transport.h"

#include "core/completion.h"

#include <utility>

namespace qb {

namespace {
bool sameName(const QByteArray& a, QByteArrayView b)
{
    return QByteArrayView(a).compare(b, Qt::CaseInsensitive) == 0;
}
// A response read in one piece through send(), handed out as a stream.
class BufferedBodyStream final : public HttpBodyStream {
public:
    BufferedBodyStream(HttpTransportClient& client, HttpRequest request)
    {
        detail::pipeInto(client.send(std::move(request)), m_response);
    }

    QCoro::Task<HttpResponse> head() override
    {
        HttpResponse response = co_await m_response.wait();
        // Empties just this local copy; read() takes the body from the completion again.
        response.body.clear();
        co_return response;
    }

    QCoro::Task<QByteArray> read() override
    {
        const HttpResponse response = co_await m_response.wait();
        // The flag makes a read fail after abort() even when the response had already arrived.
        if (m_aborted)
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("transfer aborted"));
        // The first read hands out the whole body, later ones an empty array, which a reader takes
        // as the end.
        co_return std::exchange(m_bodyTaken, true) ? QByteArray() : response.body;
    }

    void abort() override
    {
        m_aborted = true;
        m_response.fail(std::make_exception_ptr(
            HttpError(HttpError::Kind::Transport, QStringLiteral("transfer aborted"))));
    }

private:
    Completion<HttpResponse> m_response;
    bool m_bodyTaken = false;
    bool m_aborted = false;
};

} // namespace

std::shared_ptr<HttpBodyStream> HttpTransportClient::openStream(HttpRequest request)
{
    return std::make_shared<BufferedBodyStream>(*this, std::move(request));
}

std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return std::nullopt;
}

std::optional<qint64> declaredLength(const HttpHeaders& headers)
{
    const std::optional<QByteArray> value = findHeader(headers, "Content-Length");
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 n = value->trimmed().toLongLong(&ok);
    // "abc", "-1" or a number too big for qint64 counts as no announced length, so callers must
    // still count the bytes they receive.
    if (!ok || n < 0)
        return std::nullopt;
    return n;
}

// Tries the largest unit first and uses it only when it divides evenly: 8388608 gives "8 MiB",
// 1536 gives "1536 bytes".
QString byteSizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = kKiB * 1024;
    constexpr qint64 kGiB = kMiB * 1024;
    if (bytes > 0 && bytes % kGiB == 0)
        return QStringLiteral("%1 GiB").arg(bytes / kGiB);
    if (bytes > 0 && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes > 0 && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

HttpError bodyTooLarge(qint64 limit)
{
    return HttpError(HttpError::Kind::TooLarge, QStringLiteral("reply larger than %1").arg(byteSizeText(limit)));
}

void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value)
{
    qsizetype first = -1;
    // The index stays put after a removal, because the next header has moved into its place.
    for (qsizetype i = 0; i < headers.size();) {
        if (sameName(headers[i].first, name)) {
            if (first < 0) {
                first = i;
                headers[i] = {name, value};
                ++i;
            } else {
                headers.removeAt(i);
            }
        } else {
            ++i;
        }
    }
    if (first < 0)
        headers.append({name, value});
}

} // namespace qb
