#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace qb {

struct Done {}; // the value of a completion that carries none

// A one-shot result that any number of coroutines can await. Copies share the same state, so a
// completion can be handed to a callback and awaited elsewhere. The first complete()/fail() wins.
template<typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error; }
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done(); }
    bool hasFailed() const { return static_cast<bool>(m_state->error); }
    // The value once completed; std::nullopt while pending or after a failure.
    std::optional<T> tryValue() const { return m_state->value; }

    void complete(T value)
    {
        if (m_state->done())
            return;
        m_state->value.emplace(std::move(value));
        resumeAll();
    }

    void fail(std::exception_ptr error)
    {
        if (m_state->done())
            return;
        m_state->error = error;
        resumeAll();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };

    Awaiter wait() const { return Awaiter{m_state}; }

private:
    void resumeAll()
    {
        auto keep = m_state; // a waiter may drop the last other reference
        auto waiters = std::move(keep->waiters);
        keep->waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> m_state;
};

namespace detail {

// Awaits a task and hands its outcome to a completion. Takes everything by value: it runs detached.
template<typename T>
QCoro::Task<> pipeInto(QCoro::Task<T> task, Completion<T> out)
{
    try {
        out.complete(co_await task);
    } catch (...) {
        out.fail(std::current_exception());
    }
}

inline QCoro::Task<> pipeInto(QCoro::Task<> task, Completion<Done> out)
{
    try {
        co_await task;
        out.complete(Done{});
    } catch (...) {
        out.fail(std::current_exception());
    }
}

template<typename T>
QCoro::Task<T> awaitCompletion(Completion<T> c)
{
    co_return co_await c.wait();
}

inline QCoro::Task<> awaitCompletionVoid(Completion<Done> c)
{
    co_await c.wait();
}

} // namespace detail

} // namespace qb
