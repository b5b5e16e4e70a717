#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "core/single_flight.h"
#include "counter_batch.h"
#include "counter_batches.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

class HttpAccess;
class ServerClock;

// The upload of the queued play counts, one per process: every screen, and every screen that
// replaces it, shares the running upload and its back-off. Plays go to the queue first; own-content
// plays wait until the oldest of them is 29 minutes old, paid plays and plays without a start go
// out at the next tick, a proof-of-play live window sends each play within 15 seconds.
//
// One upload takes the batch, drops records with malformed dates and repeated plays, sends the rest
// in order of their start, grouped by destination, in requests of at most 200 records, and puts
// back what was not accepted. A failed upload backs off 1, 2, 4, 8, 16, then 30 minutes; while it
// does, uploads are skipped, except a forced one at most once a minute.
class CounterUpload : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kRequestTimeout = std::chrono::seconds(90);
    static constexpr std::size_t kChunkSize = 200;
    // Own-content plays wait until the oldest is this old.
    static constexpr Duration kOwnPlaysWait = std::chrono::seconds(1740);
    static constexpr Duration kForcedGap = std::chrono::seconds(60);
    static constexpr Duration kPopLiveDelay = std::chrono::seconds(15);
    static constexpr int kMaxBackoffMinutes = 30;
    // Queued records at which a save starts an upload at once.
    static constexpr int kSendAtCount = 500;

    CounterUpload(Clock& clock, const ServerClock& serverClock, HttpAccess& http, CounterBatches& queue,
                  QObject* parent = nullptr);
    ~CounterUpload() override;

    // Where records without their own destination go: the counter address of the screen on show.
    void setCounterUrl(const QString& url) { m_counterUrl = url; }
    QString counterUrl() const { return m_counterUrl; }

    // Reads the queue back (a screen that starts); its count becomes pendingPlayCount. Fails when
    // the queue cannot be read.
    QCoro::Task<> loadCounterQueue();
    // Queues one record; starts an upload once 500 or more records wait. A queue that cannot write
    // logs the error (it keeps the record to write with the next one).
    QCoro::Task<> saveCounterDataOffline(CounterRecord record);
    // The periodic check: uploads when paid plays, plays without a start, own plays whose oldest is
    // 29 minutes old, or an old batch wait.
    QCoro::Task<> counterTick();
    // Starts an upload or joins the running one. During back-off only a forced call passes, and at
    // most one a minute.
    QCoro::Task<> postOfflineCounterData(bool force = false);

    // The queue holds records or an unfinished batch.
    bool hasQueuedPlays() const;
    // Queued records, for the health report.
    int pendingPlayCount() const { return m_pendingPlayCount; }

    // Opens (or moves the end of) a proof-of-play live window: plays saved before `until`
    // (server-corrected) are uploaded 15 seconds later.
    void openPopLiveWindow(const QDateTime& until) { m_popLiveUntil = until; }
    std::optional<QDateTime> popLiveUntil() const { return m_popLiveUntil; }
    // A play was saved by a screen that is still on show: inside a live window, an upload follows
    // within 15 seconds.
    void playSaved();

    // Back-off state.
    int flushFailures() const { return m_flushFailures; }
    bool isBackingOff() const;
    bool isUploading() const { return m_flight.isRunning(); }

private:
    struct SendResult {
        CounterRecords unsent;
        bool failed = false; // a destination refused or the network failed
        bool sent = false;   // some request was accepted
    };

    QCoro::Task<Done> flushOfflineCounter();
    QCoro::Task<SendResult> sendGroups(std::vector<CounterBatch::Group> groups);
    void backOff();

    Clock& m_clock;
    const ServerClock& m_serverClock;
    HttpAccess& m_http;
    CounterBatches& m_queue;

    QString m_counterUrl;
    SingleFlight<Done> m_flight;
    int m_flushFailures = 0;
    // Monotonic ms, so a clock change never stretches or skips a back-off.
    std::optional<qint64> m_retryNotBeforeMs;
    std::optional<qint64> m_lastForcedFlushAtMs;
    int m_pendingPlayCount = 0;
    std::optional<QDateTime> m_popLiveUntil;
    ClockTimer m_popLiveTimer;
};

} // namespace qb
