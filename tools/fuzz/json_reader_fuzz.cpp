// The bounded JSON reader: what it hands out never nests past the limit, prints and reads back as
// itself, and agrees with nlohmann's own parser on every text both can take (same verdict, same
// value), whatever the limits.

#include "core/json_reader.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using qb::JsonFault;
using qb::JsonLimits;
using qb::JsonRead;
using qb::JsonReader;
using Json = JsonReader::Json;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return qbfuzz::quietQt();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const JsonRead read = JsonReader::read(text, "fuzz");
    QB_FUZZ_CHECK(read.ok() == !read.value.is_discarded());
    QB_FUZZ_CHECK(read.ok() == read.error.isEmpty());
    if (read.ok()) {
        QB_FUZZ_CHECK(qbfuzz::depthOf(read.value) <= JsonReader::kMaxDepth);
        const Json copy = read.value;
        QB_FUZZ_CHECK(copy == read.value);
        const std::string printed = read.value.dump();
        const JsonRead again = JsonReader::readQuietly(QByteArrayView(printed.data(), qsizetype(printed.size())));
        QB_FUZZ_CHECK(again.ok());
        QB_FUZZ_CHECK(again.value == read.value);
    }

    // nlohmann's parser stops at a NUL byte as if the text ended there; the reader refuses one.
    const bool nul = std::memchr(data, 0, size) != nullptr;
    if (nul)
        QB_FUZZ_CHECK(read.fault == JsonFault::NotJson || read.fault == JsonFault::InvalidUtf8);

    // nlohmann's parser builds deep values recursively when copying, so only modest inputs go there.
    if (size <= 8192 && !nul) {
        const Json plain = Json::parse(data, data + size, nullptr, false);
        if (read.ok())
            QB_FUZZ_CHECK(!plain.is_discarded() && plain == read.value);
        else if (read.fault != JsonFault::TooDeep)
            QB_FUZZ_CHECK(plain.is_discarded());
        else
            QB_FUZZ_CHECK(plain.is_discarded() || qbfuzz::depthOf(plain) > JsonReader::kMaxDepth);
    }

    // Tighter limits taken from the first byte: a lower depth, a size one byte short, U+FFFD for
    // malformed UTF-8.
    if (size == 0)
        return 0;
    JsonLimits limits;
    limits.maxDepth = 1 + data[0] % 12;
    limits.maxBytes = (data[0] & 0x10) ? qsizetype(size) - 1 : qsizetype(size);
    limits.utf8 = (data[0] & 0x20) ? JsonLimits::Utf8::Replace : JsonLimits::Utf8::Refuse;
    const JsonRead tight = JsonReader::readQuietly(text, limits);
    if (limits.maxBytes < qsizetype(size)) {
        QB_FUZZ_CHECK(tight.fault == JsonFault::TooLarge);
        return 0;
    }
    if (tight.ok()) {
        QB_FUZZ_CHECK(qbfuzz::depthOf(tight.value) <= limits.maxDepth);
        if (read.ok())
            QB_FUZZ_CHECK(tight.value == read.value);
        // Even after replacing malformed UTF-8 the value prints (nlohmann throws on malformed text).
        (void)tight.value.dump();
    }
    if (read.ok() && qbfuzz::depthOf(read.value) <= limits.maxDepth)
        QB_FUZZ_CHECK(tight.ok());
    if (read.fault == JsonFault::NotJson || read.fault == JsonFault::Truncated)
        QB_FUZZ_CHECK(!tight.ok());
    return 0;
}
