#include "http_transport.h"

namespace qb {

namespace {
bool sameName(const QByteArray& a, QByteArrayView b)
{
    return QByteArrayView(a).compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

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
