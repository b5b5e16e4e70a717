#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

// One play-count record: a JSON object of texts, its keys in the order they are sent.
using CounterRecord = nlohmann::ordered_json;
using CounterRecords = std::vector<CounterRecord>;

// The durable queue of play-count records as the upload sees it. An upload takes the batch to
// send, sends it and finishes it with the records that were not accepted, which go back in front
// of the queue. Records added while a batch is out go to the queue, never into that batch. Every
// operation is asynchronous and may fail (a disk error); the counters answer at once.
class CounterBatches {
public:
    virtual ~CounterBatches() = default;

    // Reads the queue (once per process; later calls only wait their turn); answers the number of
    // queued records.
    virtual QCoro::Task<int> load() = 0;
    // Appends a record durably; answers the number of queued records.
    virtual QCoro::Task<int> add(CounterRecord record) = 0;
    // The batch to send: an unfinished batch of an earlier attempt first; empty when nothing waits.
    virtual QCoro::Task<CounterRecords> take() = 0;
    // Ends the batch: `unsent` goes back in front of the queue, the batch is gone.
    virtual QCoro::Task<> finish(CounterRecords unsent) = 0;

    // Records in the queue (not counting a batch that is out).
    virtual int queuedCount() const = 0;
    // A queued record is paid or has no start: it goes out at the next tick.
    virtual bool sendSoon() const = 0;
    // The earliest start among the queued records.
    virtual std::optional<QDateTime> oldestStart() const = 0;
    // A batch exists that has not been finished.
    virtual bool sendingPending() const = 0;
};

// The upload's view of a queue class that has these operations under these names (the counter
// queue): each call is handed on.
template<typename Queue>
class QueueBatches final : public CounterBatches {
public:
    explicit QueueBatches(Queue& queue) : m_queue(queue) {}

    QCoro::Task<int> load() override { return m_queue.load(); }
    QCoro::Task<int> add(CounterRecord record) override { return m_queue.add(std::move(record)); }
    QCoro::Task<CounterRecords> take() override { return m_queue.take(); }
    QCoro::Task<> finish(CounterRecords unsent) override { return m_queue.finish(std::move(unsent)); }
    int queuedCount() const override { return m_queue.queuedCount(); }
    bool sendSoon() const override { return m_queue.sendSoon(); }
    std::optional<QDateTime> oldestStart() const override { return m_queue.oldestStart(); }
    bool sendingPending() const override { return m_queue.sendingPending(); }

private:
    Queue& m_queue;
};

} // namespace qb
