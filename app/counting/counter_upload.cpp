/*
 * Decides when queued play counts are uploaded and carries the upload out. Saves, ticks and the
 * live-window timer all lead to postOfflineCounterData, which applies the back-off and runs
 * flushOfflineCounter through m_flight, so callers share one running upload. A flush takes the
 * batch, prepares and groups it, sends it through sendGroups and hands the unsent records back
 * with finish. Its outcome sets or clears the back-off. After a wait, a StaleGuard made beforehand
 * is checked before members are used again.
 */
#include "counter_upload.h"

#include "core/error_text.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "counter_batch.h"
#include "net/http_access.h"
#include "net/media_address.h"
#include "net/server_clock.h"

#include <algorithm>
#include <iterator>

namespace qb {

namespace {

QString textAt(const CounterRecord& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string&>());
}

// Moves the records from index first onward. They stay in the source as moved-from values, so the
// caller must not read them again.
void moveTail(CounterRecords& from, std::size_t first, CounterRecords& to)
{
    to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(first)),
              std::make_move_iterator(from.end()));
}

} // namespace

CounterUpload::CounterUpload(Clock& clock, const ServerClock& serverClock, HttpAccess& http, CounterBatches& queue,
                             QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_serverClock(serverClock)
    , m_http(http)
    , m_queue(queue)
    , m_popLiveTimer(clock)
{
}

CounterUpload::~CounterUpload() = default;

bool CounterUpload::hasQueuedPlays() const
{
    // Both are asked because take can empty the queue while its records still wait in the batch.
    return m_queue.queuedCount() > 0 || m_queue.sendingPending();
}

bool CounterUpload::isBackingOff() const
{
    return m_retryNotBeforeMs && m_clock.monotonicMs() < *m_retryNotBeforeMs;
}

QCoro::Task<> CounterUpload::loadCounterQueue()
{
    const StaleGuard guard(this);
    const int count = co_await m_queue.load();
    if (!guard.isStale())
        m_pendingPlayCount = count;
}

QCoro::Task<> CounterUpload::saveCounterDataOffline(CounterRecord record)
{
    const StaleGuard guard(this);
    // Read before the record is moved into the queue, since the log line needs them afterwards.
    const QString start = textAt(record, "startdate");
    const QString end = textAt(record, "enddate");
    try {
        const int count = co_await m_queue.add(std::move(record));
        if (guard.isStale())
            co_return;
        m_pendingPlayCount = count;
        appPrint(QStringLiteral("📥 Counter queue (%1): ").arg(count) + start + QStringLiteral(" - ") + end);
        // Not awaited: the save ends without waiting for the upload it starts.
        if (count >= kSendAtCount)
            postOfflineCounterData();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ ERROR saving offline tracking data: ") + currentErrorText());
    }
}

QCoro::Task<> CounterUpload::counterTick()
{
    const int queued = m_queue.queuedCount();
    if (queued > 0) {
        const std::optional<QDateTime> oldest = m_queue.oldestStart();
        // Waiting needs a known oldest start and nothing urgent. If the oldest play started at
        // 12:00:00, a tick at 12:28:59 still waits; at 12:29:00 its age is 1740 seconds, no longer
        // below the limit, and the upload goes.
        const bool ownPlaysWait = !m_queue.sendSoon() && oldest
                                  && oldest->msecsTo(m_serverClock.appNow()) < kOwnPlaysWait.count();
        if (ownPlaysWait) {
            appPrint(QStringLiteral("⏳ Counter: %1 apni play(s) — 30 min batch ka intezar").arg(queued));
            co_return;
        }
        // Nothing is queued but a batch is left from an earlier attempt; its plays have no further
        // wait.
        co_await postOfflineCounterData();
    } else if (m_queue.sendingPending()) {
        co_await postOfflineCounterData();
    }
}

QCoro::Task<> CounterUpload::postOfflineCounterData(bool force)
{
    auto start = [this] { return flushOfflineCounter(); };
    if (isBackingOff()) {
        const qint64 now = m_clock.monotonicMs();
        // The minute is measured from the last forced call that passed during a back-off; forced
        // calls outside one do not use it up. After a pass at 100000 ms, a call at 150000 is held
        // back and one at 160000 passes.
        const bool forcedPasses =
            force && (!m_lastForcedFlushAtMs || now - *m_lastForcedFlushAtMs >= kForcedGap.count());
        if (!forcedPasses) {
            // A call that may not start an upload still waits for one that is already running,
            // such as a forced one.
            if (m_flight.isRunning())
                co_await m_flight.run(start);
            co_return;
        }
        m_lastForcedFlushAtMs = now;
    }
    co_await m_flight.run(start);
}

void CounterUpload::playSaved()
{
    // A running timer is left alone, so the first play sets the moment and later ones join its
    // upload; restarting it with each play could put the upload off again and again.
    if (!m_popLiveUntil || m_popLiveTimer.isActive() || *m_popLiveUntil <= m_serverClock.appNow())
        return;
    m_popLiveTimer.start(kPopLiveDelay, [this] {
        // Stopped first, so that the next saved play finds the timer inactive and can start it
        // again.
        m_popLiveTimer.stop();
        postOfflineCounterData();
    });
}

QCoro::Task<Done> CounterUpload::flushOfflineCounter()
{
    const StaleGuard guard(this);
    bool failed = false;
    bool sent = false;
    try {
        CounterRecords records = co_await m_queue.take();
        if (guard.isStale())
            co_return Done{};
        // take may have moved the queue into the batch, so the count now covers only what is still
        // queued.
        m_pendingPlayCount = m_queue.queuedCount();
        // An empty batch says nothing about the network, so the back-off state stays as it is.
        if (records.empty())
            co_return Done{};
        CounterRecords batch = CounterBatch::prepare(std::move(records));
        appPrint(QStringLiteral("📤 Counter batch: %1 record(s)").arg(batch.size()));
        std::vector<CounterBatch::Group> groups = CounterBatch::groupByDestination(std::move(batch), m_counterUrl);
        SendResult result = co_await sendGroups(std::move(groups));
        if (guard.isStale())
            co_return Done{};
        failed = result.failed;
        sent = result.sent;
        // Called even when nothing is unsent, because this is what ends the batch. If an earlier
        // step throws, it is not reached and the batch stays for a later take.
        co_await m_queue.finish(std::move(result.unsent));
        if (guard.isStale())
            co_return Done{};
        m_pendingPlayCount = m_queue.queuedCount();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Unexpected error in counter batch: ") + currentErrorText());
        failed = true;
    }
    if (guard.isStale())
        co_return Done{};
    // A failure outweighs a success: when one destination accepted and another refused, the upload
    // still backs off. With neither, as when no record had a web address, the earlier back-off
    // state remains.
    if (failed) {
        backOff();
    } else if (sent) {
        m_flushFailures = 0;
        m_retryNotBeforeMs.reset();
    }
    co_return Done{};
}

QCoro::Task<CounterUpload::SendResult> CounterUpload::sendGroups(std::vector<CounterBatch::Group> groups)
{
    const StaleGuard guard(this);
    SendResult result;
    bool networkFailed = false;
    for (auto& group : groups) {
        CounterRecords& records = group.records;
        // Only web addresses are posted to; records for anything else stay queued and never hold up
        // the other destinations.
        const std::optional<QUrl> address = webMediaAddress(group.destination);
        // After a network error the remaining groups are put back without a request, which spares
        // a timeout for each. An HTTP refusal does not set networkFailed, so other destinations
        // are still tried.
        if (!address || networkFailed) {
            moveTail(records, 0, result.unsent);
            continue;
        }
        // With 450 records the requests cover 0–199, 200–399 and 400–449. If the second is
        // refused, from is still 200, so the 250 records from there on go back as unsent and the
        // third request is not made.
        for (std::size_t from = 0; from < records.size();) {
            const std::size_t to = std::min(records.size(), from + kChunkSize);
            QUrl url = *address;
            QByteArray body = CounterBatch::requestBody(records, from, to);
            HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
            // Stays empty when no reply came, which tells a network error from a refusal below.
            std::optional<int> status;
            try {
                const HttpResponse reply = co_await m_http.httpPost(std::move(url), std::move(body), std::move(headers),
                                                                    kRequestTimeout);
                status = reply.status;
            } catch (const HttpError& e) {
                appPrint(QStringLiteral("⚠️ Counter batch network error: ") + e.message());
                networkFailed = true;
            }
            // The caller checks its own guard too and returns without finish, so the batch is not
            // ended with a partial result.
            if (guard.isStale())
                co_return result;
            // Only 200 counts as accepted; another success code such as 204 puts the records back.
            if (status && *status == 200) {
                appPrint(QStringLiteral("✅ Counter batch bheja: %1").arg(to - from));
                result.sent = true;
                from = to;
                continue;
            }
            if (status)
                appPrint(QStringLiteral("⚠️ Counter batch HTTP %1 (").arg(*status) + group.destination
                         + QStringLiteral(")"));
            appPrint(QStringLiteral("⚠️ %1 record(s) baad mein").arg(records.size() - from));
            result.failed = true;
            moveTail(records, from, result.unsent);
            break;
        }
    }
    co_return result;
}

void CounterUpload::backOff()
{
    // The inner limit keeps the shift from growing with the failures. From the sixth failure on,
    // m_flushFailures is at least 5, the shift gives 32 and the outer limit makes it 30 minutes.
    const int minutes = std::min(1 << std::min(m_flushFailures, 5), kMaxBackoffMinutes);
    ++m_flushFailures;
    m_retryNotBeforeMs = m_clock.monotonicMs() + std::chrono::milliseconds(std::chrono::minutes(minutes)).count();
    appPrint(QStringLiteral("⏸️ Counter: agli koshish %1 min baad").arg(minutes));
}

} // namespace qb
