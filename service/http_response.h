#pragma once

#include "json_body.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace qb::service {

// A response as the handlers build it; the server adds Date, Content-Length and Connection.
struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QString filePath; // when set, the body is this file, streamed
    qint64 fileOffset = 0;  // the body is the file's bytes from here on ...
    qint64 fileLength = -1; // ... this many of them (< 0: up to the end)
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse text(int status, const QByteArray& body);
    static HttpResponse json(int status, const Json& value);
    // JSON that is already text (as stored, or as built elsewhere), sent as it is.
    static HttpResponse jsonText(int status, const QByteArray& body);
    // {"error": message} with the given status.
    static HttpResponse error(int status, const QString& message);
    static HttpResponse file(const QString& path, const QByteArray& contentType);

    HttpResponse& withHeader(const QByteArray& name, const QByteArray& value) {
        headers.append({name, value});
        return *this;
    }
};

// The HTTP date of t in the IMF-fixdate form, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDate(const QDateTime& t);

// The standard reason phrase of an HTTP status code ("Unknown" for codes it does not know).
QByteArray reasonPhrase(int status);

} // namespace qb::service
