/*
 * Runs the clock types through virtual time, where timers wait until a test calls advance(), and
 * ends with a case on the system clock that goes through the Qt event loop instead. Tests build
 * their own clock, hand it callbacks or a coroutine, move time and check what ran and what now()
 * read. Callbacks write into locals by reference, so those locals must live as long as a timer may
 * still fire.
 */
#include "core/async_wait.h"
#include "core/system_clock.h"
#include "core/virtual_clock.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;

class TstClock : public QObject {
    Q_OBJECT

private:
    // The clock is held by reference and the trace by pointer across both suspensions, so the
    // caller keeps them alive until the task is done. The second sleep starts when the first ends:
    // completion comes at 10 min + 48 h.
    static QCoro::Task<QStringList> sleeper(Clock& clock, QStringList* trace)
    {
        trace->append(QStringLiteral("start"));
        co_await sleepFor(clock, 10min);
        trace->append(QStringLiteral("after 10 min"));
        co_await sleepFor(clock, 48h);
        trace->append(QStringLiteral("after 2 days"));
        co_return *trace;
    }

private Q_SLOTS:
    void timersOfMinutesAndDaysFireInDueOrder()
    {
        VirtualClock clock;
        const QDateTime start = clock.now();
        QStringList fired;
        QList<QDateTime> at;
        auto note = [&](const QString& name) {
            fired << name;
            at << clock.now();
        };
        clock.schedule(3 * 24h, [&] { note("3 days"); });
        clock.schedule(90s, [&] { note("90 s"); });
        clock.schedule(1h, [&] { note("1 h a"); });
        clock.schedule(1h, [&] { note("1 h b"); }); // same due time: in scheduling order
        clock.schedule(5min, [&] { note("5 min"); });

        clock.advance(2h);
        QCOMPARE(fired, (QStringList{"90 s", "5 min", "1 h a", "1 h b"}));
        // Inside a callback now() reads the timer's own due time, 90 s, not the 2 h the advance is
        // heading for.
        QCOMPARE(at.first(), start.addSecs(90));
        QCOMPARE(clock.now(), start.addSecs(7200));

        clock.advance(3 * 24h);
        QCOMPARE(fired.last(), QStringLiteral("3 days"));
        QCOMPARE(at.last(), start.addDays(3));
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void periodicTimerRepeatsUntilCancelled()
    {
        VirtualClock clock;
        int ticks = 0;
        ClockTimer timer(clock);
        timer.startPeriodic(60s, [&] { ++ticks; });
        // Ticks fall due at 60 s, 120 s and so on up to 600 s; the one exactly at the end counts,
        // giving 10.
        clock.advance(10min);
        QCOMPARE(ticks, 10);
        timer.stop();
        clock.advance(10min);
        QCOMPARE(ticks, 10);
        QVERIFY(!timer.isActive());
    }

    void clockTimerRearmCancelsPrevious()
    {
        VirtualClock clock;
        QStringList fired;
        {
            ClockTimer timer(clock);
            timer.start(10s, [&] { fired << "first"; });
            timer.start(20s, [&] { fired << "second"; });
            clock.advance(15s);
            QVERIFY(fired.isEmpty());
            clock.advance(10s);
            QCOMPARE(fired, QStringList{"second"});
            timer.start(5s, [&] { fired << "never"; });
        } // destroyed: its timer goes with it
        clock.advance(1min);
        QCOMPARE(fired, QStringList{"second"});
    }

    void callbackMayCancelAndRescheduleTimers()
    {
        VirtualClock clock;
        QStringList fired;
        Clock::TimerId other = clock.schedule(2s, [&] { fired << "other"; });
        Clock::TimerId self = 0;
        // self is captured by reference because its id exists only once schedule() has returned;
        // the callback reads it later, during advance().
        self = clock.schedule(1s, [&] {
            fired << "self";
            clock.cancel(self);
            clock.cancel(other);
            // Due at 1 s + 1 s = 2 s, within the same advance(5s), so a timer added by a callback
            // still runs in that pass.
            clock.schedule(1s, [&] { fired << "chained"; });
        }, 1s);
        clock.advance(5s);
        QCOMPARE(fired, (QStringList{"self", "chained"}));
    }

    void coroutineContinuationsRunUnderAdvance()
    {
        VirtualClock clock;
        QStringList trace;
        qbtest::TaskProbe<QStringList> probe(sleeper(clock, &trace));
        QCOMPARE(trace, QStringList{"start"});
        clock.advance(9min);
        QVERIFY(!probe.isDone());
        clock.advance(1min);
        QCOMPARE(trace.size(), 2);
        clock.advance(47h);
        QVERIFY(!probe.isDone());
        clock.advance(1h);
        QVERIFY(probe.isDone());
        QCOMPARE(probe.value().last(), QStringLiteral("after 2 days"));
    }

    void wallClockChangeMovesNowButNoTimers()
    {
        VirtualClock clock;
        int fired = 0;
        clock.schedule(1h, [&] { ++fired; });
        const qint64 mono = clock.monotonicMs();
        // The wall clock goes back a day while the monotonic reading stays put, so the timer still
        // needs just one hour of advance.
        clock.setWallClock(clock.now().addDays(-1));
        QCOMPARE(clock.monotonicMs(), mono);
        QCOMPARE(fired, 0);
        clock.advance(1h);
        QCOMPARE(fired, 1);
    }

    void timeZoneOfNow()
    {
        VirtualClock clock(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
        // The offset is -12600 s, or -3:30, so 12:00 UTC reads as 8:30.
        clock.setTimeZone(QTimeZone(-(3 * 3600 + 1800)));
        QCOMPARE(clock.now().offsetFromUtc(), -(3 * 3600 + 1800));
        QCOMPARE(clock.now().time(), QTime(8, 30));
    }

    void systemClockRunsZeroDelayTimerThroughEventLoop()
    {
        SystemClock clock;
        bool fired = false;
        const auto id = clock.schedule(0ms, [&] { fired = true; });
        QVERIFY(clock.isActive(id));
        QTRY_VERIFY(fired);
        QVERIFY(!clock.isActive(id));

        // Starts true and is cleared only by the callback, so it stays true if the cancelled timer
        // does not run in the two event passes.
        bool cancelled = true;
        const auto id2 = clock.schedule(0ms, [&] { cancelled = false; });
        clock.cancel(id2);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(cancelled);
    }
};

QTEST_GUILESS_MAIN(TstClock)
#include "tst_clock.moc"
