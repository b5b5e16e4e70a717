/*
 * Passes each counted slide on to the advertisement limits; address and times go unused.
 */
#include "ad_play_counting.h"

#include "ad_limits.h"

namespace qb {

void AdPlayCounting::countAndTrack(const nlohmann::ordered_json& slide, const QString&, const QDateTime&,
                                   const QDateTime&)
{
    m_ads.countAdPlay(slide);
}

} // namespace qb
