#pragma once

#include "completion.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QThreadPool>

#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace qb {

// The workers for work that would hold the UI thread too long, such as reading a playlist of many
// megabytes. Two threads: such work is rare and comes one piece at a time.
QThreadPool& offThreadPool();

// Runs `work` on a worker and resumes the awaiting coroutine on the application's thread with its
// result, or its exception. `work` must touch nothing the UI thread may change meanwhile: hand it
// its input by value. The result is moved, never copied, on its way back. Once the application
// object is gone, the result is dropped and the awaiting coroutine never resumes.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> offThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    static_assert(!std::is_void_v<Result>, "offThread answers a value");
    Completion<std::shared_ptr<Result>> done;
    offThreadPool().start([work = std::move(work), done]() mutable {
        std::shared_ptr<Result> value;
        std::exception_ptr error;
        try {
            value = std::make_shared<Result>(work());
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done, value = std::move(value), error]() mutable {
                if (error)
                    done.fail(error);
                else
                    done.complete(std::move(value));
            },
            Qt::QueuedConnection);
    });
    std::shared_ptr<Result> value = co_await done.wait();
    co_return std::move(*value);
}

// Frees a large container on a worker: a list of 100,000 records takes tens of ms to free. A small
// one is freed here and now.
template<typename Container>
void freeOffThread(Container&& items)
{
    static_assert(!std::is_lvalue_reference_v<Container>, "hand the container over with std::move");
    constexpr std::size_t kFreedHere = 2000;
    if (items.size() < kFreedHere) {
        Container gone = std::move(items);
        return;
    }
    auto held = std::make_shared<Container>(std::move(items));
    offThreadPool().start([held]() mutable { held.reset(); });
}

} // namespace qb
