#pragma once

#include "net/http_transport.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace qbtest {

// How an HTTP request ended, as a test reads it: an answer, or the kind and text of the error.
struct HttpOutcome {
    std::optional<qb::HttpResponse> response;
    std::optional<qb::HttpError::Kind> error;
    QString message;
};

// Runs a request task and turns an HttpError into an outcome, so a TaskProbe can hold either.
inline QCoro::Task<HttpOutcome> outcomeOf(QCoro::Task<qb::HttpResponse> task)
{
    try {
        // g++ 12 miscompiles a co_await inside a braced initializer: await first.
        qb::HttpResponse response = co_await task;
        co_return HttpOutcome{std::move(response), std::nullopt, {}};
    } catch (const qb::HttpError& e) {
        co_return HttpOutcome{std::nullopt, e.kind(), e.message()};
    }
}

} // namespace qbtest
