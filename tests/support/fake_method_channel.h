/*
 * Serves calls from a table keyed by method name, which the test fills and invoke() reads.
 * invoke() notes the call, then returns one of three coroutines: an immediate NotAvailable, the
 * scripted result after a wait on the clock, or a wait without end. An entry is not used up: it
 * serves later calls too until the method is scripted again.
 */
#pragma once

#include "core/async_wait.h"
#include "core/method_channel.h"

#include <QHash>
#include <QList>
#include <QPair>

namespace qbtest {

// A host that answers from a script: per method a value, an error or a hang, optionally after a
// delay on the (virtual) clock. Unscripted methods answer NotAvailable. Every call is recorded.
class FakeMethodChannel final : public qb::MethodChannel {
    Q_OBJECT

public:
    FakeMethodChannel(QString name, qb::Clock& clock)
        : MethodChannel(std::move(name), clock)
        , m_clock(clock)
    {
    }

    void answer(const QString& method, const QVariant& value, qb::Duration delay = qb::Duration::zero())
    {
        m_script.insert(method, Step{qb::MethodResult::success(value), delay, false});
    }
    void fail(const QString& method, const QString& message)
    {
        m_script.insert(method, Step{qb::MethodResult::failure(message), qb::Duration::zero(), false});
    }
    void hang(const QString& method) { m_script.insert(method, Step{{}, qb::Duration::zero(), true}); }

    // The host calls into the player.
    void pushFromHost(const QString& method, const QVariant& args) { Q_EMIT hostCall(method, args); }

    QList<QPair<QString, QVariant>> calls() const { return m_calls; }
    int callCount(const QString& method) const
    {
        int n = 0;
        for (const auto& c : m_calls)
            n += c.first == method ? 1 : 0;
        return n;
    }

protected:
    QCoro::Task<qb::MethodResult> invoke(QString method, QVariant args) override
    {
        // Recorded before the lookup, so hanging and unscripted calls count too.
        m_calls.append({method, args});
        const auto it = m_script.constFind(method);
        if (it == m_script.constEnd())
            return ready(qb::MethodResult::notAvailable(QStringLiteral("unscripted")));
        // Tested before the result is used, because hang() stores only a default one.
        if (it->hang)
            return never();
        return later(m_clock, it->result, it->delay);
    }

private:
    struct Step {
        qb::MethodResult result;
        qb::Duration delay;
        bool hang;
    };

    static QCoro::Task<qb::MethodResult> ready(qb::MethodResult r) { co_return r; }
    // Takes the result by value, so scripting the method again during the wait does not change the
    // answer of a call already under way.
    static QCoro::Task<qb::MethodResult> later(qb::Clock& clock, qb::MethodResult r, qb::Duration d)
    {
        co_await qb::sleepFor(clock, d);
        co_return r;
    }
    static QCoro::Task<qb::MethodResult> never()
    {
        // Lives in the suspended coroutine and nothing completes it, so the await does not return.
        qb::Completion<qb::MethodResult> never;
        co_return co_await never.wait();
    }

    // Held by reference: the clock must outlive the channel and its delayed answers.
    qb::Clock& m_clock;
    QHash<QString, Step> m_script;
    QList<QPair<QString, QVariant>> m_calls;
};

} // namespace qbtest
