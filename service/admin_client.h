#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace qb::service {

// The command-line client of the admin API: one command, one request, the JSON answer printed.
class AdminClient {
public:
    struct Result {
        int exitCode = 0;  // 0 ok, 1 HTTP or connection error, 2 wrong usage
        QByteArray output; // for stdout
        QString error;     // for stderr
    };

    AdminClient(QUrl server, QByteArray key, int timeoutMs = 30000);

    // Runs a command such as {"pair", "123456", "demo"}; waits for the answer.
    Result run(const QStringList& command);

    static QString usage();

private:
    struct Call {
        QByteArray method;
        QString path;
        QByteArray body;
        QString query;    // "code=123456", or ""
        bool raw = false; // the answer is printed as it comes (CSV), not as indented JSON
        QString saveTo;   // the answer's body goes into this file instead
    };
    std::optional<Call> callFor(const QStringList& command, QString* error) const;
    std::optional<Call> realtimeCall(const QStringList& command, QString* error) const;
    Result send(const Call& call);

    QUrl m_server;
    QByteArray m_key;
    int m_timeoutMs;
};

} // namespace qb::service
