#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <optional>

namespace qb::service {

class Router;

// Serves the files of the media folder under "/media/…" (GET and HEAD, with Content-Length and a
// Content-Type by file suffix). Only plain names are accepted in the path, and a file is served only
// when its real location (links resolved) lies inside the media folder. A GET with one byte range
// ("Range: bytes=FIRST-LAST", "FIRST-" or "-SUFFIX") is answered with that part (206 and
// Content-Range), or 416 when the range starts beyond the file; a malformed Range, several
// ranges or an If-Range get the whole file, as from common web servers.
class MediaFiles {
public:
    // What a Range header asks of a file of a given size.
    struct Range {
        enum class Kind { Whole, Part, Unsatisfiable };
        Kind kind = Kind::Whole;
        qint64 first = 0;
        qint64 last = 0; // inclusive
    };
    static Range parseRange(const QByteArray& header, qint64 size);

    explicit MediaFiles(QString rootDir)
        : m_root(std::move(rootDir)) {}

    void registerRoutes(Router& router);
    HttpResponse serve(const HttpRequest& request) const;

    // The file for a path below the media folder, when it is a safe name of an existing file there.
    std::optional<QString> resolve(const QString& relativePath) const;
    static bool isSafeRelativePath(const QString& relativePath);
    static QByteArray contentTypeFor(const QString& fileName);

    static constexpr const char* kPrefix = "/media/";

private:
    QString m_root;
};

} // namespace qb::service
