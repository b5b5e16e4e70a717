#include "json_reader.h"

#include "print.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qb {

namespace {

using Json = JsonReader::Json;
using Fault = JsonFault;
using Members = Json::object_t::Container;

// The offset of the first byte that does not belong to well-formed UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or -1.
qsizetype firstInvalidUtf8(QByteArrayView text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (n - i < length)
            return i;
        if (p[i + 1] < low || p[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return -1;
}

bool isWhiteSpace(QByteArrayView text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// Builds the value from nlohmann's SAX events. Arrays and objects under construction sit on a stack
// of their own, each finished value is moved into its parent, and the members of an object are
// gathered first and moved into it in one go, so nothing is copied. The stack is never deeper than
// the limit: an array or object that would go further stops the parse.
class Builder {
public:
    explicit Builder(int maxDepth)
        : m_maxDepth(maxDepth)
    {
    }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; } // never in JSON text
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(Json::string_t& key)
    {
        m_frames[m_depth - 1]->key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e)
    {
        m_errorAt = position;
        m_outOfRange = e.id == 406;
        return false;
    }

    Json take() { return std::move(m_root); }
    bool tooDeep() const { return m_tooDeep; }
    std::size_t errorAt() const { return m_errorAt; }
    bool outOfRange() const { return m_outOfRange; }

private:
    // Below this many members a repeated key is looked for one by one; above, through the index.
    static constexpr std::size_t kLinearMembers = 16;

    struct Frame {
        bool object = false;
        Json::array_t items;
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, std::size_t> index; // member by key, once the object is wide
        std::string key;
    };

    bool open(bool object)
    {
        if (m_depth >= m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        // Frames are kept for reuse and held by pointer, so a growing stack moves no value.
        if (m_depth == static_cast<int>(m_frames.size()))
            m_frames.push_back(std::make_unique<Frame>());
        m_frames[m_depth]->object = object;
        ++m_depth;
        return true;
    }

    bool close()
    {
        Frame& frame = *m_frames[--m_depth];
        Json value;
        if (frame.object) {
            value = Json::object();
            auto& members = static_cast<Members&>(value.get_ref<Json::object_t&>());
            members.reserve(frame.members.size());
            for (auto& [key, member] : frame.members)
                members.emplace_back(std::move(key), std::move(member));
            frame.members.clear();
            frame.index.clear();
        } else {
            value = Json::array();
            value.get_ref<Json::array_t&>() = std::move(frame.items);
            frame.items.clear();
        }
        return put(std::move(value));
    }

    bool put(Json&& value)
    {
        if (m_depth == 0) {
            m_root = std::move(value);
            return true;
        }
        Frame& frame = *m_frames[m_depth - 1];
        if (!frame.object) {
            frame.items.push_back(std::move(value));
            return true;
        }
        auto& members = frame.members;
        if (frame.index.empty() && members.size() < kLinearMembers) {
            for (auto& member : members) {
                if (member.first == frame.key) {
                    member.second = std::move(value);
                    return true;
                }
            }
        } else {
            if (frame.index.empty()) {
                frame.index.reserve(members.size() * 2);
                for (std::size_t i = 0; i < members.size(); ++i)
                    frame.index.emplace(members[i].first, i);
            }
            const auto [at, added] = frame.index.try_emplace(frame.key, members.size());
            if (!added) {
                members[at->second].second = std::move(value);
                return true;
            }
        }
        members.emplace_back(std::move(frame.key), std::move(value));
        return true;
    }

    const int m_maxDepth;
    int m_depth = 0;
    std::vector<std::unique_ptr<Frame>> m_frames;
    Json m_root;
    bool m_tooDeep = false;
    bool m_outOfRange = false;
    std::size_t m_errorAt = 0;
};

JsonRead refused(Fault fault, QString error)
{
    JsonRead result;
    result.fault = fault;
    result.error = std::move(error);
    return result;
}

} // namespace

const char* JsonReader::faultName(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "read";
    case Fault::TooLarge:
        return "too large";
    case Fault::InvalidUtf8:
        return "invalid UTF-8";
    case Fault::TooDeep:
        return "too deep";
    case Fault::Truncated:
        return "truncated";
    case Fault::NotJson:
        return "not JSON";
    }
    return "not JSON";
}

JsonRead JsonReader::readQuietly(QByteArrayView text, const JsonLimits& limits)
{
    if (text.size() > limits.maxBytes) {
        return refused(Fault::TooLarge,
                       QStringLiteral("too large: %1 bytes, the limit is %2").arg(text.size()).arg(limits.maxBytes));
    }
    QByteArray replaced;
    if (const qsizetype bad = firstInvalidUtf8(text); bad >= 0) {
        if (limits.utf8 == JsonLimits::Utf8::Refuse)
            return refused(Fault::InvalidUtf8, QStringLiteral("invalid UTF-8 at byte %1").arg(bad + 1));
        replaced = QString::fromUtf8(text).toUtf8();
        text = replaced;
        if (const qsizetype still = firstInvalidUtf8(text); still >= 0)
            return refused(Fault::InvalidUtf8, QStringLiteral("invalid UTF-8 at byte %1").arg(still + 1));
    }
    // nlohmann's lexer takes a NUL byte for the end of the text and would accept what precedes it;
    // JSON has no place for one (inside a string it must be escaped).
    if (const void* nul = std::memchr(text.data(), 0, size_t(text.size())))
        return refused(Fault::NotJson, QStringLiteral("not JSON: a NUL byte at byte %1")
                                           .arg(static_cast<const char*>(nul) - text.data() + 1));
    if (isWhiteSpace(text)) {
        return refused(Fault::NotJson, text.isEmpty() ? QStringLiteral("not JSON: empty")
                                                      : QStringLiteral("not JSON: only white space (%1 bytes)").arg(text.size()));
    }

    Builder builder(limits.maxDepth);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::bad_alloc&) {
        return refused(Fault::TooLarge, QStringLiteral("too large: out of memory while reading %1 bytes").arg(text.size()));
    } catch (const std::exception& e) {
        return refused(Fault::NotJson, QStringLiteral("not JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (builder.tooDeep())
        return refused(Fault::TooDeep, QStringLiteral("too deep: nested more than %1 levels").arg(limits.maxDepth));
    if (!parsed) {
        const auto at = static_cast<qsizetype>(builder.errorAt());
        if (builder.outOfRange())
            return refused(Fault::NotJson, QStringLiteral("not JSON: number out of range before byte %1").arg(at));
        // The parser read past the last byte: the text stops inside a value.
        if (at > text.size())
            return refused(Fault::Truncated, QStringLiteral("truncated: the text ends inside a value (%1 bytes)").arg(text.size()));
        return refused(Fault::NotJson, QStringLiteral("not JSON: syntax error at byte %1").arg(at));
    }
    JsonRead result;
    result.value = builder.take();
    return result;
}

JsonRead JsonReader::read(QByteArrayView text, const char* reader, const JsonLimits& limits)
{
    JsonRead result = readQuietly(text, limits);
    printRefusal(reader, result);
    return result;
}

void JsonReader::printRefusal(const char* reader, const JsonRead& result)
{
    if (!result.ok())
        appPrint(QStringLiteral("⚠️ JSON refused (%1): %2").arg(QLatin1String(reader), result.error));
}

} // namespace qb
