#pragma once

#include <QMap>
#include <QString>

namespace qb {

// Process-wide figures of the media downloads, owned by the composition root and shared by every
// slideshow screen's download queue, the menu and the health report.
struct MediaCounters {
    // Downloads that passed their time limit, were given up by their screen and still run.
    int stalledDownloads = 0;
    // "Total Slide Cache" → MiB of the playlist's cached media (the menu).
    QMap<QString, double> slideCacheUsageMB;
    // MiB used by the application support folder (the menu).
    double appStorageUsageMb = 0;
    // The cache size the health report sends.
    qint64 healthCacheMb = 0;
};

} // namespace qb
