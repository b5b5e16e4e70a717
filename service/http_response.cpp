/*
 * Builds the answers that handlers return and supplies two texts for the HTTP header, the date and
 * the reason phrase. The JSON builders form a chain: error wraps its message in an object, json
 * writes that out as text, and jsonText sets the status and content type. A response carries its
 * body either as bytes or as the path of a file, which is not opened here.
 */
#include "http_response.h"

#include <array>

namespace qb::service {

HttpResponse HttpResponse::text(int status, const QByteArray& body) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = body;
    return response;
}

HttpResponse HttpResponse::json(int status, const Json& value) {
    return jsonText(status, dumpJson(value));
}

// The body is not parsed or checked, so the caller must pass text that already is valid JSON.
HttpResponse HttpResponse::jsonText(int status, const QByteArray& body) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = body;
    return response;
}

// The message goes through the JSON writer, so quotes and line breaks in it are escaped and need
// no care from the caller.
HttpResponse HttpResponse::error(int status, const QString& message) {
    Json body = Json::object();
    body["error"] = message.toStdString();
    return json(status, body);
}

// Status, offset and length keep their defaults, 200, 0 and -1, which together mean the whole
// file. A caller that wants part of it sets them on the result.
HttpResponse HttpResponse::file(const QString& path, const QByteArray& contentType) {
    HttpResponse response;
    response.contentType = contentType;
    response.filePath = path;
    return response;
}

// The names are spelled out because HTTP dates are English whatever the locale of the machine. The
// time is converted to UTC first, which can also change the day: 00:30 on the 7th at UTC+1 is
// 23:30 on the 6th.
QByteArray httpDate(const QDateTime& t) {
    static constexpr std::array<const char*, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = t.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Qt counts weekdays from 1 for Monday to 7 for Sunday and months from 1, hence the minus one
    // for both tables. Numbers are padded to a fixed width, so day 6 is written "06".
    return QByteArray(kDays[size_t(date.dayOfWeek() - 1)]) + ", " +
           QByteArray::number(date.day()).rightJustified(2, '0') + ' ' + kMonths[size_t(date.month() - 1)] +
           ' ' + QByteArray::number(date.year()).rightJustified(4, '0') + ' ' +
           QByteArray::number(time.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(time.minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(time.second()).rightJustified(2, '0') + " GMT";
}

// A code outside this list still gets a phrase: 418 gives "Unknown".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Unknown";
    }
}

} // namespace qb::service
