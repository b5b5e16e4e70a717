/*
 * Checks the coroutine helpers for time limits, detached tasks, shared runs, work on another
 * thread and results that have gone stale. Small coroutines that wait on a virtual clock serve as
 * the work, so the timing tests take no real time: a test starts a task, advances the clock and
 * looks at the probe holding the outcome. The thread test is different, since it blocks on a real
 * worker until the result is back.
 */
#include "core/async_wait.h"
#include "core/detached_task.h"
#include "core/off_thread.h"
#include "core/single_flight.h"
#include "core/stale_guard.h"
#include "core/virtual_clock.h"
#include "log_capture.h"
#include "task_probe.h"

#include <QtTest>

#include <stdexcept>

using namespace qb;

namespace {

// The clock is taken by reference and used after the call has returned, so it must outlive the
// task. The same holds for the other helpers here.
QCoro::Task<int> valueAfter(Clock& clock, Duration d, int value)
{
    co_await sleepFor(clock, d);
    co_return value;
}

// Throws after the wait, so the error comes from a resumed coroutine and not from the call that
// started it.
QCoro::Task<int> failAfter(Clock& clock, Duration d)
{
    co_await sleepFor(clock, d);
    throw std::runtime_error("boom");
}

// The work's result, with the thread it ran on and the thread the caller resumed on.
struct Hop {
    std::vector<int> value;
    QThread* ranOn = nullptr;
    QThread* resumedOn = nullptr;
};

// Takes the vector by value, so the coroutine owns its input while the work is elsewhere.
QCoro::Task<Hop> hop(std::vector<int> input)
{
    // A move-only result with a large buffer: it must arrive moved, in one piece.
    auto work = [input = std::move(input)] {
        // Runs inside the work, so currentThread() is the worker here. The captured input is const
        // in this lambda and is copied into the result, which then travels as a pointer.
        auto out = std::make_unique<std::pair<std::vector<int>, QThread*>>(input, QThread::currentThread());
        out->first.push_back(-1);
        return out;
    };
    std::unique_ptr<std::pair<std::vector<int>, QThread*>> out = co_await offThread(std::move(work));
    // Runs after the co_await, so this currentThread() is the one the caller resumed on.
    co_return Hop{std::move(out->first), out->second, QThread::currentThread()};
}

QCoro::Task<QString> hopFailure()
{
    auto work = []() -> int { throw std::runtime_error("worker failed"); };
    try {
        co_await offThread(std::move(work));
        co_return QStringLiteral("no error");
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

QCoro::Task<std::optional<int>> timed(Clock& clock, Duration work, Duration limit)
{
    co_return co_await withTimeout(clock, valueAfter(clock, work, 7), limit);
}

QCoro::Task<QString> timedFailure(Clock& clock)
{
    try {
        co_await withTimeout(clock, failAfter(clock, 1s), 5s);
        co_return QStringLiteral("no error");
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

// Counts the start before its first wait, so starts rises during the call itself. The result is
// worked out after the wait: 100 when one run has started by then, 200 when two have.
QCoro::Task<int> countedWork(Clock& clock, int* starts)
{
    ++*starts;
    co_await sleepFor(clock, 3s);
    co_return *starts * 100;
}

QCoro::Task<> waitOnly(Clock& clock, Duration d)
{
    co_await sleepFor(clock, d);
}

// A task without a value gives a bool: true when it ended in time, false when the limit came
// first.
QCoro::Task<bool> timedVoid(Clock& clock, Duration work, Duration limit)
{
    co_return co_await withTimeout(clock, waitOnly(clock, work), limit);
}

} // namespace

class TstAsync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withTimeout_data()
    {
        QTest::addColumn<int>("workMs");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("inTime");
        QTest::newRow("finishes first") << 1000 << 5000 << true;
        QTest::newRow("limit first") << 30000 << 20000 << false;
        QTest::newRow("immediate") << 0 << 1000 << true;
    }
    void withTimeout()
    {
        QFETCH(int, workMs);
        QFETCH(int, limitMs);
        QFETCH(bool, inTime);
        VirtualClock clock;
        qbtest::TaskProbe<std::optional<int>> probe(timed(clock, Duration(workMs), Duration(limitMs)));
        // Moves just to the earlier of the two times: 1000, 20000 and 0 ms for the three rows. The
        // outcome must be there by then, without waiting for the later one.
        clock.advance(Duration(std::min(workMs, limitMs)));
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value().has_value(), inTime);
        if (inTime)
            QCOMPARE(*probe.value(), 7);
        clock.advance(1min); // the late result of a timed-out task is dropped quietly
        // Neither the work's timer nor the limit's may remain. In the "limit first" row the clock
        // stands at 80 s, well past the work's 30 s.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void withTimeoutVoidTask()
    {
        VirtualClock clock;
        qbtest::TaskProbe<bool> quick(timedVoid(clock, 1s, 2s));
        qbtest::TaskProbe<bool> slow(timedVoid(clock, 10s, 2s));
        // At 2 s the quick task has been done for a second, while the slow one, due at 10 s, meets
        // its limit.
        clock.advance(2s);
        QVERIFY(quick.isDone() && quick.value());
        QVERIFY(slow.isDone() && !slow.value());
    }

    void withTimeoutRethrowsTaskError()
    {
        VirtualClock clock;
        qbtest::TaskProbe<QString> probe(timedFailure(clock));
        // The work fails at 1 s, ahead of the 5 s limit, so the error itself must arrive and not
        // an empty result.
        clock.advance(1s);
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value(), QStringLiteral("boom"));
    }

    // A detached task runs on by itself; what it lets out is logged with the name it was given
    // (the line is the helper's whole promise), and one that succeeds logs nothing.
    void detachedTaskRunsOnAndLogsItsFailure()
    {
        VirtualClock clock;
        qbtest::LogCapture log;
        int starts = 0;
        detachTask(countedWork(clock, &starts), QStringLiteral("Counting"));
        detachTask(failAfter(clock, 2s), QStringLiteral("Failing step"));
        QCOMPARE(starts, 1);
        // At 1 s both tasks are still waiting. The next step goes to 4 s, past the failure at 2 s
        // and the success at 3 s, so a single line is expected.
        clock.advance(1s);
        QVERIFY(log.lines.isEmpty());
        clock.advance(3s);
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Failing step failed: boom")});
    }

    void singleFlightSharesOneRun()
    {
        VirtualClock clock;
        SingleFlight<int> flight;
        int starts = 0;
        auto start = [&] { return countedWork(clock, &starts); };
        qbtest::TaskProbe<int> a(flight.run(start));
        clock.advance(1s);
        // Joins the run that a began one second earlier, so both end together at 3 s. A run of its
        // own would have raised starts to 2 and not been done yet.
        qbtest::TaskProbe<int> b(flight.run(start));
        QVERIFY(flight.isRunning());
        QCOMPARE(starts, 1);
        clock.advance(2s);
        QVERIFY(a.isDone() && b.isDone());
        QCOMPARE(a.value(), 100);
        QCOMPARE(b.value(), 100);
        QVERIFY(!flight.isRunning());

        qbtest::TaskProbe<int> c(flight.run(start)); // a finished run is not reused
        clock.advance(3s);
        QCOMPARE(starts, 2);
        QCOMPARE(c.value(), 200);
    }

    void singleFlightOutlivesItsOwner()
    {
        VirtualClock clock;
        int starts = 0;
        auto flight = std::make_unique<SingleFlight<int>>();
        qbtest::TaskProbe<int> a(flight->run([&] { return countedWork(clock, &starts); }));
        // Destroys the owner while the run is still waiting; the caller must get its value all the
        // same.
        flight.reset();
        clock.advance(3s);
        QVERIFY(a.isDone());
        QCOMPARE(a.value(), 100);
    }

    // Work off the UI thread: it runs on a worker, the caller goes on on its own thread with the
    // result or the worker's exception.
    void offThreadRunsOnAWorkerAndResumesHere()
    {
        std::vector<int> input(1'000'000, 7);
        // waitFor() spins an event loop until the task ends, which lets the result come back to
        // this thread.
        const Hop result = QCoro::waitFor(hop(input));
        QVERIFY(result.ranOn != QThread::currentThread());
        QCOMPARE(result.resumedOn, QThread::currentThread());
        // One more than the million put in: the work appends -1, so the size and both ends show
        // that the buffer arrived whole.
        QCOMPARE(result.value.size(), input.size() + 1);
        QCOMPARE(result.value.front(), 7);
        QCOMPARE(result.value.back(), -1);
        QCOMPARE(QCoro::waitFor(hopFailure()), QStringLiteral("worker failed"));
    }

    void staleGuard()
    {
        // On the heap, so the test can destroy the owner while a guard still refers to it.
        auto owner = std::make_unique<QObject>();
        Generation gen;
        bool replacing = false;
        // The optional condition returns true while the result is still wanted.
        StaleGuard guard(owner.get(), &gen, [&] { return !replacing; });
        QVERIFY(!guard.isStale());
        replacing = true;
        QVERIFY(guard.isStale());
        replacing = false;
        // The condition is good again by now, so this step tests the generation: the guard was
        // made before it advanced.
        gen.advance();
        QVERIFY(guard.isStale());
        // Made after the advance, so it starts from the current generation, and it has no extra
        // condition.
        StaleGuard fresh(owner.get(), &gen);
        QVERIFY(!fresh.isStale());
        owner.reset();
        QVERIFY(fresh.isStale()); // the generation is not read once the owner is gone
    }
};

// The guiless main still creates a QCoreApplication, which the event loop inside waitFor() needs.
QTEST_GUILESS_MAIN(TstAsync)
#include "tst_async.moc"
