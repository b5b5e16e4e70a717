/*
 * Turns a raw batch of play records into request bodies. prepare() passes each record through
 * validated(), drops repeats and sorts what remains; groupByDestination() splits records by
 * address, and requestBody() serialises a slice of them. The routing key "_to" stays in the
 * records throughout, and only the copy being sent loses it.
 */
#include "counter_batch.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>

namespace qb {

namespace {

// A missing key and a value that is not a string both read as empty, so callers need no type
// checks.
QString textAt(const CounterRecord& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string&>());
}

bool looksBase64(const QString& text)
{
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
    return text.size() % 4 == 0 && base64.match(text).hasMatch();
}

// The UTF-8 text a Base64 text encodes, trimmed; none when it is not Base64 or not UTF-8.
std::optional<QString> decodedBase64(const QString& text)
{
    const auto bytes = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error instead of being held for
    // more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(*bytes);
    if (utf8.hasError())
        return std::nullopt;
    return decoded.trimmed();
}

bool hasRecordDateForm(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    return form.match(text).hasMatch();
}

// "yyyy-MM-dd-HH:mm:ss" names a real day and time (read as wall-clock values, so a start inside a
// daylight-saving change still reads).
bool isRealDate(const QString& text)
{
    // The form alone would let 2026-02-30-10:00:00 through; QDate rejects the day. mid(11) skips
    // the hyphen between day and time.
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd")).isValid()
           && QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")).isValid();
}

QString playKey(const CounterRecord& record)
{
    // A numeric record_id reads as empty and falls through to the composite key. The prefixes keep
    // the two kinds of key apart.
    const QString id = textAt(record, "record_id");
    if (!id.isEmpty())
        return QStringLiteral("id:") + id;
    return QStringLiteral("play:") + textAt(record, "medianame") + QLatin1Char('|') + textAt(record, "startdate")
           + QLatin1Char('|') + textAt(record, "enddate");
}

} // namespace

namespace CounterBatch {

std::optional<CounterRecord> validated(CounterRecord record)
{
    if (!record.is_object())
        return std::nullopt;
    QString start = textAt(record, "startdate");
    QString end = textAt(record, "enddate");
    // Decoded only as a pair: when one date is plain and the other encoded, the encoded one fails
    // the form check below.
    if (looksBase64(start) && looksBase64(end)) {
        const auto plainStart = decodedBase64(start);
        const auto plainEnd = decodedBase64(end);
        if (!plainStart || !plainEnd)
            return std::nullopt;
        start = *plainStart;
        end = *plainEnd;
        record["startdate"] = start.toStdString();
        record["enddate"] = end.toStdString();
    }
    // Only the start must exist in the calendar; an end at 24:00:00 passes.
    if (!hasRecordDateForm(start) || !hasRecordDateForm(end) || !isRealDate(start))
        return std::nullopt;
    return record;
}

CounterRecords prepare(CounterRecords records)
{
    CounterRecords kept;
    kept.reserve(records.size());
    QSet<QString> seen;
    for (auto& record : records) {
        auto valid = validated(std::move(record));
        if (!valid)
            continue;
        // Taken after validation, so an encoded and a plain copy of one play give the same key.
        // The first copy in input order is kept.
        const QString key = playKey(*valid);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.push_back(std::move(*valid));
    }
    // The record form sorts as its time does.
    std::stable_sort(kept.begin(), kept.end(), [](const CounterRecord& a, const CounterRecord& b) {
        // Relies on validated() having left a string under "startdate": operator[] on a const
        // object requires the key to exist.
        return a["startdate"].get_ref<const std::string&>() < b["startdate"].get_ref<const std::string&>();
    });
    return kept;
}

std::vector<Group> groupByDestination(CounterRecords records, const QString& counterUrl)
{
    std::vector<Group> groups;
    for (auto& record : records) {
        const QString to = textAt(record, "_to");
        const QString destination = to.isEmpty() ? counterUrl : to;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.destination == destination; });
        // Insertion may move the groups in memory, so the search continues with the iterator it
        // returns.
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{destination, {}});
        group->records.push_back(std::move(record));
    }
    return groups;
}

QByteArray requestBody(const CounterRecords& records, std::size_t from, std::size_t to)
{
    CounterRecord body = CounterRecord::array();
    for (std::size_t i = from; i < to; ++i) {
        CounterRecord sent = records[i];
        sent.erase("_to");
        body.push_back(std::move(sent));
    }
    // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw, and one bad text
    // would stop the whole body. An empty range gives "[]".
    return QByteArray::fromStdString(body.dump(-1, ' ', false, CounterRecord::error_handler_t::replace));
}

} // namespace CounterBatch

} // namespace qb
