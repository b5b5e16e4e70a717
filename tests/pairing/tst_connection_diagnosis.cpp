/*
 * Runs ConnectionDiagnosis against scripted probes on a virtual clock, so that timeouts of many
 * seconds are checked without waiting. A diagnosis makes four probes in turn: a lookup of the
 * application server, a lookup of a public host, a TCP connection and an HTTPS request. Their
 * results are joined into one status line. Each test scripts the probes first, then calls
 * diagnose(), then advances the clock, because the results arrive through that clock.
 */
#include "core/deployment_settings.h"
#include "core/virtual_clock.h"
#include "fake_diagnosis_probes.h"
#include "pairing/connection_diagnosis.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qbtest;
using Behaviour = FakeDiagnosisProbes::Behaviour;

// The member order matters: probes holds the clock, and diagnosis is built from the three members
// above it, so those have to exist first and outlive it.
struct DiagnosisWorld {
    VirtualClock clock;
    DeploymentSettings settings;
    FakeDiagnosisProbes probes{clock};
    ConnectionDiagnosis diagnosis{clock, probes, settings};

    // The targets are filled in after diagnosis has been constructed, so the tests rely on it
    // reading the settings when a diagnosis runs.
    DiagnosisWorld()
    {
        settings.appServerBase = QStringLiteral("https://app.example.test");
        settings.diagnosisHost = QStringLiteral("public.example.org");
        settings.diagnosisIp = QStringLiteral("192.0.2.7");
    }
};

class TstConnectionDiagnosis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "dns" script applies to both lookups, so the probes end at 120, 240, 275 and 1175 ms.
    // The single lineChanged shows that the line is published once, when the last probe is done,
    // and not after each one.
    void probesRunInOrderAgainstTheConfiguredTargets()
    {
        DiagnosisWorld w;
        w.probes.set(QStringLiteral("dns"), {Behaviour::Kind::Ok, {}, 120ms});
        w.probes.set(QStringLiteral("tcp"), {Behaviour::Kind::Ok, {}, 35ms});
        w.probes.set(QStringLiteral("https"), {Behaviour::Kind::Ok, {}, 900ms});
        QSignalSpy changed(&w.diagnosis, &ConnectionDiagnosis::lineChanged);
        w.diagnosis.diagnose();
        // One after the other: the second lookup starts only when the first has finished.
        QCOMPARE(w.probes.calls, QStringList{"dns app.example.test"});
        w.clock.advance(120ms);
        QCOMPARE(w.probes.calls.size(), 2);
        w.clock.advance(2s);
        QCOMPARE(w.probes.calls, (QStringList{"dns app.example.test", "dns public.example.org", "tcp 192.0.2.7:443",
                                              "https https://public.example.org/"}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(w.diagnosis.line(), QStringLiteral("DNS app ok 120ms  ·  DNS google ok 120ms  ·  TCP 443 ok 35ms  ·  "
                                                    "HTTPS google ok 900ms"));
    }

    // Calls at 20 s and 59 s fall within the minute and are dropped without being queued, so the
    // count stays at one run of four probes. The call at 60 s is accepted, which makes the limit
    // inclusive.
    void atMostOneDiagnosisPerMinute()
    {
        DiagnosisWorld w;
        w.diagnosis.diagnose();
        w.clock.advance(20s);
        w.diagnosis.diagnose();
        w.clock.advance(39s);
        w.diagnosis.diagnose();
        w.clock.advance(1s);
        QCOMPARE(w.probes.calls.size(), 4);
        w.diagnosis.diagnose(); // a minute after the first start
        w.clock.advance(1s);
        QCOMPARE(w.probes.calls.size(), 8);
    }

    void hangingProbesTimeOutAtTheirOwnLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("dns") << "dns" << 12000 // both lookups hang, 6 s each
                             << "DNS app timeout  ·  DNS google timeout  ·  TCP 443 ok 0ms  ·  HTTPS google ok 0ms";
        QTest::newRow("tcp") << "tcp" << 7000
                             << "DNS app ok 0ms  ·  DNS google ok 0ms  ·  TCP 443 timeout  ·  HTTPS google ok 0ms";
        QTest::newRow("https") << "https" << 10000
                               << "DNS app ok 0ms  ·  DNS google ok 0ms  ·  TCP 443 ok 0ms  ·  HTTPS google timeout";
    }

    void hangingProbesTimeOutAtTheirOwnLimit()
    {
        QFETCH(QString, kind);
        QFETCH(int, limitMs);
        QFETCH(QString, line);
        DiagnosisWorld w;
        w.probes.set(kind, {Behaviour::Kind::Hang, {}, {}});
        w.diagnosis.diagnose();
        // One millisecond before the limit nothing may be published yet. In the "tcp" row the
        // other probes take 0 ms, so 6999 ms is still pending and 7000 ms gives the finished line.
        w.clock.advance(std::chrono::milliseconds(limitMs - 1));
        QVERIFY(w.diagnosis.line().isEmpty());
        QVERIFY(w.diagnosis.isRunning());
        w.clock.advance(1ms);
        QCOMPARE(w.diagnosis.line(), line);
        QVERIFY(!w.diagnosis.isRunning());
    }

    void failedProbesShowTheirShortenedError_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << "Host not found" << "Host not found";
        QTest::newRow("white space collapsed") << "Connection\n\t refused  by   peer" << "Connection refused by peer";
        // White space has to be collapsed before the cut. Cutting the raw text at 50 would spend
        // two characters on the extra blanks and leave 48 after collapsing, without the final "
        // s".
        QTest::newRow("cut to 50 after collapsing")
            << "Error   transferring https://public.example.org/ - server replied: Service Unavailable"
            << "Error transferring https://public.example.org/ - s";
    }

    void failedProbesShowTheirShortenedError()
    {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QCOMPARE(shown.size() <= ConnectionDiagnosis::kMaxErrorChars, true);
        DiagnosisWorld w;
        // The failure is scripted for one host, so the second lookup still succeeds. It also shows
        // that a failed probe does not stop the ones after it.
        w.probes.setHost(QStringLiteral("app.example.test"), {Behaviour::Kind::Fail, error, 300ms});
        w.diagnosis.diagnose();
        w.clock.advance(1s);
        QCOMPARE(w.diagnosis.line(),
                 QStringLiteral("DNS app ✗ %1  ·  DNS google ok 0ms  ·  TCP 443 ok 0ms  ·  HTTPS google ok 0ms").arg(shown));
    }

    // The diagnosis is destroyed while its first lookup is still out. When that lookup ends at 1
    // s, its result must neither touch the destroyed object nor start the second probe, so the
    // call count stays at one.
    void aDiagnosisOutlivedByItsOwnerChangesNothing()
    {
        VirtualClock clock;
        DeploymentSettings settings;
        FakeDiagnosisProbes probes{clock};
        probes.set(QStringLiteral("dns"), {Behaviour::Kind::Ok, {}, 1s});
        {
            ConnectionDiagnosis diagnosis(clock, probes, settings);
            diagnosis.diagnose();
        }
        clock.advance(30s); // the probes finish after their owner is gone
        QCOMPARE(probes.calls.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstConnectionDiagnosis)
#include "tst_connection_diagnosis.moc"
