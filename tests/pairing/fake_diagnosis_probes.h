#pragma once

#include "core/async_wait.h"
#include "core/clock.h"
#include "core/completion.h"
#include "pairing/diagnosis_probes.h"

#include <QHash>
#include <QStringList>

namespace qbtest {

// Diagnosis probes scripted by the test: each probe kind ("dns", "tcp", "https") succeeds, fails
// with a message or hangs, optionally after a delay on the clock. Every call is recorded as
// "kind target".
class FakeDiagnosisProbes final : public qb::DiagnosisProbes {
public:
    struct Behaviour {
        enum class Kind { Ok, Fail, Hang } kind = Kind::Ok;
        QString error;
        qb::Duration delay = qb::Duration::zero();
    };

    explicit FakeDiagnosisProbes(qb::Clock& clock) : m_clock(clock) {}

    void set(const QString& kind, Behaviour behaviour) { m_behaviour.insert(kind, behaviour); }
    // The behaviour of the DNS lookup of one host only.
    void setHost(const QString& host, Behaviour behaviour) { m_behaviour.insert(QStringLiteral("dns ") + host, behaviour); }

    QStringList calls;

    QCoro::Task<> lookupHost(QString host) override
    {
        calls << QStringLiteral("dns ") + host;
        const QString hostKey = QStringLiteral("dns ") + host;
        return run(m_behaviour.value(hostKey, m_behaviour.value(QStringLiteral("dns"))));
    }
    QCoro::Task<> connectTcp(QString address, quint16 port) override
    {
        calls << QStringLiteral("tcp %1:%2").arg(address).arg(port);
        return run(m_behaviour.value(QStringLiteral("tcp")));
    }
    QCoro::Task<> httpsHead(QUrl url) override
    {
        calls << QStringLiteral("https ") + url.toString();
        return run(m_behaviour.value(QStringLiteral("https")));
    }

private:
    QCoro::Task<> run(Behaviour behaviour)
    {
        qb::Clock& clock = m_clock;
        if (behaviour.kind == Behaviour::Kind::Hang) {
            qb::Completion<qb::Done> never;
            co_await never.wait();
        }
        co_await qb::sleepFor(clock, behaviour.delay);
        if (behaviour.kind == Behaviour::Kind::Fail)
            throw qb::ProbeError(behaviour.error);
    }

    qb::Clock& m_clock;
    QHash<QString, Behaviour> m_behaviour;
};

} // namespace qbtest
