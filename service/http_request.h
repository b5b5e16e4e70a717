#pragma once

#include "form_fields.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

class QHttpServerRequest;

namespace qb::service {

// A fault that a live stream's handler plays out itself (the server sets it from the faults; other
// handlers answer as usual).
enum class StreamFault { None, Freeze, DeadSegments };

// One received request in the form the service's handlers read it.
struct HttpRequest {
    QByteArray method;   // "GET", "HEAD", "POST", ...
    QString path;        // fully decoded path, e.g. "/function_slider.php"
    QByteArray rawQuery; // query as received, without "?"
    FormFields query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;
    StreamFault streamFault = StreamFault::None;

    // Header value by lower-case name, "" when absent.
    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
    bool hasHeader(const QByteArray& lowerName) const { return headers.contains(lowerName); }
    // Path plus "?" and the raw query when there is one.
    QString target() const;
    // The body read as form fields.
    FormFields form() const { return FormFields::parse(body); }

    static HttpRequest from(const QHttpServerRequest& request);
};

} // namespace qb::service
