#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

// What a slideshow screen is opened with: the playlist, the rotation and refresh intervals from its
// header, the pairing code, and the end of the last counted play of the screen it replaces.
struct SlideshowConfig {
    std::vector<nlohmann::ordered_json> slides;
    int orientationDegrees = 0;
    int globalAutorefresh = 0;
    int defaultAutorefresh = 900;
    QString pairingCode;
    std::optional<QDateTime> initialLastEndTime;

    // From the route's properties: "slides" (the compact JSON text of each record, in play order),
    // "orientation", "globalAutorefresh", "defaultAutorefresh", "pairingCode" and, when present,
    // "initialLastEndTime". A record that is not valid JSON stays in the list as null, so the
    // positions of the others do not move; the sequencer skips it.
    static SlideshowConfig fromProps(const QVariantMap& props);
};

} // namespace qb
