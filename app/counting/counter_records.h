#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

// One play-count record: a JSON object whose values are texts, its keys in the order they were
// made. The queue itself reads only "ad", "_to" and "startdate".
using CounterRecord = nlohmann::ordered_json;
using CounterRecords = std::vector<CounterRecord>;

// What reading a queue or batch file gave: the records, and what was skipped.
struct CounterParse {
    CounterRecords records;
    int skipped = 0;    // lines (or a whole array) that did not read as a JSON object
    QString firstSkip;  // where and why the first of them was skipped
};

// The longest line that is read as a record; a longer one is skipped unread. A record is a few
// hundred bytes.
inline constexpr qsizetype kMaxCounterLineBytes = 1024 * 1024;
// The longest older-format file (one JSON array) that is read.
inline constexpr qsizetype kMaxCounterArrayBytes = 64 * 1024 * 1024;

// Reads both file formats. A text that starts with "[" (after white space) is one JSON array, of
// which the objects are kept (nothing when it does not read). Any other text is one record per
// line: blank lines are passed over, a line that is not a JSON object (cut short, not UTF-8,
// binary, over kMaxCounterLineBytes) is skipped and counted. Every line goes through JsonReader,
// quietly: the caller prints one line for all that were skipped.
CounterParse parseCounterRecords(QByteArrayView text);

// The line a record is stored as, without its "\n": compact JSON, which never holds a line break.
QByteArray counterRecordLine(const CounterRecord& record);

// Paid: "ad" or "_to" holds a non-empty text.
bool isPaidCounterRecord(const CounterRecord& record);
// The play's start from "startdate" ("yyyy-MM-dd-HH:mm:ss", local time): characters 1–10 and
// 12–19; none when the text is shorter or those characters are not a date and a time.
std::optional<QDateTime> counterRecordStart(const CounterRecord& record);

// The counters the upload reads, noted record by record.
struct CounterTally {
    int queuedCount = 0;
    bool sendSoon = false;                 // a noted record is paid or has no start
    std::optional<QDateTime> oldestStart;  // the earliest start among noted records

    void note(const CounterRecord& record);
};

} // namespace qb
