/*
 * Lets callers use a blocking store of play records without blocking themselves. Each operation
 * becomes a job that serial() runs on a worker, one after another in call order, and its coroutine
 * brings back the result with a fresh copy of the counters. The getters read only that copy.
 * Store, chain and counters live in a shared state that running operations hold too.
 */
#include "counter_queue.h"

#include "core/completion.h"
#include "core/off_thread.h"
#include "file_counter_disk.h"

#include <QMutex>
#include <QSet>

#include <exception>
#include <stdexcept>

namespace qb {

namespace {

// The folders that have a queue in this process.
class PlaceClaim {
public:
    // Throwing here leaves the destructor unrun, so a refused claim does not release the holder's.
    explicit PlaceClaim(QString place)
        : m_place(std::move(place))
    {
        const QMutexLocker lock(&s_mutex);
        if (s_places.contains(m_place))
            throw std::logic_error("a counter queue is open in " + m_place.toStdString() + " already");
        s_places.insert(m_place);
    }
    ~PlaceClaim()
    {
        const QMutexLocker lock(&s_mutex);
        s_places.remove(m_place);
    }
    // A copy's destructor would free the place while the original still claims it.
    PlaceClaim(const PlaceClaim&) = delete;
    PlaceClaim& operator=(const PlaceClaim&) = delete;

private:
    QString m_place;
    static inline QMutex s_mutex;
    static inline QSet<QString> s_places;
};

// What a worker hands back: the operation's value or error, and the counters after it.
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    CounterCounts counts;
};

} // namespace

struct CounterQueue::Shared {
    explicit Shared(std::shared_ptr<CounterDisk> disk, CounterQueueLimits limits)
        : claim(disk->place())
        , store(std::make_shared<CounterStore>(std::move(disk), limits))
    {
    }

    // Declared first, so the claim is taken before the store is built. Operations still running
    // keep it held after the queue is gone, and opening the same folder meanwhile throws.
    PlaceClaim claim;
    std::shared_ptr<CounterStore> store;
    CounterCounts counts;
    // Completes when the latest operation called has ended. It starts out completed, so the first
    // operation has nothing to wait for.
    Completion<Done> chain = [] {
        Completion<Done> done;
        done.complete(Done{});
        return done;
    }();
};

namespace {

// Runs `work` on the store after every operation called before it has ended, on a worker, and
// answers its result or error. The next operation waits for this one.
template<typename T, typename Work>
QCoro::Task<T> serial(std::shared_ptr<CounterQueue::Shared> shared, Work work)
{
    // The chain is swapped before the first co_await, so calls made in a row link up in call
    // order: after add(), take() waits on the completion that add() left here.
    const Completion<Done> previous = shared->chain;
    Completion<Done> mine;
    shared->chain = mine;
    co_await previous.wait();

    auto job = [store = shared->store, work = std::move(work)]() mutable {
        Outcome<T> outcome;
        try {
            outcome.value.emplace(work(*store));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Read on failure too, since work that threw may have changed the store first.
        outcome.counts = store->counts();
        return outcome;
    };
    Outcome<T> outcome;
    // Covers a failure to run the job at all; with no new counters, the last known ones stay.
    try {
        outcome = co_await offThread(std::move(job));
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.counts = shared->counts;
    }
    shared->counts = outcome.counts;
    // Completed before any error is rethrown, because skipping it would leave every later
    // operation waiting forever.
    mine.complete(Done{});
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

// Gives the store's finish() a Done value, since Outcome cannot hold void, and drops it again for
// the caller.
QCoro::Task<> finishInTurn(std::shared_ptr<CounterQueue::Shared> shared, CounterRecords unsent)
{
    auto work = [unsent = std::move(unsent)](CounterStore& store) mutable {
        store.finish(std::move(unsent));
        return Done{};
    };
    co_await serial<Done>(std::move(shared), std::move(work));
}

} // namespace

CounterQueue::CounterQueue(std::shared_ptr<CounterDisk> disk, CounterQueueLimits limits)
    : m_shared(std::make_shared<Shared>(std::move(disk), limits))
{
}

CounterQueue::CounterQueue(const QString& folder, CounterQueueLimits limits)
    : CounterQueue(std::make_shared<FileCounterDisk>(folder), limits)
{
}

// Operations still running end on their own: each holds the shared state.
CounterQueue::~CounterQueue() = default;

QCoro::Task<int> CounterQueue::load()
{
    auto work = [](CounterStore& store) {
        store.init();
        return store.counts().tally.queuedCount;
    };
    return serial<int>(m_shared, std::move(work));
}

QCoro::Task<int> CounterQueue::add(CounterRecord record)
{
    auto work = [record = std::move(record)](CounterStore& store) mutable { return store.add(std::move(record)); };
    return serial<int>(m_shared, std::move(work));
}

QCoro::Task<CounterRecords> CounterQueue::take()
{
    auto work = [](CounterStore& store) { return store.take(); };
    return serial<CounterRecords>(m_shared, std::move(work));
}

QCoro::Task<> CounterQueue::finish(CounterRecords unsent)
{
    return finishInTurn(m_shared, std::move(unsent));
}

bool CounterQueue::initialized() const
{
    return m_shared->counts.initialized;
}

// As of the last operation that ended; an add() still running is not counted yet.
int CounterQueue::queuedCount() const
{
    return m_shared->counts.tally.queuedCount;
}

bool CounterQueue::sendSoon() const
{
    return m_shared->counts.tally.sendSoon;
}

std::optional<QDateTime> CounterQueue::oldestStart() const
{
    return m_shared->counts.tally.oldestStart;
}

bool CounterQueue::sendingPending() const
{
    return m_shared->counts.sendingPending;
}

int CounterQueue::unwrittenCount() const
{
    return m_shared->counts.unwritten;
}

} // namespace qb
