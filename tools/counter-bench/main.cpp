// counter-bench: what the counter queue costs.
//
//   counter-bench [--dir DIR] [--adds N] [--seconds S]
//
// 1. add throughput: N adds (2,000 by default) one after another, each answering once its bytes
//    are synced to the disk of DIR (a folder under the current one by default: not a memory file
//    system, where a sync costs nothing); records per second and the time of one add.
// 2. The longest stall of the UI thread while a queue of 6,000 records loads at start, measured by
//    a 1-ms timer on the event loop (the longest gap between its ticks), and the same while plays
//    are added at 10 per second for S seconds (10 by default) on top of that queue: the first of
//    them trims it to 5,000 records.
// The idle event loop's own longest gap is printed first, for comparison. On a busy machine the gap
// also holds the time the UI thread waited for a core, so beside it is the longest CPU time the UI
// thread spent on one event (its own work, whatever the machine does).

#include "counting/counter_queue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace qb;

namespace {

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times the UI thread's work on each event it delivers.
class TimedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (++m_depth > 1) {
            const bool handled = QCoreApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const qint64 before = threadCpuNs();
        const bool handled = QCoreApplication::notify(receiver, event);
        longestEventNs = std::max(longestEventNs, threadCpuNs() - before);
        --m_depth;
        return handled;
    }
    qint64 longestEventNs = 0;

private:
    int m_depth = 0;
};

TimedApplication* timedApp()
{
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// The longest gap between the ticks of a 1-ms timer on the UI thread, and the longest CPU time of
// one event meanwhile.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        timedApp()->longestEventNs = 0;
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start(1);
    }
    double stop()
    {
        m_timer.stop();
        m_eventMs = double(timedApp()->longestEventNs) / 1e6;
        return double(m_longest) / 1e6;
    }
    // The longest CPU time of one event between start() and stop().
    double longestEventMs() const { return m_eventMs; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_eventMs = 0;
};

CounterRecord play(int n)
{
    CounterRecord record = CounterRecord::object();
    record["pairing_code"] = "482913";
    record["medianame"] = "spring-campaign-" + std::to_string(n % 40) + ".mp4";
    record["apptype"] = "windows";
    record["startdate"] = "2026-03-02-09:00:00";
    record["enddate"] = "2026-03-02-09:00:15";
    record["account_type"] = "business";
    record["provider_id"] = "1187";
    record["city"] = "Lyon";
    record["country"] = "FR";
    record["latitude"] = "45.7640";
    record["longitude"] = "4.8357";
    record["record_id"] = "f3b1c2d4e5f60718293a4b5c6d7e8f90-" + std::to_string(n);
    record["media_id"] = std::to_string(9000 + n % 40);
    return record;
}

// Runs the event loop (the probe's ticks too) until `done`.
void runUntil(const bool& done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

QCoro::Task<> addMany(CounterQueue& queue, int adds, std::vector<double>& times, bool& done)
{
    QElapsedTimer one;
    for (int i = 0; i < adds; ++i) {
        one.start();
        co_await queue.add(play(i));
        times.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    done = true;
}

void measureThroughput(const QString& dir, int adds)
{
    QDir(dir).removeRecursively();
    CounterQueue queue(dir);
    std::vector<double> times;
    bool done = false;
    QElapsedTimer all;
    all.start();
    auto task = addMany(queue, adds, times, done);
    runUntil(done);
    const double seconds = double(all.nsecsElapsed()) / 1e9;
    std::printf("add with its sync: %d records in %.2f s = %.0f records/s (one add: median %.2f ms, p99 %.2f ms, "
                "longest %.2f ms)\n",
                adds, seconds, adds / seconds, percentile(times, 0.5), percentile(times, 0.99),
                *std::max_element(times.begin(), times.end()));
}

void writeQueueOf(const QString& dir, int records)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + kCounterQueueFile);
    file.open(QIODevice::WriteOnly);
    for (int i = 0; i < records; ++i)
        file.write(counterRecordLine(play(i)) + '\n');
}

QCoro::Task<> loadOnce(CounterQueue& queue, int& count, bool& done)
{
    count = co_await queue.load();
    done = true;
}

QCoro::Task<> timedAdd(CounterQueue& queue, int id, std::vector<double>& times)
{
    QElapsedTimer one;
    one.start();
    co_await queue.add(play(id));
    times.push_back(double(one.nsecsElapsed()) / 1e6);
}

// Adds `count` plays, one every 100 ms, and runs the event loop until all have answered.
void addAt10PerSecond(CounterQueue& queue, int count, std::vector<double>& times)
{
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    int started = 0;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (started < count)
            timedAdd(queue, 100000 + started++, times);
    });
    pace.start(100);
    while (static_cast<int>(times.size()) < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void measureStalls(const QString& dir, int seconds)
{
    StallProbe probe;
    bool idleDone = false;
    QTimer::singleShot(1000, [&] { idleDone = true; });
    probe.start();
    runUntil(idleDone);
    const double idle = probe.stop();
    std::printf("idle event loop: longest gap between 1-ms ticks %.2f ms (longest event %.2f ms of CPU)\n", idle,
                probe.longestEventMs());

    writeQueueOf(dir, 6000);
    const qint64 size = QFileInfo(dir + QLatin1Char('/') + kCounterQueueFile).size();
    CounterQueue queue(dir);
    int count = 0;
    bool loaded = false;
    QElapsedTimer time;
    time.start();
    probe.start();
    auto load = loadOnce(queue, count, loaded);
    runUntil(loaded);
    const double stall = probe.stop();
    std::printf("load of a 6,000-record queue (%.1f MB): %d records in %.1f ms; longest UI-thread gap %.2f ms, "
                "longest event %.2f ms of CPU\n",
                double(size) / 1e6, count, double(time.nsecsElapsed()) / 1e6, stall, probe.longestEventMs());

    std::vector<double> times;
    probe.start();
    addAt10PerSecond(queue, seconds * 10, times);
    const double addStall = probe.stop();
    std::printf("%d plays added at 10/s on that queue (the first trims it to 5,000): longest UI-thread gap %.2f ms, "
                "longest event %.2f ms of CPU; one add: median %.2f ms, longest %.2f ms; %d queued now\n",
                seconds * 10, addStall, probe.longestEventMs(), percentile(times, 0.5),
                *std::max_element(times.begin(), times.end()), queue.queuedCount());
}

} // namespace

int main(int argc, char** argv)
{
    TimedApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder to work in (./counter-bench)."),
                                 QStringLiteral("DIR"), QStringLiteral("counter-bench"));
    QCommandLineOption addsOption(QStringLiteral("adds"), QStringLiteral("Adds timed one after another (2000)."),
                                  QStringLiteral("N"), QStringLiteral("2000"));
    QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Seconds of plays at 10/s (10)."),
                                     QStringLiteral("S"), QStringLiteral("10"));
    parser.addOptions({dirOption, addsOption, secondsOption});
    parser.process(app);
    const QString dir = QFileInfo(parser.value(dirOption)).absoluteFilePath();
    measureThroughput(dir + QStringLiteral("/throughput"), parser.value(addsOption).toInt());
    measureStalls(dir + QStringLiteral("/stalls"), parser.value(secondsOption).toInt());
    QDir(dir).removeRecursively();
    return 0;
}
