#pragma once

#include "counter_disk.h"
#include "counter_records.h"

#include <memory>

namespace qb {

// The files, in the application support folder.
inline const QString kCounterQueueFile = QStringLiteral("counter_queue.ndjson");
inline const QString kCounterBatchFile = QStringLiteral("counter_sending.ndjson");
// The older formats (one JSON array each), brought into the two files above once.
inline const QString kOldCounterQueueFile = QStringLiteral("counter_cache.json");
inline const QString kOldCounterBatchFile = QStringLiteral("counter_sending.json");
// Added to the name of the file being rewritten, and of an older file that did not read.
inline const QString kCounterTempSuffix = QStringLiteral(".tmp");
inline const QString kCounterBadSuffix = QStringLiteral(".bad");

struct CounterQueueLimits {
    int trimAfterAdd = 6000;    // an add that leaves more records than this trims the queue
    int trimAfterFinish = 5000; // so does a finish that leaves more than this
    int keepOnTrim = 5000;      // the newest records a trim keeps
    int maxUnwritten = 500;     // records kept in memory while appends fail
    qsizetype maxFileBytes = 64 * 1024 * 1024; // read of a file: its last bytes up to this
};

// What the upload reads, and what the tests look at.
struct CounterCounts {
    bool initialized = false;
    CounterTally tally;
    bool sendingPending = false; // a batch file exists or the last take returned records
    int unwritten = 0;
};

// The queue's files and the work on them, in plain calls that wait for the disk. CounterQueue runs
// each operation on a worker thread, one at a time; nothing else may touch a store.
//
// Protocol of an upload: take() hands out the batch (renaming the queue file to the batch file
// when there is none), the records are sent, and finish() puts the unsent ones back in front of
// the queue and removes the batch. Records added meanwhile go to the queue file. Every operation
// has its changes on disk before it returns; a rewrite goes through a ".tmp" file synced before
// it is renamed over the file, and the folder is synced after it.
class CounterStore {
public:
    explicit CounterStore(std::shared_ptr<CounterDisk> disk, CounterQueueLimits limits = {});

    // Once per store: brings in the older files, counts the queue, ends a cut-off last line.
    void init();
    // Appends the record (after any whose append failed) and answers the records queued; throws
    // when the append failed, keeping the record to try again with the next one.
    int add(CounterRecord record);
    CounterRecords take();
    void finish(CounterRecords unsent);

    CounterCounts counts() const;

private:
    void migrate(const QString& older, const QString& newer);
    void setAside(const QString& older);
    std::optional<QByteArray> readText(const QString& name) const;
    CounterRecords parseAny(const QByteArray& text, const QString& name) const;
    bool endsInsideALine(const QString& name) const;
    void trim();
    void trimOrSay();
    void atomicWrite(const QString& name, const QByteArray& text);
    void noteAll(const CounterRecords& records);

    std::shared_ptr<CounterDisk> m_disk;
    CounterQueueLimits m_limits;
    bool m_initialized = false;
    CounterTally m_tally;
    bool m_sendingPending = false;
    CounterRecords m_unwritten;
    bool m_needsLeadingNewline = false;
    bool m_folderMaybeUnsynced = false;
};

} // namespace qb
