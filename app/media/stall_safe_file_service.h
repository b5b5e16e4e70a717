#pragma once

#include "core/clock.h"
#include "file_service.h"

namespace qb {

// A file service that cannot hang: a download whose server does not answer within headTimeout
// fails with a time-out, one whose data stops for idleTimeout fails with "download stalled", and
// one whose body brings less than minBytesPerSecond over a rateWindow (counted in whole windows
// from the head) fails with "download too slow", so a trickle cannot hold a download place for long.
// Either way the inner download is aborted, so its connection is released. Everything else of the
// inner response (status, length, validity, entity tag, extension) passes through unchanged.
class StallSafeFileService final : public FileService {
public:
    struct Limits {
        Duration headTimeout = std::chrono::seconds(30);
        Duration idleTimeout = std::chrono::seconds(60);
        // Of the HTTP client underneath (LimitedHttpClient): making a new connection, and how long
        // connections may sit unused.
        Duration connectTimeout = std::chrono::seconds(15);
        Duration idleConnectionTimeout = std::chrono::seconds(15);
        // The slowest body taken: 4 KiB/s over each minute (0: no minimum).
        qint64 minBytesPerSecond = 4096;
        Duration rateWindow = std::chrono::seconds(60);
    };

    StallSafeFileService(FileService& inner, Clock& clock, Limits limits);

    std::shared_ptr<FileServiceResponse> open(QString url, HttpHeaders headers) override;

    Limits limits() const { return m_limits; }

private:
    FileService& m_inner;
    Clock& m_clock;
    Limits m_limits;
};

} // namespace qb
