/*
 * Sorts a status reply into one of three outcomes by testing in order: JSON object, "no_data",
 * both dates present, both readable, start before end. The result begins as Bad and changes kind
 * only when a test settles it, so an early return with a fault is already classified.
 */
#include "status_reading.h"

#include "core/json_reader.h"
#include "net/server_clock.h"

#include <exception>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

// A present, non-null value as text (numbers in their JSON form).
std::optional<QString> textOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

} // namespace

StatusReading StatusReading::read(const QByteArray& body)
{
    StatusReading reading;
    const Json reply = JsonReader::parse(body, "status reply");
    if (!reply.is_object()) {
        reading.fault = QStringLiteral("the reply is not a JSON object (%1 bytes)").arg(body.size());
        return reading;
    }
    // Stored ahead of the checks, so a reply judged Bad further down still carries its object.
    reading.object = reply;
    // Both the number 0 and the text " 0 " match, and this wins over dates in the same reply.
    if (const auto noData = textOf(reply, "no_data"); noData && noData->trimmed() == QLatin1String("0")) {
        reading.kind = Kind::NoData;
        return reading;
    }
    const auto start = textOf(reply, "start_datetime");
    const auto end = textOf(reply, "end_datetime");
    if (!start || !end) {
        reading.fault = QStringLiteral("neither a window nor \"no_data\"");
        return reading;
    }
    reading.startText = *start;
    reading.endText = *end;
    try {
        reading.start = ServerClock::parseServerTime(*start);
        reading.end = ServerClock::parseServerTime(*end);
    } catch (const std::exception& e) {
        reading.fault = QStringLiteral("unreadable window \"%1\" → \"%2\": %3").arg(*start, *end, QString::fromUtf8(e.what()));
        return reading;
    }
    // Equal times are refused too: a window from 10:00 to 10:00 would be empty.
    if (!(reading.start < reading.end)) {
        reading.fault = QStringLiteral("the window \"%1\" → \"%2\" ends before it starts").arg(*start, *end);
        return reading;
    }
    reading.kind = Kind::Window;
    return reading;
}

} // namespace qb
