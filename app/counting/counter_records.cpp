/*
 * Turns the bytes of a queue or batch file into JSON records and back into lines, and works out
 * from single records how urgent an upload is. parseCounterRecords picks the array or the line
 * reader by the first character that is not white space; both fill one CounterParse and report
 * what they skip through noteSkip. counterRecordLine is the way back to text. CounterTally::note
 * joins the paid check and the start time into running counters, so a tally must see each record
 * just once.
 */
#include "counter_records.h"

#include "core/json_reader.h"

namespace qb {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void noteSkip(CounterParse& out, const QString& where)
{
    // The count is tested before it rises, so only the first skip sets firstSkip.
    if (out.skipped++ == 0)
        out.firstSkip = where;
}

void readArray(QByteArrayView text, CounterParse& out)
{
    JsonLimits limits;
    limits.maxBytes = kMaxCounterArrayBytes;
    JsonRead read = JsonReader::readQuietly(text, limits);
    if (!read.ok() || !read.value.is_array()) {
        noteSkip(out, read.ok() ? QStringLiteral("not a list") : read.error);
        return;
    }
    // Elements that are not objects are dropped without being counted: [{"ad":"1"}, 5] gives one
    // record and leaves skipped at 0.
    for (CounterRecord& element : read.value) {
        if (element.is_object())
            out.records.push_back(std::move(element));
    }
}

void readLines(QByteArrayView text, CounterParse& out)
{
    JsonLimits limits;
    limits.maxBytes = kMaxCounterLineBytes;
    qsizetype lineNumber = 0;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        // Blank lines are numbered too, so the number in firstSkip matches the line in the text.
        ++lineNumber;
        const QByteArrayView line = text.sliced(from, end - from).trimmed();
        from = end + 1;
        if (line.isEmpty())
            continue;
        JsonRead read = JsonReader::readQuietly(line, limits);
        if (read.ok() && read.value.is_object()) {
            out.records.push_back(std::move(read.value));
            continue;
        }
        const QString why = read.ok() ? QStringLiteral("not an object") : read.error;
        noteSkip(out, QStringLiteral("line %1: %2").arg(lineNumber).arg(why));
    }
}

// The decimal number of `count` digits at text[at], or -1 when one of them is not a digit.
int digits(const std::string& text, std::size_t at, std::size_t count)
{
    // The range must lie inside the text, which counterRecordStart ensures by its length test; it
    // asks for four digits at most, so the int cannot overflow.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The pointer refers into the record and holds only while the record lives unchanged; null means
// the key is missing or its value is not a text.
const std::string* textAt(const CounterRecord& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

} // namespace

CounterParse parseCounterRecords(QByteArrayView text)
{
    CounterParse out;
    qsizetype first = 0;
    while (first < text.size() && isBlank(text[first]))
        ++first;
    if (first < text.size() && text[first] == '[')
        readArray(text.sliced(first), out);
    else
        readLines(text, out);
    return out;
}

QByteArray counterRecordLine(const CounterRecord& record)
{
    // With the replace handler, bytes that are not UTF-8 become the replacement character; the
    // default handler would throw and the record could not be stored.
    const std::string line = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
}

bool isPaidCounterRecord(const CounterRecord& record)
{
    for (const char* key : {"ad", "_to"}) {
        const std::string* text = textAt(record, key);
        if (text && !text->empty())
            return true;
    }
    return false;
}

std::optional<QDateTime> counterRecordStart(const CounterRecord& record)
{
    const std::string* text = textAt(record, "startdate");
    // Every character of the form is ASCII, so 19 bytes that read as the form are 19 characters.
    if (!text || text->size() < 19)
        return std::nullopt;
    const std::string& s = *text;
    // The character at index 10, between date and time, is not checked, so both
    // "2024-03-05-14:07:09" and "2024-03-05 14:07:09" read as 5 March, 14:07:09.
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int parts[] = {digits(s, 0, 4), digits(s, 5, 2), digits(s, 8, 2),
                         digits(s, 11, 2), digits(s, 14, 2), digits(s, 17, 2)};
    for (int part : parts) {
        if (part < 0)
            return std::nullopt;
    }
    const QDate date(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5]);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime start(date, time);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

void CounterTally::note(const CounterRecord& record)
{
    ++queuedCount;
    if (isPaidCounterRecord(record))
        sendSoon = true;
    const std::optional<QDateTime> start = counterRecordStart(record);
    // A record without a start cannot age, so it asks for an early upload instead and leaves
    // oldestStart alone.
    if (!start)
        sendSoon = true;
    else if (!oldestStart || *start < *oldestStart)
        oldestStart = start;
}

} // namespace qb
