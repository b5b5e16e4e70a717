/*
 * Lets a task without a value use the timeout for valued tasks by having it return Done.
 */
#include "async_wait.h"

namespace qb {

namespace {
QCoro::Task<Done> asDone(QCoro::Task<> task)
{
    co_await task;
    co_return Done{};
}
} // namespace

QCoro::Task<bool> withTimeout(Clock& clock, QCoro::Task<> task, Duration limit)
{
    const auto result = co_await withTimeout(clock, asDone(std::move(task)), limit);
    co_return result.has_value();
}

} // namespace qb
