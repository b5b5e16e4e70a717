#include "json_body.h"

namespace qb::service {

namespace {

// Deepest nesting of arrays and objects in text, not counting brackets inside strings.
int nestingDepth(const QByteArray& text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

std::optional<Json> parseJson(const QByteArray& text, QString* error) {
    if (nestingDepth(text) > kMaxJsonDepth) {
        if (error)
            *error = QStringLiteral("JSON nested too deeply");
        return std::nullopt;
    }
    Json value = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (value.is_discarded()) {
        if (error)
            *error = QStringLiteral("invalid JSON");
        return std::nullopt;
    }
    return value;
}

QByteArray dumpJson(const Json& value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString jsonText(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return QString::fromStdString(value.dump());
    return {};
}

} // namespace qb::service
