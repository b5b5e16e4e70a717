#pragma once

#include "core/completion.h"
#include "core/stale_guard.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

class Endpoints;
class HttpAccess;
class Prefs;
class SecretStore;

// The device token of this screen. It is fetched once per pairing code, kept in the protected
// secret store so it survives restarts, handed to the HTTP layer for the "X-TV-Token" header and
// renewed when the server or a remote command says it is missing or bad. The token is never
// logged and never written to the preferences.
class TvAuth : public QObject {
    Q_OBJECT

public:
    static constexpr auto kRequestTimeout = std::chrono::seconds(15);

    TvAuth(HttpAccess& http, SecretStore& secrets, Prefs& prefs, const Endpoints& endpoints,
           QObject* parent = nullptr);

    // Completes when a token for code is in place or the attempt has ended; never fails. Calls for
    // the same code while one runs share it.
    QCoro::Task<> ensure(QString code);
    // Drops the stored token of code and fetches a new one.
    QCoro::Task<> renew(QString code);

    std::optional<QString> tokenCode() const { return m_tokenCode; }
    std::optional<QString> wantedCode() const { return m_wantedCode; }

    static QString storageKey(const QString& code) { return QStringLiteral("tv_token_") + code; }

private:
    QCoro::Task<> request(QString code);
    void finished(const QString& code, quint64 generation);
    std::optional<QString> readStored(const QString& code);
    bool isCurrent(const QString& code, quint64 generation) const;
    void use(const QString& code, const QString& token);

    HttpAccess& m_http;
    SecretStore& m_secrets;
    Prefs& m_prefs;
    const Endpoints& m_endpoints;

    std::optional<QString> m_tokenCode;
    std::optional<QString> m_wantedCode;
    Generation m_tokenGeneration;
    struct Running {
        quint64 generation;
        Completion<Done> done;
    };
    QHash<QString, Running> m_running;
};

} // namespace qb
