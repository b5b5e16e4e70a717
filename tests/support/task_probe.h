#pragma once

#include "core/completion.h"

#include <QCoroTask>

namespace qbtest {

// Holds the outcome of a task started by a test, so the test can move the clock and then look.
template<typename T>
class TaskProbe {
public:
    explicit TaskProbe(QCoro::Task<T> task) { qb::detail::pipeInto(std::move(task), m_result); }
    bool isDone() const { return m_result.isDone(); }
    bool hasFailed() const { return m_result.hasFailed(); }
    T value() const { return *m_result.tryValue(); }

private:
    qb::Completion<T> m_result;
};

class VoidTaskProbe {
public:
    explicit VoidTaskProbe(QCoro::Task<> task) { qb::detail::pipeInto(std::move(task), m_result); }
    bool isDone() const { return m_result.isDone(); }
    bool hasFailed() const { return m_result.hasFailed(); }

private:
    qb::Completion<qb::Done> m_result;
};

} // namespace qbtest
