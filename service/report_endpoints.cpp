/*
 * Answers the HTTP requests in which players report logs, power changes, locations, update states
 * and play counts. Each handler first settles which screen the request speaks for and whether it
 * may, through refuseCode(), then validates the fields and stores a record; a refusal returns
 * before anything is written. The handlers hold no state between requests, only references to the
 * store and the access check. Play counts differ from the rest: one request can carry many records
 * and name several screens, and it is stored in a single transaction.
 */
#include "report_endpoints.h"

#include "device_auth.h"
#include "names.h"
#include "router.h"
#include "store.h"

namespace qb::service {

namespace {

HttpResponse accepted() {
    Json body = Json::object();
    body["ok"] = true;
    return HttpResponse::json(200, body);
}

// Spaces around the number are ignored and the limit itself is allowed: with limit 90, " 90 "
// passes while "90.5" and "abc" give nullopt.
std::optional<double> coordinate(const QString& text, double limit) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || value < -limit || value > limit)
        return std::nullopt;
    return value;
}

} // namespace

void ReportEndpoints::registerRoutes(Router& router) {
    // A record above its kind's size is refused as a whole (and, for play counts, the request with it).
    const auto bounded = [this](HttpResponse (ReportEndpoints::*handler)(const HttpRequest&)) {
        // The stored handler keeps this pointer, so the object has to outlive the routes it
        // registers. Only RecordTooLarge is turned into an answer here; other exceptions pass
        // through to the caller.
        return [this, handler](const HttpRequest& r) {
            try {
                return (this->*handler)(r);
            } catch (const RecordTooLarge& e) {
                return HttpResponse::error(413, QString::fromStdString(e.what()));
            }
        };
    };
    router.add("POST", QStringLiteral("/tv_log.php"), bounded(&ReportEndpoints::tvLog));
    router.add("GET", QStringLiteral("/tv_health.php"), bounded(&ReportEndpoints::tvHealth));
    router.add("GET", QStringLiteral("/screen_power.php"), bounded(&ReportEndpoints::screenPower));
    router.add("POST", QStringLiteral("/getgeo.php"), bounded(&ReportEndpoints::getGeo));
    router.add("POST", QStringLiteral("/update_status.php"), bounded(&ReportEndpoints::updateStatus));
    router.add("POST", QLatin1String(kCounterPath), bounded(&ReportEndpoints::counter));
    // A prefix route is registered without a method, which is why namedCounter() tests the path
    // and the method itself.
    router.addPrefix(QLatin1String(kCounterPrefix), bounded(&ReportEndpoints::namedCounter));
}

std::optional<HttpResponse> ReportEndpoints::refuseCode(const QString& code, const HttpRequest& request) {
    if (!isValidCode(code))
        return HttpResponse::error(400, QStringLiteral("invalid code"));
    // Reached only with a well-formed code, so the access check never has to deal with malformed
    // text.
    const DeviceAccess::Verdict access = m_access.check(code, request);
    if (!access.allowed())
        return DeviceAccess::refusal(access);
    return std::nullopt;
}

HttpResponse ReportEndpoints::tvLog(const HttpRequest& request) {
    const QString code = request.query.value(QStringLiteral("code"));
    if (auto refusal = refuseCode(code, request))
        return *refusal;
    const FormFields form = request.form();
    const auto log = form.find(QStringLiteral("log"));
    // Only a missing field is refused; an empty log is accepted and stored with 0 lines.
    if (!log)
        return HttpResponse::error(400, QStringLiteral("form field log is missing"));
    const QString version = form.value(QStringLiteral("v"));
    const QString platform = form.value(QStringLiteral("p"));
    // The limits count UTF-16 units, not bytes, so the stored UTF-8 text can be longer than these
    // numbers.
    if (version.size() > 200 || platform.size() > 100)
        return HttpResponse::error(400, QStringLiteral("v or p too long"));
    Json record = Json::object();
    record["v"] = version.toStdString();
    record["p"] = platform.toStdString();
    // Counts line breaks plus one: "a\nb" gives 2, and a closing line break adds one more, so
    // "a\nb\n" gives 3.
    record["lines"] = log->isEmpty() ? 0 : log->count(u'\n') + 1;
    record["log"] = log->toStdString();
    m_store.addRecord(code, QLatin1String(Store::kLog), record);
    return accepted();
}

HttpResponse ReportEndpoints::tvHealth(const HttpRequest& request) {
    // The "X-TV-Health" value itself is kept by the request recorder, like on every request.
    if (auto refusal = refuseCode(request.query.value(QStringLiteral("code")), request))
        return *refusal;
    return accepted();
}

HttpResponse ReportEndpoints::screenPower(const HttpRequest& request) {
    const QString code = request.query.value(QStringLiteral("code"));
    if (auto refusal = refuseCode(code, request))
        return *refusal;
    const QString on = request.query.value(QStringLiteral("on"));
    const QString reason = request.query.value(QStringLiteral("r"));
    const QString at = request.query.value(QStringLiteral("at"));
    const QString platform = request.query.value(QStringLiteral("p"));
    const QString tz = request.query.value(QStringLiteral("tz"));
    if (on != QLatin1String("0") && on != QLatin1String("1"))
        return HttpResponse::error(400, QStringLiteral("on must be 0 or 1"));
    // The parsed date serves only as a test, which also refuses impossible days such as
    // 2024-02-30. The record keeps the text as sent, with "tz" beside it, and nothing is converted
    // to another zone.
    if (!QDateTime::fromString(at, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
        return HttpResponse::error(400, QStringLiteral("at must be yyyy-MM-dd HH:mm:ss"));
    if (reason.size() > 64 || platform.size() > 32 || tz.size() > 16)
        return HttpResponse::error(400, QStringLiteral("r, p or tz too long"));
    Json record = Json::object();
    // Cannot fail: "on" was checked above to be exactly "0" or "1".
    record["on"] = on.toInt();
    record["r"] = reason.toStdString();
    record["at"] = at.toStdString();
    record["p"] = platform.toStdString();
    record["tz"] = tz.toStdString();
    m_store.addRecord(code, QLatin1String(Store::kPower), record);
    return accepted();
}

HttpResponse ReportEndpoints::getGeo(const HttpRequest& request) {
    const FormFields form = request.form();
    // The code comes from a form field here, not from the query. RequestRecorder::codesOf() looks
    // for the same field on this path, so a renamed field has to change in both places.
    const QString code = form.value(QStringLiteral("pairingCode"));
    if (auto refusal = refuseCode(code, request))
        return *refusal;
    const QString latitude = form.value(QStringLiteral("latitude"));
    const QString longitude = form.value(QStringLiteral("longitude"));
    const QString source = form.value(QStringLiteral("source"));
    // The numbers are parsed only to be judged. What gets stored is the trimmed text, so the
    // digits arrive in the record as the player wrote them, without rounding through a double.
    if (!coordinate(latitude, 90) || !coordinate(longitude, 180))
        return HttpResponse::error(400, QStringLiteral("latitude and longitude must be numbers in range"));
    if (source != QLatin1String("gps") && source != QLatin1String("ip"))
        return HttpResponse::error(400, QStringLiteral("source must be gps or ip"));
    Json record = Json::object();
    record["latitude"] = latitude.trimmed().toStdString();
    record["longitude"] = longitude.trimmed().toStdString();
    record["source"] = source.toStdString();
    // Accuracy is optional: when absent, the record simply has no such member. When present it
    // must be a whole number from 0 up, so "12.5", "-1" or an empty value refuses the whole
    // report.
    if (const auto accuracy = form.find(QStringLiteral("accuracy"))) {
        bool ok = false;
        const int metres = accuracy->toInt(&ok);
        if (!ok || metres < 0)
            return HttpResponse::error(400, QStringLiteral("accuracy must be whole metres"));
        record["accuracy"] = metres;
    }
    m_store.addRecord(code, QLatin1String(Store::kLocation), record);
    return accepted();
}

HttpResponse ReportEndpoints::updateStatus(const HttpRequest& request) {
    const QString code = request.query.value(QStringLiteral("code"));
    if (auto refusal = refuseCode(code, request))
        return *refusal;
    QString error;
    const std::optional<Json> body = parseJson(request.body, "update status body", &error);
    // Any JSON object is taken, even an empty one, and stored unchanged; its members are not
    // examined here.
    if (!body || !body->is_object())
        return HttpResponse::error(400, QStringLiteral("body must be a JSON object"));
    m_store.addRecord(code, QLatin1String(Store::kUpdate), *body);
    return accepted();
}

// Shared with RequestRecorder, so both agree on which paths carry play counts. For "/counter/ads"
// the nine characters of the prefix are cut off and "ads" has to be a valid name; the plain
// counter path matches as a whole.
bool ReportEndpoints::isCounterPath(const QString& path) {
    return path == QLatin1String(kCounterPath) || (path.startsWith(QLatin1String(kCounterPrefix)) &&
                                                   isValidName(path.mid(qsizetype(qstrlen(kCounterPrefix)))));
}

HttpResponse ReportEndpoints::namedCounter(const HttpRequest& request) {
    // The path is tested before the method, so a GET to an unusable name is answered with 404, and
    // 405 is left for addresses that do exist.
    if (!isCounterPath(request.path))
        return HttpResponse::error(404, QStringLiteral("not found"));
    if (request.method != "POST")
        return HttpResponse::error(405, QStringLiteral("method not allowed")).withHeader("Allow", "POST");
    return counter(request);
}

// A batch is a JSON array of record objects; a schedule event other than its start comes as one
// record object. Anything else is refused as a whole, and so is a batch that names a screen the
// request may not report for: nothing of it is stored.
HttpResponse ReportEndpoints::counter(const HttpRequest& request) {
    QString error;
    const std::optional<Json> body = parseJson(request.body, "counter body", &error);
    if (!body)
        return HttpResponse::error(400, QStringLiteral("body is not readable JSON (%1)").arg(error));
    if (!body->is_array() && !body->is_object())
        return HttpResponse::error(
            400, QStringLiteral("body must be a JSON array of record objects or one record object"));
    // A lone object counts as 1, because size() on an object would give its number of members. An
    // empty array gives 0 and is refused.
    const size_t count = body->is_array() ? body->size() : 1;
    if (count == 0 || count > size_t(kMaxCounterRecordsPerRequest))
        return HttpResponse::error(
            400, QStringLiteral("1 to %1 records per request").arg(kMaxCounterRecordsPerRequest));
    QList<Json> records;
    if (body->is_object())
        records.append(*body);
    // The loop does not run for a lone object, which was appended above. The index in the error
    // message counts from 0.
    for (size_t i = 0; body->is_array() && i < body->size(); ++i) {
        if (!(*body)[i].is_object())
            return HttpResponse::error(400,
                                       QStringLiteral("element %1 of the batch is not a JSON object").arg(i));
        records.append((*body)[i]);
    }
    QStringList codes;
    for (const Json& record : records) {
        // The member is looked up only after contains(), since reading a missing key of a const
        // JSON object is not allowed. A record without it goes on with an empty code.
        const QString code = record.contains("uniqueid") ? jsonText(record["uniqueid"]) : QString();
        if (!isValidCode(code))
            return HttpResponse::error(
                400, QStringLiteral("record with invalid uniqueid \"%1\"").arg(code.left(64)));
        // Collects each screen once, so a batch of 1000 records from one screen costs one access
        // check instead of 1000.
        if (!codes.contains(code))
            codes.append(code);
    }
    // One request carries one device token: every screen named in it must be the sender's.
    for (const QString& code : codes) {
        if (auto refusal = refuseCode(code, request))
            return *refusal;
    }
    // By now every record has been checked and every screen allowed. The request path goes along
    // as the destination of the plays. An exception from add() leaves through the transaction to
    // the wrapper set up in registerRoutes().
    const PlayStore::Added added =
        m_store.transaction([&] { return m_store.plays().add(request.path, records); });
    Json reply = Json::object();
    reply["ok"] = true;
    // Duplicates do not make the request fail: the answer is still 200 and gives their number
    // separately from the stored ones.
    reply["stored"] = added.stored;
    reply["duplicates"] = added.duplicates;
    return HttpResponse::json(200, reply);
}

} // namespace qb::service
