#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace qb::service {

// Connection tokens of the real-time channel: compact JWTs signed with HMAC-SHA256 (the form a
// Centrifugo server reads with its HMAC secret key), {"sub": CODE, "iat": …, "exp": …}. The key is
// a setting of the service (a file), never part of the program.
class RealtimeTokens {
public:
    using SecondsNow = std::function<qint64()>;

    RealtimeTokens(QByteArray key, qint64 ttlSecs, SecondsNow now);

    QByteArray issue(const QString& code) const;

    struct Check {
        enum class Result { Valid, Invalid, Expired };
        Result result = Result::Invalid;
        QString code;
        qint64 expiresAt = 0; // seconds since the epoch
    };
    // Reads a token: its form, algorithm, signature, subject and expiry.
    Check check(const QByteArray& token) const;

    qint64 ttlSecs() const { return m_ttlSecs; }
    qint64 now() const { return m_now(); }

    // Tokens are small; anything longer is refused before it is looked at.
    static constexpr qsizetype kMaxTokenBytes = 4096;

private:
    QByteArray sign(const QByteArray& signingInput) const;

    QByteArray m_key;
    qint64 m_ttlSecs;
    SecondsNow m_now;
};

} // namespace qb::service
