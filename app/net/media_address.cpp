/*
 * Parses address texts with QUrl and passes on http and https ones that name a host; the text
 * functions build on isWebMediaAddress(), so the test itself sits in one place.
 */
#include "media_address.h"

namespace qb {

bool isWebMediaAddress(const QUrl& url)
{
    // "/a.jpg" parses as a valid relative URL but has no host.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

std::optional<QUrl> webMediaAddress(const QString& text)
{
    const QUrl url(text.trimmed());
    if (!isWebMediaAddress(url))
        return std::nullopt;
    return url;
}

std::optional<QString> webMediaAddressText(const QString& text)
{
    const std::optional<QUrl> url = webMediaAddress(text);
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

} // namespace qb
