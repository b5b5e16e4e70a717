#pragma once

#include "net/http_transport.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace qb {

// The answer to one file download: what the head said, then the body piece by piece.
class FileServiceResponse {
public:
    virtual ~FileServiceResponse() = default;

    // Waits for the head. Throws HttpError when the server gave no answer.
    virtual QCoro::Task<> ready() = 0;

    // Valid once ready() has completed.
    virtual int statusCode() const = 0;
    virtual std::optional<qint64> contentLength() const = 0;
    // Until when the file counts as fresh (ms since the epoch).
    virtual qint64 validTillMs() const = 0;
    virtual QString eTag() const = 0;
    // An extension for the file taken from the content type ("jpg", "mp4"), or empty.
    virtual QString fileExtension() const = 0;

    // The next piece of the body; empty at its end. Throws HttpError when the transfer breaks off.
    virtual QCoro::Task<QByteArray> read() = 0;
    // Gives the download up and releases its connection.
    virtual void abort() = 0;
};

// Where the file cache gets its files from.
class FileService {
public:
    virtual ~FileService() = default;

    // Starts the download at once; the response's ready() tells when the head is there.
    virtual std::shared_ptr<FileServiceResponse> open(QString url, HttpHeaders headers) = 0;

    // open() and wait for the head. Throws HttpError when there is no answer.
    QCoro::Task<std::shared_ptr<FileServiceResponse>> get(QString url, HttpHeaders headers = {});
};

} // namespace qb
