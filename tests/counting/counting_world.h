#pragma once

#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "counting/counter_batches.h"
#include "counting/counter_upload.h"
#include "counting/play_records.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "net/http_access.h"
#include "net/server_clock.h"

#include <QDateTime>

#include <algorithm>
#include <stdexcept>

namespace qbtest {

// A counter queue in memory with the protocol of the real one (and its names, so the upload reaches
// it through QueueBatches as it reaches the real one): take hands out the unfinished batch
// first, else moves the whole queue into a new batch; finish puts the unsent records in front of
// the queue. The counters follow the queue's records. Faults are switched on by the test.
class FakeCounterQueue {
public:
    qb::CounterRecords queue;
    qb::CounterRecords batch;
    int loads = 0;
    int takes = 0;
    int finishes = 0;
    bool failAdd = false;
    bool failTake = false;
    bool failFinish = false;

    QCoro::Task<int> load()
    {
        ++loads;
        co_return static_cast<int>(queue.size());
    }

    QCoro::Task<int> add(qb::CounterRecord record)
    {
        if (failAdd)
            throw std::runtime_error("disk full");
        queue.push_back(std::move(record));
        co_return static_cast<int>(queue.size());
    }

    QCoro::Task<qb::CounterRecords> take()
    {
        ++takes;
        if (failTake)
            throw std::runtime_error("queue file unreadable");
        if (batch.empty()) {
            batch = std::move(queue);
            queue.clear();
        }
        co_return batch;
    }

    QCoro::Task<> finish(qb::CounterRecords unsent)
    {
        ++finishes;
        if (failFinish)
            throw std::runtime_error("rewrite failed");
        unsent.insert(unsent.end(), queue.begin(), queue.end());
        queue = std::move(unsent);
        batch.clear();
        co_return;
    }

    int queuedCount() const { return static_cast<int>(queue.size()); }
    bool sendSoon() const
    {
        return std::any_of(queue.begin(), queue.end(), [](const qb::CounterRecord& r) {
            return !r.value("ad", "").empty() || !r.value("_to", "").empty() || !startOf(r);
        });
    }
    std::optional<QDateTime> oldestStart() const
    {
        std::optional<QDateTime> oldest;
        for (const auto& r : queue) {
            const auto start = startOf(r);
            if (start && (!oldest || *start < *oldest))
                oldest = start;
        }
        return oldest;
    }
    bool sendingPending() const { return !batch.empty(); }

    static std::optional<QDateTime> startOf(const qb::CounterRecord& record)
    {
        const QString text = QString::fromStdString(record.value("startdate", ""));
        const QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd-HH:mm:ss"));
        return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
    }
};

// The upload with its real HTTP layer over a scripted server, on virtual time.
struct CountingWorld {
    static inline const QString kCounterUrl = QStringLiteral("https://counter.example.com/count.php");
    static inline const QString kAdsUrl = QStringLiteral("https://ads.example.com/ads.php");

    qb::VirtualClock clock;
    qb::DeploymentSettings settings;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    qb::MemoryPrefs prefs;
    qb::HttpAccess http{clock, transport, settings, connectivity};
    qb::ServerClock serverClock{clock, prefs, http, settings};
    FakeCounterQueue queue;
    qb::QueueBatches<FakeCounterQueue> batches{queue};
    qb::CounterUpload upload{clock, serverClock, http, batches};

    CountingWorld() { upload.setCounterUrl(kCounterUrl); }

    // A valid record that starts `minutesAgo` before now and lasts ten seconds.
    qb::CounterRecord play(const QString& id, int minutesAgo = 0, const QString& to = {}) const
    {
        const QDateTime start = clock.now().addSecs(-60 * minutesAgo);
        qb::CounterRecord r = qb::CounterRecord::object();
        r["uniqueid"] = "123456";
        r["medianame"] = "a.jpg";
        r["startdate"] = start.toString(QStringLiteral("yyyy-MM-dd-HH:mm:ss")).toStdString();
        r["enddate"] = start.addSecs(10).toString(QStringLiteral("yyyy-MM-dd-HH:mm:ss")).toStdString();
        r["record_id"] = id.toStdString();
        if (!to.isEmpty())
            r["_to"] = to.toStdString();
        return r;
    }

    // The records of every request to a path, in order.
    QList<qb::CounterRecord> bodies(const QString& path) const
    {
        QList<qb::CounterRecord> out;
        for (const auto& r : transport.requestsTo(path))
            out << qb::CounterRecord::parse(r.request.body.toStdString());
        return out;
    }
    QStringList ids(const qb::CounterRecords& records) const
    {
        QStringList out;
        for (const auto& r : records)
            out << QString::fromStdString(r.value("record_id", ""));
        return out;
    }
    // The record ids of every batch (array) sent to a path, in order.
    QStringList sentIds(const QString& path) const
    {
        QStringList out;
        for (const auto& body : bodies(path))
            for (const auto& r : body.is_array() ? body : qb::CounterRecord::array())
                out << QString::fromStdString(r.value("record_id", ""));
        return out;
    }
    void settle() { clock.advance(qb::Duration::zero()); }
};

} // namespace qbtest
