#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace qb {

// A probe that ended with an error; the message is what the diagnosis line shows.
class ProbeError : public std::runtime_error {
public:
    explicit ProbeError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The network probes of the connection diagnosis. Each completes when the probe succeeded and
// throws ProbeError (or any std::exception) when it failed; the caller applies the time limits.
class DiagnosisProbes {
public:
    virtual ~DiagnosisProbes() = default;

    // Resolves the host name.
    virtual QCoro::Task<> lookupHost(QString host) = 0;
    // Opens a TCP connection and closes it at once.
    virtual QCoro::Task<> connectTcp(QString address, quint16 port) = 0;
    // Sends HEAD for url with a client of its own, reads the reply to its end and closes the client.
    virtual QCoro::Task<> httpsHead(QUrl url) = 0;
};

} // namespace qb
