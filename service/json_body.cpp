/*
 * Wraps the JSON reader and writer for the service's types. The parse functions meet in valueOf,
 * which turns a read result into an optional value and an error text.
 */
#include "json_body.h"

#include "core/json_reader.h"

#include <utility>

namespace qb::service {

namespace {

// Takes the result by value so that the parsed tree can be moved out and not copied. error may be
// null, as parseJsonQuietly passes it.
std::optional<Json> valueOf(JsonRead read, QString* error) {
    if (!read.ok()) {
        if (error)
            *error = read.error;
        return std::nullopt;
    }
    return std::move(read.value);
}

} // namespace

std::optional<Json> parseJson(const QByteArray& text, const char* reader, QString* error) {
    return valueOf(JsonReader::read(text, reader), error);
}

std::optional<Json> parseJsonQuietly(const QByteArray& text) {
    return valueOf(JsonReader::readQuietly(text), nullptr);
}

std::optional<Json> parseJson(const QByteArray& text, QString* error) {
    return parseJson(text, "JSON", error);
}

QByteArray dumpJson(const Json& value) {
    // The replace handler puts U+FFFD in place of invalid UTF-8; the library's default would
    // throw.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString jsonText(const Json& value) {
    // dump() would put quotes around a text, so texts are taken out directly; 1.5 and true become
    // "1.5" and "true".
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return QString::fromStdString(value.dump());
    return {};
}

} // namespace qb::service
