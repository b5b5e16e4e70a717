/*
 * Keeps a trace of each request under the known screens it names, whatever its endpoint answers.
 * codesOf() finds the codes in the place each path carries them, and observe() then writes, per
 * code, the request with its token state and, if permitted, its health header. Access is not
 * decided here: a wrong token is recorded as such.
 */
#include "request_recorder.h"

#include "device_auth.h"
#include "json_body.h"
#include "names.h"
#include "report_endpoints.h"
#include "store.h"

namespace qb::service {

QStringList RequestRecorder::codesOf(const HttpRequest& request) {
    QStringList codes;
    // Every source goes through this filter, which drops malformed and repeated codes and stops at
    // the limit: a batch naming 30 screens is listed for the first 20.
    const auto add = [&codes](const QString& code) {
        if (isValidCode(code) && !codes.contains(code) && codes.size() < kMaxCodesPerRequest)
            codes.append(code);
    };
    if (const auto code = request.query.find(QStringLiteral("code")))
        add(*code);
    if (request.method == "POST" && request.path == QLatin1String("/tv_token.php"))
        add(request.form().value(QStringLiteral("code")));
    if (request.method == "POST" && request.path == QLatin1String("/getgeo.php"))
        add(request.form().value(QStringLiteral("pairingCode")));
    if (request.method == "POST" && ReportEndpoints::isCounterPath(request.path)) {
        // The endpoint reads the body too, and logs what it refuses.
        const std::optional<Json> body = parseJsonQuietly(request.body);
        if (body && (body->is_array() || body->is_object())) {
            // A lone record object is wrapped in an array so that one loop serves both forms.
            const Json records = body->is_array() ? *body : Json::array({*body});
            for (const Json& record : records) {
                if (record.is_object() && record.contains("uniqueid"))
                    add(jsonText(record["uniqueid"]));
            }
        }
    }
    return codes;
}

void RequestRecorder::observe(const HttpRequest& request, const std::optional<FaultMode>& fault) {
    const QByteArray token = request.header("x-tv-token");
    const bool hasHealth = request.hasHeader("x-tv-health");
    for (const QString& code : codesOf(request)) {
        // Unknown codes leave no record, and the dereference of screen(code) below relies on this
        // test.
        if (!m_store.exists(code))
            continue;
        // The same token is judged anew for each code, so one request can be valid for one screen
        // and not for another.
        const TokenState state = m_store.checkDeviceToken(code, token);
        Json entry = Json::object();
        entry["method"] = request.method.toStdString();
        entry["target"] = request.target().left(kMaxTargetChars).toStdString();
        entry["token"] = tokenStateName(state).toStdString();
        entry["health"] = hasHealth;
        entry["fault"] = fault ? Json(fault->text().toStdString()) : Json();
        // One write for both: what a request about a known code costs stays small.
        m_store.transaction([&] {
            m_store.noteTokenState(code, state);
            m_store.addRecord(code, QLatin1String(Store::kRequest), entry);
        });

        if (fault || !hasHealth)
            continue;
        // Health reports are kept only from a request that may act as the screen (its token, or its
        // device before it has one); the request itself stays listed above, marked with its token state.
        if (state != TokenState::Valid && !m_store.mayIssueWithoutToken(*m_store.screen(code), peerText(request)))
            continue;
        const QByteArray header = request.header("x-tv-health");
        Json health = Json::object();
        health["path"] = request.path.toStdString();
        health["header"] = QString::fromLatin1(header.left(kMaxHealthHeaderBytes)).toStdString();
        const auto decoded = QByteArray::fromBase64Encoding(
            header, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        std::optional<Json> record;
        // A header above 16384 bytes is kept cut to that length with a null record. Text that is
        // not base64url, or not a JSON object, also gives null while the raw header stays
        // readable.
        if (header.size() <= kMaxHealthHeaderBytes && decoded)
            record = parseJson(*decoded, "health header");
        health["record"] = record && record->is_object() ? *record : Json();
        m_store.addRecord(code, QLatin1String(Store::kHealth), health);
    }
}

} // namespace qb::service
