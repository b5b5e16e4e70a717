#pragma once

#include "clock.h"
#include "completion.h"

#include <QCoroTask>

#include <optional>

namespace qb {

// co_await sleepFor(clock, 5s): resumes the coroutine after the delay on the given clock.
// A zero or negative delay does not suspend.
struct SleepAwaiter {
    Clock* clock;
    Duration delay;
    bool await_ready() const noexcept { return delay <= Duration::zero(); }
    void await_suspend(std::coroutine_handle<> h) const
    {
        clock->schedule(delay, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

inline SleepAwaiter sleepFor(Clock& clock, Duration delay)
{
    return SleepAwaiter{&clock, delay};
}

namespace detail {

template<typename T>
QCoro::Task<> relayInto(Completion<T> from, Completion<std::optional<T>> to)
{
    try {
        to.complete(std::optional<T>(co_await from.wait()));
    } catch (...) {
        to.fail(std::current_exception());
    }
}

} // namespace detail

// Awaits task for at most limit. Answers std::nullopt when the limit passed first; the task itself
// cannot be cancelled and runs on, its late result is dropped. An exception of the task is rethrown.
template<typename T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, QCoro::Task<T> task, Duration limit)
{
    Completion<std::optional<T>> first;
    Completion<T> result;
    detail::pipeInto(std::move(task), result);
    if (result.isDone()) {
        co_return co_await result.wait();
    }
    ClockTimer timer(clock);
    timer.start(limit, [first]() mutable { first.complete(std::nullopt); });
    detail::relayInto(result, first);
    co_return co_await first.wait();
}

// Same for a task without a value: true when it finished within the limit.
QCoro::Task<bool> withTimeout(Clock& clock, QCoro::Task<> task, Duration limit);


} // namespace qb
