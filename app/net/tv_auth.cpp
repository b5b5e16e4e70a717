/*
 * Obtains the token for a pairing code and places it in the HTTP layer. ensure() starts request()
 * or joins one already running for that code; request() tries the stored copy before asking the
 * server, and finished() releases everyone waiting. m_running holds one entry per code, while the
 * generation separates requests begun before a renew() from later ones. A result reaches the HTTP
 * layer only if isCurrent() still holds.
 */
#include "tv_auth.h"

#include "core/json_reader.h"
#include "core/prefs.h"
#include "core/print.h"
#include "endpoints.h"
#include "http_access.h"
#include "secret_store.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace qb {

namespace {
using Json = nlohmann::ordered_json;

QString errorText(const Json& value)
{
    // A string is taken as it is, since dump() would put JSON quotes around it.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}
} // namespace

TvAuth::TvAuth(HttpAccess& http, SecretStore& secrets, Prefs& prefs, const Endpoints& endpoints, QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_secrets(secrets)
    , m_prefs(prefs)
    , m_endpoints(endpoints)
{
}

bool TvAuth::isCurrent(const QString& code, quint64 generation) const
{
    // The generation rules out requests begun before a renewal; the code rules out those overtaken
    // by an ensure() for another code.
    return generation == m_tokenGeneration.value() && m_wantedCode == code;
}

void TvAuth::use(const QString& code, const QString& token)
{
    m_tokenCode = code;
    m_http.setTvToken(token);
}

QCoro::Task<> TvAuth::ensure(QString code)
{
    if (code.isEmpty())
        co_return;
    // Set before request() starts, because isCurrent() compares against it there; the latest call
    // decides which code is wanted.
    m_wantedCode = code;
    if (m_tokenCode == code && m_http.tvToken() && !m_http.tvToken()->isEmpty())
        co_return;
    if (!m_running.contains(code)) {
        const quint64 generation = m_tokenGeneration.value();
        // Inserted before request() runs: with a stored token that call gets to finished() without
        // suspending, and an entry added afterwards would never be removed.
        m_running.insert(code, Running{generation, Completion<Done>()});
        request(code); // runs on its own; finished() ends the shared wait
    }
    // The completion is copied: the entry may be replaced or removed while this call waits.
    const auto it = m_running.constFind(code);
    if (it == m_running.constEnd()) // the request already ended
        co_return;
    const Completion<Done> done = it->done;
    co_await done.wait();
}

void TvAuth::finished(const QString& code, quint64 generation)
{
    const auto it = m_running.find(code);
    if (it == m_running.end() || it->generation != generation)
        return; // a renewal forgot this request; its waiters were already released
    Completion<Done> done = it->done;
    // Erased before the waiters are released, so one that calls ensure() again cannot join a
    // request that has ended.
    m_running.erase(it);
    done.complete(Done{});
}

std::optional<QString> TvAuth::readStored(const QString& code)
{
    const QString key = storageKey(code);
    if (auto token = m_secrets.read(key); token && !token->isEmpty())
        return token;
    // An older copy kept the token in the preferences: move it into the protected store, once.
    const auto legacy = m_prefs.getString(key);
    if (!legacy)
        return std::nullopt;
    m_prefs.remove(key);
    if (legacy->isEmpty())
        return std::nullopt;
    m_secrets.write(key, *legacy);
    return legacy;
}

QCoro::Task<> TvAuth::request(QString code)
{
    // Remembered from the start, since a renewal may advance the member during the wait.
    const quint64 generation = m_tokenGeneration.value();
    QPointer<TvAuth> self(this);

    if (const auto stored = readStored(code)) {
        if (isCurrent(code, generation))
            use(code, *stored);
        finished(code, generation);
        co_return;
    }
    if (isCurrent(code, generation))
        m_http.setTvToken(std::nullopt); // requests go out without the header until a token exists

    std::optional<HttpResponse> reply;
    QString failure;
    // Built outside the awaited expression: g++ 12 miscompiles string literals inside co_await.
    const HttpForm form{{QStringLiteral("code"), code}};
    const QUrl url = m_endpoints.tvToken();
    try {
        reply = co_await m_http.httpPost(url, form, {}, kRequestTimeout);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The object may have been destroyed during the wait, so this check comes before any member is
    // used.
    if (!self)
        co_return;

    if (reply) {
        const Json body = JsonReader::parse(reply->body, "tv token reply");
        // Only a 200 reply counts as malformed here; a 502 with an HTML body goes to the last
        // branch and is reported as "502".
        if (body.is_discarded() && reply->status == 200) {
            failure = QStringLiteral("reply is not JSON");
        } else if (reply->status == 200 && body.is_object() && body.value("ok", Json()) == Json(true)
                   && body.contains("token") && body["token"].is_string()) {
            const QString token = QString::fromStdString(body["token"].get<std::string>());
            m_secrets.write(storageKey(code), token);
            if (isCurrent(code, generation)) {
                use(code, token);
                appPrint(QStringLiteral("🔑 TV token mil gaya"));
            }
        } else {
            const QString why = body.is_object() && body.contains("error") ? errorText(body["error"])
                                                                           : QString::number(reply->status);
            appPrint(QStringLiteral("🔑 TV token nahi mila: ") + why);
        }
    }
    if (!failure.isEmpty())
        appPrint(QStringLiteral("🔑 TV token: %1 (baad mein dobara)").arg(failure));
    // Reached after success, refusal and a caught failure alike, so waiters are released in each
    // case; there is no retry here.
    finished(code, generation);
}

QCoro::Task<> TvAuth::renew(QString code)
{
    if (code.isEmpty())
        co_return;
    // Advanced before ensure() inserts the new entry, so the old request's finished() sees a
    // different generation and leaves that entry alone.
    m_tokenGeneration.advance();
    // Whoever waits on the forgotten request is released now; its late result cannot become current.
    if (const auto it = m_running.find(code); it != m_running.end()) {
        Completion<Done> done = it->done;
        m_running.erase(it);
        done.complete(Done{});
    }
    m_wantedCode = code;
    // If the stored copy stayed, request() would read the old token back instead of asking the
    // server. Clearing the HTTP token and m_tokenCode likewise keeps ensure() from returning
    // early.
    m_secrets.remove(storageKey(code));
    m_http.setTvToken(std::nullopt);
    m_tokenCode.reset();
    appPrint(QStringLiteral("🔑 TV token dobara le rahe hain"));
    co_await ensure(code);
}

} // namespace qb
