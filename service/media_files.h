#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <optional>

namespace qb::service {

class Router;

// Serves the files of the media folder under "/media/…" (GET and HEAD, with Content-Length and a
// Content-Type by file suffix). Only plain names are accepted in the path, and a file is served only
// when its real location (links resolved) lies inside the media folder.
class MediaFiles {
public:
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
