#pragma once

#include "counter_store.h"

#include <QCoroTask>

#include <memory>

namespace qb {

// The durable queue of play-count records, uploaded later in batches. One per process, made by the
// composition root over the application support folder (tests make their own over a temporary
// folder or a test disk); a second queue over the same folder in one process is refused, so every
// operation on the files goes through one chain.
//
// load, add, take and finish run strictly one after another in the order they were called, each
// answering its own result or error. Their file work (reads, parsing, appends and rewrites with
// their syncs) runs on a worker (core/off_thread.h), so the UI thread never waits for the disk; an
// operation answers once its changes are on disk. The counters below are the queue's state as of
// the last operation that ended, read on the UI thread.
class CounterQueue {
public:
    explicit CounterQueue(std::shared_ptr<CounterDisk> disk, CounterQueueLimits limits = {});
    // The queue in a folder of the real disk.
    explicit CounterQueue(const QString& folder, CounterQueueLimits limits = {});
    ~CounterQueue();
    CounterQueue(const CounterQueue&) = delete;
    CounterQueue& operator=(const CounterQueue&) = delete;

    // Reads the queue once (bringing in older files) and answers queuedCount().
    QCoro::Task<int> load();
    // Appends the record durably and answers queuedCount(). On failure the record is kept in
    // memory (up to 500) and written with the next one that succeeds.
    QCoro::Task<int> add(CounterRecord record);
    // The batch to send: the one an earlier attempt left, or else everything queued.
    QCoro::Task<CounterRecords> take();
    // Ends the batch: `unsent` goes back in front of the queue, the batch file goes.
    QCoro::Task<> finish(CounterRecords unsent);

    bool initialized() const;
    int queuedCount() const;
    bool sendSoon() const;
    std::optional<QDateTime> oldestStart() const;
    bool sendingPending() const;
    int unwrittenCount() const;

    struct Shared; // the state operations share; they hold it while they run

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace qb
