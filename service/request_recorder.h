#pragma once

#include "faults.h"
#include "http_request.h"

#include <QStringList>

#include <optional>

namespace qb::service {

class Store;

// Keeps, per known screen, what its requests carried: method and target, whether "X-TV-Token" was
// absent, valid or invalid, and every "X-TV-Health" value (decoded when it is the expected
// base64url JSON). The token itself is never stored.
class RequestRecorder {
public:
    explicit RequestRecorder(Store& store)
        : m_store(store) {}

    void observe(const HttpRequest& request, const std::optional<FaultMode>& fault);

    // The pairing codes a request is about: its "code" query parameter, the "code" or
    // "pairingCode" form field, or the "uniqueid" of counter records (on every counter path).
    static QStringList codesOf(const HttpRequest& request);

    static constexpr qsizetype kMaxTargetChars = 2048;
    static constexpr qsizetype kMaxHealthHeaderBytes = 16 * 1024;
    static constexpr int kMaxCodesPerRequest = 20;

private:
    Store& m_store;
};

} // namespace qb::service
