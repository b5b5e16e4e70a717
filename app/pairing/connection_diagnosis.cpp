/*
 * Turns a request for a diagnosis into one line of text. diagnose() applies the rate limit and
 * launches the coroutine run(), which awaits step() once per probe and publishes the joined
 * results with lineChanged. The caller does not wait, and the previous line stays readable until
 * the new one is complete. After each step run() asks its StaleGuard before it touches a member
 * again, because the object may have ended meanwhile.
 */
#include "connection_diagnosis.h"

#include "core/async_wait.h"
#include "core/deployment_settings.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "diagnosis_probes.h"

#include <QRegularExpression>
#include <QUrl>

namespace qb {

ConnectionDiagnosis::ConnectionDiagnosis(Clock& clock, DiagnosisProbes& probes, const DeploymentSettings& settings,
                                         QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_probes(probes)
    , m_settings(settings)
{
}

void ConnectionDiagnosis::diagnose()
{
    const qint64 now = m_clock.monotonicMs();
    // The minute counts from the last start, not from its end. The four limits add up to 6 + 6 + 7
    // + 10 = 29 s, so a run is normally over before the next may begin.
    if (m_lastStartMs && now - *m_lastStartMs < kMinInterval.count())
        return;
    m_lastStartMs = now;
    run();
}

QString ConnectionDiagnosis::shortError(const QString& error)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString text = error;
    text.replace(whiteSpace, QStringLiteral(" "));
    return text.left(kMaxErrorChars);
}

QCoro::Task<> ConnectionDiagnosis::run()
{
    const StaleGuard guard(this);
    m_running = true;
    const QString appHost = QUrl(m_settings.appServerBase).host();
    const QString publicHost = m_settings.diagnosisHost;
    const QString publicIp = m_settings.diagnosisIp;
    DiagnosisProbes* probes = &m_probes;

    QStringList results;
    results << co_await step(QStringLiteral("DNS app"), probes->lookupHost(appHost), kDnsLimit);
    if (guard.isStale())
        co_return;
    results << co_await step(QStringLiteral("DNS google"), probes->lookupHost(publicHost), kDnsLimit);
    if (guard.isStale())
        co_return;
    results << co_await step(QStringLiteral("TCP 443"), probes->connectTcp(publicIp, 443), kTcpLimit);
    if (guard.isStale())
        co_return;
    QUrl root;
    root.setScheme(QStringLiteral("https"));
    root.setHost(publicHost);
    root.setPath(QStringLiteral("/"));
    results << co_await step(QStringLiteral("HTTPS google"), probes->httpsHead(root), kHttpsLimit);
    if (guard.isStale())
        co_return;

    // Cleared before the signal, so a slot that reads isRunning() already sees the finished state.
    m_running = false;
    m_line = results.join(QStringLiteral("  ·  "));
    Q_EMIT lineChanged();
}

QCoro::Task<QString> ConnectionDiagnosis::step(QString label, QCoro::Task<> probe, Duration limit)
{
    // Only the clock is touched after the await: it outlives every screen.
    Clock& clock = m_clock;
    const qint64 started = clock.monotonicMs();
    // A failing probe becomes text here instead of an exception, so run() still goes on to the
    // remaining probes.
    try {
        const bool finished = co_await withTimeout(clock, std::move(probe), limit);
        if (!finished)
            co_return label + QStringLiteral(" timeout");
        co_return QStringLiteral("%1 ok %2ms").arg(label).arg(clock.monotonicMs() - started);
    } catch (const std::exception& e) {
        co_return label + QStringLiteral(" ✗ ") + shortError(QString::fromUtf8(e.what()));
    }
}

} // namespace qb
