#pragma once

#include "error_text.h"
#include "print.h"

#include <QCoroTask>
#include <QString>

#include <utility>

namespace qb {

namespace detail {

template<typename T>
QCoro::Task<> awaitAndLogFailure(QCoro::Task<T> task, QString what)
{
    try {
        co_await task;
    } catch (...) {
        appPrint(QStringLiteral("⚠️ ") + what + QStringLiteral(" failed: ") + currentErrorText());
    }
}

} // namespace detail

// Lets a started task run on without anyone awaiting it (a timer's step, a call that answers at
// once). Its result is dropped; an exception it lets out is logged as "⚠️ <what> failed: <error>"
// instead of vanishing with the task. The task keeps its own owner checks (StaleGuard).
template<typename T>
void detachTask(QCoro::Task<T> task, QString what)
{
    detail::awaitAndLogFailure(std::move(task), std::move(what));
}

} // namespace qb
