#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace qb {

// Records one play of a slide that is really on screen (proof of play and the advertisement
// limit). Called by the sequencer for images, by the players for videos and live streams.
class PlayCounting {
public:
    virtual ~PlayCounting() = default;
    virtual void countAndTrack(const nlohmann::ordered_json& slide, const QString& url, const QDateTime& startAt,
                               const QDateTime& endAt) = 0;
};

} // namespace qb
