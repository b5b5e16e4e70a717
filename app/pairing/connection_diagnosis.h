#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

class DiagnosisProbes;
struct DeploymentSettings;

// Why the server cannot be reached, in one short line for the installer in front of the screen:
// four timed probes (the server's name, a public name, a TCP connection to a public address, an
// HTTPS request to the public site), run one after the other, at most once a minute. Results are
// "<label> ok <ms>ms", "<label> timeout" or "<label> ✗ <error>", joined with "  ·  ".
class ConnectionDiagnosis : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kMinInterval = std::chrono::seconds(60);
    static constexpr Duration kDnsLimit = std::chrono::seconds(6);
    static constexpr Duration kTcpLimit = std::chrono::seconds(7);
    static constexpr Duration kHttpsLimit = std::chrono::seconds(10);
    static constexpr int kMaxErrorChars = 50;

    ConnectionDiagnosis(Clock& clock, DiagnosisProbes& probes, const DeploymentSettings& settings,
                        QObject* parent = nullptr);

    // Starts a diagnosis unless one started less than a minute ago.
    void diagnose();

    // The last result line; empty before the first diagnosis has finished.
    QString line() const { return m_line; }
    bool isRunning() const { return m_running; }

    // The error part of a failed step: white space runs collapsed to one blank, cut to 50
    // characters.
    static QString shortError(const QString& error);

Q_SIGNALS:
    void lineChanged();

private:
    QCoro::Task<> run();
    QCoro::Task<QString> step(QString label, QCoro::Task<> probe, Duration limit);

    Clock& m_clock;
    DiagnosisProbes& m_probes;
    const DeploymentSettings& m_settings;
    std::optional<qint64> m_lastStartMs; // monotonic
    QString m_line;
    bool m_running = false;
};

} // namespace qb
