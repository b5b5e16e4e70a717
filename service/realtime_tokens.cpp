/*
 * Makes and verifies compact HS256 tokens that bind a screen code to an expiry time. issue() and
 * check() share the key, the clock and sign(), which works on the two encoded parts exactly as
 * they stand in the token, so verifying never serialises JSON again. check() starts from a result
 * that is Invalid by default and returns it at the first test that fails.
 */
#include "realtime_tokens.h"

#include "json_body.h"
#include "names.h"
#include "secrets.h"

#include <QList>
#include <QMessageAuthenticationCode>

namespace qb::service {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(kBase64Url);
}

std::optional<QByteArray> fromBase64Url(const QByteArray& text) {
    // Without the abort flag Qt skips characters outside the alphabet, so several different texts
    // would decode to the same bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<Json> jsonPart(const QByteArray& part) {
    const std::optional<QByteArray> bytes = fromBase64Url(part);
    if (!bytes)
        return std::nullopt;
    std::optional<Json> value = parseJsonQuietly(*bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

} // namespace

RealtimeTokens::RealtimeTokens(QByteArray key, qint64 ttlSecs, SecondsNow now)
    : m_key(std::move(key))
    , m_ttlSecs(ttlSecs)
    , m_now(std::move(now)) {}

QByteArray RealtimeTokens::sign(const QByteArray& signingInput) const {
    return QMessageAuthenticationCode::hash(signingInput, m_key, QCryptographicHash::Sha256);
}

QByteArray RealtimeTokens::issue(const QString& code) const {
    Json header = Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    const qint64 now = m_now();
    Json claims = Json::object();
    claims["sub"] = code.toStdString();
    claims["iat"] = now;
    claims["exp"] = now + m_ttlSecs;
    const QByteArray input = base64Url(dumpJson(header)) + '.' + base64Url(dumpJson(claims));
    return input + '.' + base64Url(sign(input));
}

RealtimeTokens::Check RealtimeTokens::check(const QByteArray& token) const {
    Check check;
    if (token.isEmpty() || token.size() > kMaxTokenBytes)
        return check;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return check;
    const std::optional<QByteArray> signature = fromBase64Url(parts[2]);
    // The signature is compared before either part is parsed, so the JSON reader gets only text
    // that was signed with m_key.
    if (!signature || !constantTimeEquals(*signature, sign(parts[0] + '.' + parts[1])))
        return check;
    const std::optional<Json> header = jsonPart(parts[0]);
    const std::optional<Json> claims = jsonPart(parts[1]);
    // A header without "alg" yields null here, which differs from "HS256" and is refused like any
    // other algorithm.
    if (!header || !claims || header->value("alg", Json()) != Json("HS256"))
        return check;
    const Json& sub = claims->value("sub", Json());
    const Json& exp = claims->value("exp", Json());
    const QString code = fromJsonString(sub);
    if (!isValidCode(code) || !exp.is_number_integer())
        return check;
    check.code = code;
    check.expiresAt = exp.get<qint64>();
    // The expiry second itself counts as expired: issued at 1000 with a lifetime of 60, a token is
    // Valid at 1059 and Expired at 1060. Code and expiry are filled in for both results.
    check.result = check.expiresAt <= m_now() ? Check::Result::Expired : Check::Result::Valid;
    return check;
}

} // namespace qb::service
