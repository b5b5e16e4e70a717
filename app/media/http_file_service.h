#pragma once

#include "core/clock.h"
#include "file_service.h"

#include <memory>

namespace qb {

// Downloads files over one HTTP client of its own. At most maxConcurrent downloads run at once;
// later ones wait for a free place. Only http(s) addresses are asked for (isWebMediaAddress): any
// other fails at once, before a request or a place, and a redirect elsewhere is not followed. Up to
// kMaxRedirects are followed. Freshness comes from Cache-Control max-age, else kDefaultValidity.
class HttpFileService final : public FileService {
public:
    static constexpr int kMaxConcurrent = 10;
    static constexpr int kMaxRedirects = 5;
    static constexpr Duration kDefaultValidity = std::chrono::hours(24 * 7);

    HttpFileService(std::shared_ptr<HttpTransportClient> client, Clock& clock, int maxConcurrent = kMaxConcurrent);
    ~HttpFileService() override;

    HttpFileService(const HttpFileService&) = delete;
    HttpFileService& operator=(const HttpFileService&) = delete;

    std::shared_ptr<FileServiceResponse> open(QString url, HttpHeaders headers) override;

    int runningCount() const;
    int waitingCount() const;

    // "jpg" for "image/jpeg; charset=…" and so on; empty for unknown types.
    static QString extensionForContentType(const QByteArray& contentType);

    struct Places;

private:
    std::shared_ptr<HttpTransportClient> m_client;
    Clock& m_clock;
    std::shared_ptr<Places> m_places;
};

} // namespace qb
