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
        response.body.clear();
        co_return response;
    }

    QCoro::Task<QByteArray> read() override
    {
        const HttpResponse response = co_await m_response.wait();
        if (m_aborted)
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("transfer aborted"));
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

void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value)
{
    qsizetype first = -1;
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
