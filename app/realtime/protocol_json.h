/*
 * Lenient readers for the fields of protocol messages. Each looks up one key and checks its JSON
 * type before converting, so a malformed message gives defaults instead of an exception. None
 * converts between types: the text "7" read as a number gives 0.
 */
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace qb::protocol {

using Json = nlohmann::ordered_json;

// Fields of protocol objects. The protocol leaves out every field that has its default, so a field
// that is missing, or of another type, reads as its default.
inline const Json* objectField(const Json& object, const char* key)
{
    // find() may be used on objects only, hence this check in each reader.
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Negative numbers and fractions read as 0: 5 gives 5, while -3 and 7.5 give 0.
inline quint64 unsignedField(const Json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (it->is_number_unsigned())
        return it->get<quint64>();
    if (it->is_number_integer() && it->get<qint64>() > 0)
        return static_cast<quint64>(it->get<qint64>());
    return 0;
}

inline qint64 intField(const Json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return 0;
    // An unsigned value above INT64_MAX is held at that limit; a plain cast would turn it
    // negative.
    return it->is_number_unsigned() ? static_cast<qint64>(std::min<quint64>(it->get<quint64>(), INT64_MAX))
                                    : it->get<qint64>();
}

inline bool boolField(const Json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

inline QString textField(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace qb::protocol
