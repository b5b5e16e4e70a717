#pragma once

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

namespace qb {

// The one way to read JSON that comes from outside: server replies, request bodies, stored
// preferences and files. The text is refused, before anything deep or large is built, when it is
//   - larger than the size limit (TooLarge),
//   - not UTF-8 (InvalidUtf8; Utf8::Replace reads each malformed sequence as U+FFFD instead),
//   - nested deeper than the depth limit, counting arrays and objects (TooDeep),
//   - cut off: it ends inside a value (Truncated),
//   - anything else that is not one JSON value, such as a number out of range or a NUL byte
//     (NotJson).
// A refusal prints one line naming the reader and the reason, and gives a discarded value, so a
// caller's existing "not JSON" path (is_discarded(), or a test of the expected type) handles it.
//
// A value handed out nests no deeper than the limit, so copying, printing and destroying it never
// recurse further. The reader builds each value in place (no copies while it grows) and finds
// repeated keys through a hash, so wide objects read in linear time; as with nlohmann's own parser
// the last of repeated keys wins, at the place of the first.
// Limits of one reader.
struct JsonLimits {
    // Generous for every document the player and the service exchange, which nest a few levels.
    static constexpr int kMaxDepth = 100;
    // The body limit of a server reply.
    static constexpr qsizetype kMaxBytes = 8 * 1024 * 1024;

    enum class Utf8 { Refuse, Replace };

    qsizetype maxBytes = kMaxBytes;
    int maxDepth = kMaxDepth;
    Utf8 utf8 = Utf8::Refuse;
};

enum class JsonFault { None, TooLarge, InvalidUtf8, TooDeep, Truncated, NotJson };

struct JsonRead {
    nlohmann::ordered_json value = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    JsonFault fault = JsonFault::None;
    QString error; // the reason, empty when read
    bool ok() const { return fault == JsonFault::None; }
};

class JsonReader {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kMaxDepth = JsonLimits::kMaxDepth;
    static constexpr qsizetype kMaxBytes = JsonLimits::kMaxBytes;

    JsonReader() = delete;

    // `reader` names the place that reads, for the log line ("tv token reply").
    static JsonRead read(QByteArrayView text, const char* reader, const JsonLimits& limits = {});
    // The value alone: discarded when refused.
    static Json parse(QByteArrayView text, const char* reader, const JsonLimits& limits = {})
    {
        return read(text, reader, limits).value;
    }

    // The same checks and the same result without the log line, for a second look at text that
    // has been read (and logged) once already.
    static JsonRead readQuietly(QByteArrayView text, const JsonLimits& limits = {});
    // The one line read() prints for a refusal; nothing when `result` was read. For text read
    // quietly on a worker thread and reported on the thread that owns the reader's log.
    static void printRefusal(const char* reader, const JsonRead& result);

    static const char* faultName(JsonFault fault);
};

} // namespace qb
