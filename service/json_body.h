#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb::service {

using Json = nlohmann::ordered_json;

// Parses untrusted JSON text through the player's bounded reader (JsonReader: size, UTF-8 and depth
// limits). Anything it refuses gives nullopt, the reason in *error and one log line naming `reader`.
std::optional<Json> parseJson(const QByteArray& text, const char* reader, QString* error = nullptr);
std::optional<Json> parseJson(const QByteArray& text, QString* error = nullptr);
// The same without the log line, for a second look at text that is read (and logged) elsewhere.
std::optional<Json> parseJsonQuietly(const QByteArray& text);

// Compact UTF-8 JSON text; key order is kept.
QByteArray dumpJson(const Json& value);

// The text form of a JSON value the way the player reads values: texts as they are, numbers and
// booleans written out, null and anything else as "".
QString jsonText(const Json& value);

inline Json toJson(const QString& text) {
    return Json(text.toStdString());
}

inline QString fromJsonString(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace qb::service
