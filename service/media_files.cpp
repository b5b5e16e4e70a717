#include "media_files.h"

#include "router.h"

#include <QFileInfo>

namespace qb::service {

namespace {

bool isSafeSegment(const QString& segment) {
    if (segment.isEmpty() || segment.size() > 128)
        return false;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const char16_t u = segment[i].unicode();
        const bool alnum = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        const bool allowed = alnum || u == u'_' || (i > 0 && (u == u'.' || u == u'-'));
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

void MediaFiles::registerRoutes(Router& router) {
    router.addPrefix(QLatin1String(kPrefix), [this](const HttpRequest& r) { return serve(r); });
}

bool MediaFiles::isSafeRelativePath(const QString& relativePath) {
    const QStringList segments = relativePath.split(u'/');
    if (segments.size() > 8)
        return false;
    for (const QString& segment : segments) {
        if (!isSafeSegment(segment))
            return false;
    }
    return true;
}

std::optional<QString> MediaFiles::resolve(const QString& relativePath) const {
    if (!isSafeRelativePath(relativePath))
        return std::nullopt;
    const QFileInfo file(m_root + u'/' + relativePath);
    if (!file.isFile())
        return std::nullopt;
    const QString root = QFileInfo(m_root).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    if (root.isEmpty() || !real.startsWith(root + u'/'))
        return std::nullopt;
    return real;
}

HttpResponse MediaFiles::serve(const HttpRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::error(405, QStringLiteral("method not allowed"))
            .withHeader("Allow", "GET, HEAD");
    const QString relative = request.path.mid(qsizetype(qstrlen(kPrefix)));
    if (!isSafeRelativePath(relative))
        return HttpResponse::error(400, QStringLiteral("invalid media path"));
    const std::optional<QString> file = resolve(relative);
    if (!file)
        return HttpResponse::error(404, QStringLiteral("no such media"));
    return HttpResponse::file(*file, contentTypeFor(*file));
}

QByteArray MediaFiles::contentTypeFor(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    struct Type {
        const char* suffix;
        const char* type;
    };
    static constexpr Type kTypes[] = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"},
        {"m3u8", "application/vnd.apple.mpegurl"},
        {"ts", "video/mp2t"},
        {"m4s", "video/iso.segment"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"apk", "application/vnd.android.package-archive"},
    };
    for (const Type& type : kTypes) {
        if (suffix == QLatin1String(type.suffix))
            return type.type;
    }
    return "application/octet-stream";
}

} // namespace qb::service
