/*
 * Opens a download and waits for its head, aborting the download when that wait fails.
 */
#include "file_service.h"

namespace qb {

QCoro::Task<std::shared_ptr<FileServiceResponse>> FileService::get(QString url, HttpHeaders headers)
{
    std::shared_ptr<FileServiceResponse> response = open(std::move(url), std::move(headers));
    try {
        co_await response->ready();
    } catch (...) {
        response->abort();
        throw;
    }
    co_return response;
}

} // namespace qb
