#pragma once

#include "core/clock.h"
#include "diagnosis_probes.h"

namespace qb {

class HttpTransport;

// The diagnosis probes on the real network: QHostInfo, QTcpSocket and a fresh client of the HTTP
// transport. A probe that has not finished after kGiveUp is abandoned (the socket aborted, the
// client closed), so nothing of it stays behind.
class SystemDiagnosisProbes final : public DiagnosisProbes {
public:
    static constexpr Duration kGiveUp = std::chrono::seconds(30);

    SystemDiagnosisProbes(Clock& clock, HttpTransport& transport);

    QCoro::Task<> lookupHost(QString host) override;
    QCoro::Task<> connectTcp(QString address, quint16 port) override;
    QCoro::Task<> httpsHead(QUrl url) override;

private:
    Clock& m_clock;
    HttpTransport& m_transport;
};

} // namespace qb
