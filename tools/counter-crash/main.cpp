// counter-crash: the counter queue killed with SIGKILL at random moments.
//
//   counter-crash [--kills N] [--seed S] [--max-delay MS] [--dir DIR]
//
// A child process loads the queue in DIR and then adds, takes and finishes records as fast as its
// disk lets it, saying on its standard output what it is about to do ("a ID", "t", "f IDS") and
// what has answered ("A ID", "T IDS", "F"). The parent kills it after a random time, N times
// (1,000 by default), and after each kill reads the files and checks that
//   - every line of both files reads (a kill tears no write);
//   - the queue and the batch are what the answered operations left, or what the one in flight
//     makes of them: so no record whose add answered is lost and none comes back once sent;
//   - the next child loads the same count, and its first take hands out the batch the killed one
//     left, without the records added since.
// Exits 0 when every kill passed; otherwise prints the first failure and keeps DIR.

#include "counting/counter_queue.h"
#include "counting/counter_records.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>
#include <random>
#include <unistd.h>

using namespace qb;

namespace {

// ---- the child ----

void say(const QByteArray& line)
{
    const QByteArray out = line + '\n';
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, static_cast<size_t>(out.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

QByteArray idsText(const CounterRecords& records)
{
    QByteArrayList ids;
    for (const CounterRecord& record : records)
        ids << QByteArray::fromStdString(record.value("record_id", std::string()));
    return ids.join(',');
}

CounterRecord recordFor(const QByteArray& id)
{
    CounterRecord record = CounterRecord::object();
    record["medianame"] = "spring.jpg";
    record["apptype"] = "linux";
    record["startdate"] = "2026-03-02-09:00:00";
    record["enddate"] = "2026-03-02-09:00:10";
    record["record_id"] = id.toStdString();
    return record;
}

QCoro::Task<> childLoop(CounterQueue& queue, QByteArray prefix, quint32 seed)
{
    std::mt19937 random(seed);
    const int loaded = co_await queue.load();
    say("L " + QByteArray::number(loaded));
    say("t");
    CounterRecords hand = co_await queue.take();
    say("T " + idsText(hand));
    for (int next = 0;; ++next) {
        const int pick = std::uniform_int_distribution<int>(0, 99)(random);
        if (pick < 70) {
            const QByteArray id = prefix + QByteArray::number(next);
            say("a " + id);
            CounterRecord record = recordFor(id);
            try {
                co_await queue.add(std::move(record));
                say("A " + id);
            } catch (const std::exception& e) {
                say("E " + id + " " + e.what());
            }
        } else if (hand.empty()) {
            say("t");
            hand = co_await queue.take();
            say("T " + idsText(hand));
        } else {
            CounterRecords unsent;
            for (CounterRecord& record : hand) {
                if (std::bernoulli_distribution(0.3)(random))
                    unsent.push_back(std::move(record));
            }
            hand.clear();
            say("f " + idsText(unsent));
            co_await queue.finish(std::move(unsent));
            say("F");
        }
    }
}

int runChild(const QString& dir, const QByteArray& prefix, quint32 seed)
{
    CounterQueue queue(dir);
    auto loop = childLoop(queue, prefix, seed);
    return QCoreApplication::exec();
}

// ---- the parent ----

struct State {
    QStringList queue;
    QStringList batch;
    bool operator==(const State& other) const { return queue == other.queue && batch == other.batch; }
};

QString describe(const State& state)
{
    return QStringLiteral("queue [%1] batch [%2]").arg(state.queue.join(','), state.batch.join(','));
}

QStringList split(const QByteArray& ids)
{
    return ids.isEmpty() ? QStringList{} : QString::fromUtf8(ids).split(QLatin1Char(','));
}

struct FileRead {
    bool exists = false;
    QStringList ids;
    int skipped = 0;
};

FileRead readIds(const QString& path)
{
    FileRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    read.exists = true;
    const CounterParse parse = parseCounterRecords(file.readAll());
    for (const CounterRecord& record : parse.records)
        read.ids << QString::fromStdString(record.value("record_id", std::string()));
    read.skipped = parse.skipped;
    return read;
}

// What the killed child's lines say: the state its answered operations made, and the operation
// it had begun and not seen answer.
class Round {
public:
    explicit Round(State before) : m_state(std::move(before)) {}

    // Applies one line; false with `error` set when the line contradicts the state.
    bool apply(const QByteArray& line, QString& error)
    {
        const QByteArray kind = line.left(1);
        const QByteArray rest = line.mid(2);
        if (kind == "L") {
            if (rest.toInt() != m_state.queue.size()) {
                error = QStringLiteral("load answered %1, the queue holds %2").arg(QString::fromUtf8(rest)).arg(m_state.queue.size());
                return false;
            }
        } else if (kind == "a" || kind == "t" || kind == "f") {
            m_inFlight = line;
        } else if (kind == "A") {
            m_state.queue << QString::fromUtf8(rest);
            m_answeredAdds++;
            m_inFlight.clear();
        } else if (kind == "E") {
            error = QStringLiteral("an add failed: ") + QString::fromUtf8(rest);
            return false;
        } else if (kind == "T") {
            const bool fromEarlier = m_firstTake && !m_state.batch.isEmpty();
            if (m_state.batch.isEmpty())
                std::swap(m_state.batch, m_state.queue);
            if (split(rest) != m_state.batch) {
                error = QStringLiteral("take handed out [%1], expected [%2]").arg(QString::fromUtf8(rest), m_state.batch.join(','));
                return false;
            }
            if (fromEarlier)
                m_batchesAgain++;
            m_firstTake = false;
            m_inFlight.clear();
        } else if (kind == "F") {
            m_state.queue = split(m_inFlight.mid(2)) + m_state.queue;
            m_state.batch.clear();
            m_inFlight.clear();
        }
        return true;
    }

    // The states the files may be in after the kill.
    QList<State> possible() const
    {
        QList<State> states{m_state};
        const QByteArray kind = m_inFlight.left(1);
        if (kind == "a") {
            State added = m_state;
            added.queue << QString::fromUtf8(m_inFlight.mid(2));
            states << added;
        } else if (kind == "t" && m_state.batch.isEmpty()) {
            states << State{{}, m_state.queue};
        } else if (kind == "f") {
            State rewritten{split(m_inFlight.mid(2)) + m_state.queue, m_state.batch};
            states << rewritten << State{rewritten.queue, {}};
        }
        return states;
    }

    QByteArray inFlightKind() const { return m_inFlight.left(1); }
    int answeredAdds() const { return m_answeredAdds; }
    int batchesAgain() const { return m_batchesAgain; }

private:
    State m_state;
    QByteArray m_inFlight;
    bool m_firstTake = true;
    int m_answeredAdds = 0;
    int m_batchesAgain = 0;
};

// Loads the queue the way the player does, to see that it reads: answers queuedCount.
int loadedCount(const QString& dir, bool& batchPending)
{
    CounterQueue queue(dir);
    std::optional<int> count;
    auto wait = [](CounterQueue& q, std::optional<int>& out) -> QCoro::Task<> { out = co_await q.load(); };
    auto task = wait(queue, count);
    while (!count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    batchPending = queue.sendingPending();
    return *count;
}

int runParent(int kills, quint32 seed, int maxDelayMs, QString dir)
{
    std::optional<QTemporaryDir> temporary;
    if (dir.isEmpty()) {
        temporary.emplace();
        dir = temporary->path();
    }
    QDir().mkpath(dir);
    std::mt19937 random(seed);
    State state;
    int answered = 0;
    int again = 0;
    QMap<QByteArray, int> inFlight;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto failNow = [&](int round, const QString& why) {
        std::fprintf(stderr, "counter-crash: kill %d: %s\n(folder kept: %s)\n", round, qPrintable(why), qPrintable(dir));
        if (temporary)
            temporary->setAutoRemove(false);
        return 1;
    };

    for (int round = 1; round <= kills; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), dir, QStringLiteral("--prefix"), QStringLiteral("k%1-").arg(round),
                     QStringLiteral("--seed"), QString::number(random())});
        if (!child.waitForStarted())
            return failNow(round, QStringLiteral("the child did not start"));
        // Most kills land while the child works; some while it starts and loads.
        const bool early = std::bernoulli_distribution(0.1)(random);
        if (!early) {
            QByteArray seen;
            while (!seen.contains("\nL ") && !seen.startsWith("L ") && child.state() == QProcess::Running) {
                child.waitForReadyRead(1000);
                seen += child.peek(1 << 20);
            }
        }
        const int delay = std::uniform_int_distribution<int>(0, early ? 20 : maxDelayMs)(random);
        QThread::usleep(static_cast<unsigned long>(delay) * 1000 + std::uniform_int_distribution<int>(0, 999)(random));
        child.kill();
        child.waitForFinished(10000);
        const QByteArray output = child.readAllStandardOutput();

        Round lines(state);
        QString error;
        const QByteArrayList all = output.split('\n');
        for (qsizetype i = 0; i < all.size(); ++i) {
            // The last piece is a line cut off by the kill (or empty): not said completely.
            if (i + 1 == all.size())
                break;
            if (!lines.apply(all[i], error))
                return failNow(round, error);
        }
        const FileRead queueFile = readIds(dir + QStringLiteral("/") + kCounterQueueFile);
        const FileRead batchFile = readIds(dir + QStringLiteral("/") + kCounterBatchFile);
        if (queueFile.skipped + batchFile.skipped > 0)
            return failNow(round, QStringLiteral("%1 line(s) do not read").arg(queueFile.skipped + batchFile.skipped));
        const State found{queueFile.ids, batchFile.ids};
        const QList<State> possible = lines.possible();
        if (!possible.contains(found)) {
            QStringList expected;
            for (const State& s : possible)
                expected << describe(s);
            return failNow(round, QStringLiteral("found %1; expected one of:\n  %2").arg(describe(found), expected.join("\n  ")));
        }
        bool batchPending = false;
        if (loadedCount(dir, batchPending) != found.queue.size() || batchPending != batchFile.exists)
            return failNow(round, QStringLiteral("the queue does not load as its files read"));
        state = found;
        answered += lines.answeredAdds();
        again += lines.batchesAgain();
        inFlight[lines.inFlightKind().isEmpty() ? QByteArray("-") : lines.inFlightKind()]++;
    }
    std::printf("counter-crash: %d kills in %.1f s, all passed: every line read, no answered record lost or sent "
                "one back, %d batches handed out again after a kill\n",
                kills, double(elapsed.elapsed()) / 1000.0, again);
    std::printf("  %d adds answered; in flight at the kill: add %d, take %d, finish %d, none %d; queue at the end: "
                "%lld queued, %lld in the batch\n",
                answered, inFlight.value("a"), inFlight.value("t"), inFlight.value("f"), inFlight.value("-"),
                static_cast<long long>(state.queue.size()), static_cast<long long>(state.batch.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption kills(QStringLiteral("kills"), QStringLiteral("Number of kills (1000)."), QStringLiteral("N"), QStringLiteral("1000"));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the random choices."), QStringLiteral("S"), QStringLiteral("1"));
    QCommandLineOption maxDelay(QStringLiteral("max-delay"), QStringLiteral("Longest wait before a kill, ms (60)."),
                                QStringLiteral("MS"), QStringLiteral("60"));
    QCommandLineOption dir(QStringLiteral("dir"), QStringLiteral("Folder of the queue (a temporary one)."), QStringLiteral("DIR"));
    QCommandLineOption child(QStringLiteral("child"), QStringLiteral("Run as the child on DIR."), QStringLiteral("DIR"));
    QCommandLineOption prefix(QStringLiteral("prefix"), QStringLiteral("The child's record ids begin so."), QStringLiteral("P"));
    parser.addOptions({kills, seed, maxDelay, dir, child, prefix});
    parser.process(app);
    const quint32 seedValue = parser.value(seed).toUInt();
    if (parser.isSet(child))
        return runChild(parser.value(child), parser.value(prefix).toUtf8(), seedValue);
    return runParent(parser.value(kills).toInt(), seedValue, parser.value(maxDelay).toInt(), parser.value(dir));
}
