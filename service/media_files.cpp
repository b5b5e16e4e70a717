/*
 * Serves the files below a root folder over HTTP, whole or as a single byte range. serve() checks
 * the method, then the spelling of the path (400), then the file's real place on disk (404), and
 * looks at a Range header only after that. parseRange() needs just the header and the file size,
 * and serve() turns its verdict into a 206, a 416 or the plain file response.
 */
#include "media_files.h"

#include "router.h"

#include <QFileInfo>

#include <algorithm>

namespace qb::service {

namespace {

// A dot or dash may not come first, which rules out ".", ".." and hidden files, while "clip-1.mp4"
// passes. Refusing empty segments also rules out a leading, doubled or trailing slash.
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
    // Canonical paths have symbolic links resolved, so a link inside the root that leads out of it
    // is refused. The added slash matters: without it, root "/data/media" would also match
    // "/data/media2/a.mp4".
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
    // The type comes from the resolved path, so for a symbolic link the target's suffix counts,
    // not the requested one.
    HttpResponse response = HttpResponse::file(*file, contentTypeFor(*file));
    response.withHeader("Accept-Ranges", "bytes");
    // An If-Range condition is not evaluated; the whole file is sent, which is a valid answer
    // whether or not the client's copy is current.
    if (request.method != "GET" || !request.hasHeader("range") || request.hasHeader("if-range"))
        return response;
    const qint64 size = QFileInfo(*file).size();
    const Range range = parseRange(request.header("range"), size);
    switch (range.kind) {
    case Range::Kind::Whole:
        break;
    case Range::Kind::Part:
        response.status = 206;
        response.fileOffset = range.first;
        // Both ends are inclusive: bytes 0-99 are 100 bytes, sent as "bytes 0-99/1000" for a file
        // of 1000.
        response.fileLength = range.last - range.first + 1;
        response.withHeader("Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                                 QByteArray::number(range.last) + '/' + QByteArray::number(size));
        break;
    case Range::Kind::Unsatisfiable: {
        HttpResponse refused = HttpResponse::error(416, QStringLiteral("range not satisfiable"));
        refused.withHeader("Accept-Ranges", "bytes");
        refused.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return refused;
    }
    }
    return response;
}

// A header that is malformed, uses another unit or asks for several ranges returns the Range
// untouched. Unsatisfiable is kept for well-formed ranges that select no byte of the file.
MediaFiles::Range MediaFiles::parseRange(const QByteArray& header, qint64 size) {
    const auto number = [](const QByteArray& digits, qint64& value) {
        // At most 18 digits: no overflow, and far beyond any file.
        if (digits.isEmpty() || digits.size() > 18)
            return false;
        // Checked by hand because toLongLong() would also accept a sign.
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
        }
        value = digits.toLongLong();
        return true;
    };
    Range range;
    const QByteArray text = header.trimmed();
    const qsizetype equals = text.indexOf('=');
    if (equals < 0 || text.left(equals).trimmed().toLower() != "bytes")
        return range;
    const QByteArray bounds = text.mid(equals + 1).trimmed();
    const qsizetype dash = bounds.indexOf('-');
    if (dash < 0 || bounds.contains(','))
        return range;
    const QByteArray firstText = bounds.left(dash).trimmed();
    const QByteArray lastText = bounds.mid(dash + 1).trimmed();
    qint64 first = 0;
    qint64 last = 0;
    if (firstText.isEmpty()) { // the last N bytes
        if (!number(lastText, last))
            return range;
        if (last == 0 || size == 0) {
            range.kind = Range::Kind::Unsatisfiable;
            return range;
        }
        range.kind = Range::Kind::Part;
        // For 1000 bytes, "-200" gives 800 to 999. A count above the size, such as "-5000", is
        // held at 0 and gives the whole file.
        range.first = std::max<qint64>(0, size - last);
        range.last = size - 1;
        return range;
    }
    if (!number(firstText, first))
        return range;
    // "500-" runs to the end of the file. The order test applies only to a stated end, so "1000-"
    // on a file of 1000 bytes goes on to the size check and becomes unsatisfiable.
    if (lastText.isEmpty())
        last = size - 1;
    else if (!number(lastText, last) || last < first)
        return range;
    if (first >= size) {
        range.kind = Range::Kind::Unsatisfiable;
        return range;
    }
    range.kind = Range::Kind::Part;
    range.first = first;
    // An end beyond the file is cut back: "900-2000" of 1000 bytes gives 900 to 999.
    range.last = std::min(last, size - 1);
    return range;
}

QByteArray MediaFiles::contentTypeFor(const QString& fileName) {
    // Only the text after the last dot counts, in lower case, so "A.JPG" matches "jpg". An
    // unlisted or missing suffix gets the generic binary type.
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
