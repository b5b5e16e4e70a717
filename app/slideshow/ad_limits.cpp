/*
 * Holds an advertisement back once its plays reach the server's limit. adExhausted compares the
 * count that countAdPlay raises, and it alone stores the limit it saw. Both maps are keyed by
 * address, so slides that share an address share one count.
 */
#include "ad_limits.h"

#include "core/print.h"
#include "playlist/playlist_records.h"

namespace qb {

std::optional<int> AdLimits::adLeft(const Json& slide)
{
    return PlaylistRecords::impressionsLeft(slide);
}

bool AdLimits::adExhausted(const Json& slide)
{
    const std::optional<int> left = adLeft(slide);
    if (!left)
        return false;
    const QString url = PlaylistRecords::url(slide);
    const auto seen = m_adLimitSeen.constFind(url);
    // With 3 left and 3 plays the advertisement is exhausted; when the server then sends 5, the
    // count returns to 0 and 5 more plays are allowed.
    if (seen == m_adLimitSeen.constEnd() || *seen != *left) {
        m_adLimitSeen.insert(url, *left);
        m_adPlays.insert(url, 0);
    }
    return m_adPlays.value(url, 0) >= *left;
}

void AdLimits::countAdPlay(const Json& slide)
{
    const std::optional<int> left = adLeft(slide);
    if (!left)
        return;
    const QString url = PlaylistRecords::url(slide);
    const int plays = m_adPlays.value(url, 0) + 1;
    m_adPlays.insert(url, plays);
    appPrint(QStringLiteral("📢 Ad play ") + QString::number(plays) + QLatin1Char('/')
             + QString::number(m_adLimitSeen.value(url, *left)) + QStringLiteral(": ") + url);
}

} // namespace qb
