#pragma once

#include "counter_batches.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qb {

// The steps between taking a batch from the queue and sending it.
namespace CounterBatch {

// A record fit to send, its dates in plain form: dates sent Base64-encoded (both "startdate" and
// "enddate" of Base64 characters, lengths multiples of four) are decoded first. Both dates must
// read "dddd-dd-dd-dd:dd:dd" and the start must be a real date and time; otherwise none.
std::optional<CounterRecord> validated(CounterRecord record);

// The records fit to send, each play once (by "record_id", or by medianame, start and end when
// it has none), in order of their start.
CounterRecords prepare(CounterRecords records);

struct Group {
    QString destination;
    CounterRecords records;
};
// Records grouped by where they go: their "_to" when set, else `counterUrl`; groups in order of
// first appearance, records in their order.
std::vector<Group> groupByDestination(CounterRecords records, const QString& counterUrl);

// The JSON array of records [from, to) as sent: without "_to".
QByteArray requestBody(const CounterRecords& records, std::size_t from, std::size_t to);

} // namespace CounterBatch

} // namespace qb
