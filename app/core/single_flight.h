#pragma once

#include "completion.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>

namespace qb {

// Runs one asynchronous operation at a time: while it runs, later callers await the same run and
// get the same result instead of starting a second one. The running operation does not depend on
// the SingleFlight object staying alive.
template<typename T>
class SingleFlight {
    struct Inner {
        std::optional<Completion<T>> running;
    };

public:
    SingleFlight() : m_inner(std::make_shared<Inner>()) {}

    bool isRunning() const { return m_inner->running.has_value(); }

    // start() is called only when nothing is running; it returns the task to share.
    template<typename Start>
    QCoro::Task<T> run(Start&& start)
    {
        if (!m_inner->running) {
            Completion<T> c;
            m_inner->running = c;
            finish(std::forward<Start>(start)(), c, m_inner);
            // An operation that finished without suspending has already cleared `running`.
            return detail::awaitCompletion(c);
        }
        return detail::awaitCompletion(*m_inner->running);
    }

private:
    static QCoro::Task<> finish(QCoro::Task<T> task, Completion<T> c, std::shared_ptr<Inner> inner)
    {
        std::exception_ptr error;
        std::optional<T> value;
        try {
            value.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        // Clear first, so that a waiter that starts a new run does not join this finished one.
        inner->running.reset();
        if (error)
            c.fail(error);
        else
            c.complete(std::move(*value));
    }

    std::shared_ptr<Inner> m_inner;
};

} // namespace qb
