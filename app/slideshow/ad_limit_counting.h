#pragma once

#include "play_counting.h"

namespace qb {

class AdLimits;

// Play counting of a player that keeps no proof of play: each play only counts against the
// advertisement limit of its slide; there is no queue to load or send.
class AdLimitCounting final : public PlayCounting {
public:
    explicit AdLimitCounting(AdLimits& ads) : m_ads(ads) {}

    void countAndTrack(const nlohmann::ordered_json& slide, const QString& url, const QDateTime& startAt,
                       const QDateTime& endAt) override;
    void loadCounterQueue() override {}
    void postOfflineCounterData(bool) override {}
    void stopTimers() override {}

private:
    AdLimits& m_ads;
};

} // namespace qb
