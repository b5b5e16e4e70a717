// The reference service's reading of request bodies and stored documents: parsed, its members read
// as the endpoints read them, and written back as the service stores them.

#include "fuzz_check.h"
#include "json_body.h"

#include <cstddef>
#include <cstdint>

using qb::service::Json;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return qbfuzz::quietQt();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<Json> value = qb::service::parseJson(body, "fuzz", &error);
    QB_FUZZ_CHECK(value.has_value() == error.isEmpty());
    if (!value)
        return 0;
    const Json records = value->is_array() ? *value : Json::array({*value});
    for (const Json& record : records) {
        if (!record.is_object())
            continue;
        for (const auto& [key, member] : record.items()) {
            (void)qb::service::jsonText(member);
            (void)qb::service::fromJsonString(member);
        }
    }
    const QByteArray stored = qb::service::dumpJson(*value);
    const std::optional<Json> again = qb::service::parseJsonQuietly(stored);
    QB_FUZZ_CHECK(again && *again == *value);
    return 0;
}
