#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb::service {

using Json = nlohmann::ordered_json;

// Parses untrusted JSON text. Invalid JSON, or nesting deeper than kMaxJsonDepth, gives nullopt and
// a short reason in *error.
std::optional<Json> parseJson(const QByteArray& text, QString* error = nullptr);
constexpr int kMaxJsonDepth = 64;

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
