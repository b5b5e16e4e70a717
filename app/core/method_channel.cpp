/*
 * Answers calls to a host with a MethodResult, whatever happens to the call. call() starts
 * invoke() and hands its task to limited(), which wraps it in guarded() and waits under the
 * clock's limit, so an exception thrown in the task becomes an Error and a passed limit a Timeout.
 */
#include "method_channel.h"

#include "async_wait.h"

namespace qb {

namespace {
QCoro::Task<MethodResult> guarded(QCoro::Task<MethodResult> task)
{
    try {
        co_return co_await task;
    } catch (const std::exception& e) {
        co_return MethodResult::failure(QString::fromUtf8(e.what()));
    } catch (...) {
        co_return MethodResult::failure(QStringLiteral("unknown error"));
    }
}

QCoro::Task<MethodResult> limited(Clock& clock, QCoro::Task<MethodResult> task, Duration limit, QString method)
{
    // The guard sits inside the wait, so exceptions have become results by then and an empty
    // answer is left to mean that the limit passed.
    auto result = co_await withTimeout(clock, guarded(std::move(task)), limit);
    if (!result)
        co_return MethodResult{MethodResult::Status::Timeout, {},
                               QStringLiteral("%1 timed out after %2 ms").arg(method).arg(limit.count())};
    co_return std::move(*result);
}
} // namespace

MethodChannel::MethodChannel(QString name, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_clock(clock)
{
}

QCoro::Task<MethodResult> MethodChannel::call(QString method, QVariant args, Duration limit)
{
    // Not a coroutine itself: the returned task does not touch this channel after the call starts.
    return limited(m_clock, invoke(method, std::move(args)), limit, method);
}

QCoro::Task<MethodResult> UnavailableMethodChannel::invoke(QString method, QVariant)
{
    co_return MethodResult::notAvailable(QStringLiteral("no host for %1 (%2)").arg(name(), method));
}

} // namespace qb
