/*
 * Stands in for the connectivity query with an outcome chosen by the test. The current mode
 * decides how each query ends, and the stored types are used only when it answers. Queries are
 * counted whatever their outcome.
 */
#pragma once

#include "core/completion.h"
#include "net/connectivity.h"

#include <stdexcept>

namespace qbtest {

// Connectivity set by the test: an answer (std::nullopt = cannot tell), a failure, or no answer at
// all. set() also announces the change.
class FakeConnectivity final : public qb::Connectivity {
    Q_OBJECT

public:
    enum class Mode { Answer, Fail, Hang };

    void set(std::optional<QStringList> types)
    {
        // Setting types also leaves Fail or Hang, so setMode() has to come after set() to keep a
        // failure.
        m_mode = Mode::Answer;
        m_types = std::move(types);
        Q_EMIT changed();
    }
    void setMode(Mode mode) { m_mode = mode; }
    int queries() const { return m_queries; }

    QCoro::Task<std::optional<QStringList>> connectionTypes() override
    {
        ++m_queries;
        switch (m_mode) {
        case Mode::Fail:
            return failing();
        case Mode::Hang:
            return never();
        case Mode::Answer:
            break;
        }
        return ready(m_types);
    }

private:
    static QCoro::Task<std::optional<QStringList>> ready(std::optional<QStringList> types) { co_return types; }
    static QCoro::Task<std::optional<QStringList>> failing()
    {
        throw std::runtime_error("connectivity query failed");
        // Never reached, but it makes this a coroutine, so the exception surfaces where the task
        // is awaited and not at the call.
        co_return std::nullopt;
    }
    static QCoro::Task<std::optional<QStringList>> never()
    {
        // Nothing else holds this completion, so the wait never ends.
        qb::Completion<std::optional<QStringList>> unanswered;
        co_return co_await unanswered.wait();
    }

    Mode m_mode = Mode::Answer;
    std::optional<QStringList> m_types = QStringList{QStringLiteral("wifi")};
    int m_queries = 0;
};

} // namespace qbtest
