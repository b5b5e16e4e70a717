/*
 * Counts a play against its slide's ad limit, ignoring the address and times.
 */
#include "ad_limit_counting.h"

#include "ad_limits.h"

namespace qb {

void AdLimitCounting::countAndTrack(const nlohmann::ordered_json& slide, const QString&, const QDateTime&,
                                   const QDateTime&)
{
    m_ads.countAdPlay(slide);
}

} // namespace qb
