#include "counting/counter_queue.h"
#include "queue_world.h"
#include "log_capture.h"
#include "power_cut_disk.h"

#include <QtTest>

#include <algorithm>
#include <random>

using namespace qb;
using namespace qbtest;

namespace {

// The records of the queue and of the batch, as ids in file order.
struct View {
    QStringList queue;
    QStringList batch;
    bool operator==(const View& other) const { return queue == other.queue && batch == other.batch; }
};

QString text(const View& view)
{
    return QStringLiteral("queue [%1] batch [%2]").arg(view.queue.join(','), view.batch.join(','));
}

View viewOf(const PowerCutDisk::Files& files)
{
    View view;
    if (const auto it = files.find(kCounterQueueFile); it != files.end())
        view.queue = idsIn(it->second);
    if (const auto it = files.find(kCounterBatchFile); it != files.end())
        view.batch = idsIn(it->second);
    return view;
}

QSet<QString> idSet(const View& view)
{
    QSet<QString> ids(view.queue.begin(), view.queue.end());
    ids.unite(QSet<QString>(view.batch.begin(), view.batch.end()));
    return ids;
}

// Whether the queue a cut left is one the operation went through; of an append, any first part of
// the records appended (a torn write of several lines) is one too.
bool fits(const View& left, const QList<View>& allowed)
{
    if (allowed.contains(left))
        return true;
    for (qsizetype i = 0; i + 1 < allowed.size(); ++i) {
        const View& before = allowed[i];
        const View& after = allowed[i + 1];
        if (before.batch == left.batch && after.batch == left.batch && left.queue.size() > before.queue.size()
            && left.queue.size() < after.queue.size() && left.queue.mid(0, before.queue.size()) == before.queue
            && after.queue.mid(0, left.queue.size()) == left.queue)
            return true;
    }
    return false;
}

// What a power cut before one step leaves, and what the queue could be then.
struct Cut {
    int step = 0;
    PowerCutDisk::Files files;
    bool torn = false;
    bool undecided = false;
    QList<View> allowed;    // what the queue was at each step of the operation so far
    QSet<QString> required; // held before the operation and still meant to be held at this step
};

// Small limits, so that trims and the memory of unwritten records come up often.
CounterQueueLimits smallLimits()
{
    CounterQueueLimits limits;
    limits.trimAfterAdd = 24;
    limits.trimAfterFinish = 18;
    limits.keepOnTrim = 16;
    limits.maxUnwritten = 4;
    return limits;
}

// One seeded run of adds (some failing), takes, finishes and restarts over a disk that keeps, at
// every step, what a power cut there would leave.
class Run {
public:
    explicit Run(quint32 seed) : m_ops(seed), m_cuts(seed ^ 0x9e3779b9u) {}

    void play(int operations)
    {
        m_disk->setStepHook([this](int step) { capture(step); });
        m_queue = std::make_unique<CounterQueue>(m_disk, smallLimits());
        for (int i = 0; i < operations && !QTest::currentTestFailed(); ++i)
            operate();
        m_disk->setStepHook({});
    }

    const std::vector<Cut>& cuts() const { return m_cuts_seen; }
    int answeredAdds() const { return m_answeredAdds; }

private:
    void beginOperation()
    {
        const View now = viewOf(m_disk->visible());
        m_opStart = now;
        m_opViews = {now};
    }

    void capture(int step)
    {
        const View now = viewOf(m_disk->visible());
        if (!(now == m_opViews.last()))
            m_opViews << now;
        Cut cut;
        cut.step = step;
        cut.files = m_disk->afterPowerCut(m_cuts, &cut.torn, &cut.undecided);
        cut.allowed = m_opViews;
        cut.required = idSet(m_opStart).intersect(idSet(now));
        m_cuts_seen.push_back(std::move(cut));
    }

    void operate()
    {
        beginOperation();
        const int pick = std::uniform_int_distribution<int>(0, 99)(m_ops);
        bool answered = false;
        if (pick < 6) {
            m_queue.reset();
            m_hand.reset();
            m_queue = std::make_unique<CounterQueue>(m_disk, smallLimits());
            answered = answerOf(m_queue->load()).ok();
            QVERIFY(answered);
        } else if (pick < 20 && !m_hand) {
            const Answer<CounterRecords> taken = answerOf(m_queue->take());
            QVERIFY(taken.ok());
            m_hand = *taken.value;
            answered = true;
        } else if (pick < 34 && m_hand) {
            CounterRecords unsent;
            for (CounterRecord& record : *m_hand) {
                if (std::bernoulli_distribution(0.3)(m_ops))
                    unsent.push_back(std::move(record));
            }
            m_hand.reset();
            answered = answerOf(m_queue->finish(std::move(unsent))).ok();
            QVERIFY(answered);
        } else {
            if (std::bernoulli_distribution(0.08)(m_ops)) {
                const qsizetype written = std::uniform_int_distribution<qsizetype>(0, 120)(m_ops);
                m_disk->failNextAppend(written);
            }
            const Answer<int> added = answerOf(m_queue->add(playRecord(QStringLiteral("r%1").arg(m_nextId++))));
            answered = added.ok();
            m_answeredAdds += answered ? 1 : 0;
        }
        // An operation that answered has everything it did on disk.
        if (answered)
            QVERIFY(m_disk->allOnDisk());
    }

    std::mt19937 m_ops;
    std::mt19937 m_cuts;
    std::shared_ptr<PowerCutDisk> m_disk = std::make_shared<PowerCutDisk>();
    std::unique_ptr<CounterQueue> m_queue;
    std::optional<CounterRecords> m_hand;
    int m_nextId = 0;
    int m_answeredAdds = 0;
    View m_opStart;
    QList<View> m_opViews;
    std::vector<Cut> m_cuts_seen;
};

} // namespace

// Power lost at any moment of adds, takes, finishes and trims: no record that the queue held is
// lost, every file reads, a rewrite leaves the queue either as it was or as it became, and a batch
// handed out before the cut is handed out again, without newer records.
class TstCounterPowerCut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void survivesPowerCuts_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("operations");
        QTest::addColumn<int>("cuts");
        QTest::newRow("seed 1") << 1u << 700 << 250;
        QTest::newRow("seed 2") << 2u << 700 << 250;
        QTest::newRow("seed 3") << 3u << 700 << 250;
        QTest::newRow("seed 4") << 4u << 700 << 250;
    }
    void survivesPowerCuts()
    {
        QFETCH(quint32, seed);
        QFETCH(int, operations);
        QFETCH(int, cuts);
        auto quiet = std::make_unique<LogCapture>();
        Run run(seed);
        run.play(operations);
        if (QTest::currentTestFailed())
            return;
        std::vector<Cut> chosen = run.cuts();
        QVERIFY(int(chosen.size()) >= cuts);
        std::mt19937 pick(seed);
        std::shuffle(chosen.begin(), chosen.end(), pick);
        chosen.resize(cuts);

        int torn = 0;
        int undecided = 0;
        int batches = 0;
        for (const Cut& cut : chosen) {
            const View left = viewOf(cut.files);
            const QByteArray where = QByteArray("step ") + QByteArray::number(cut.step) + ": " + text(left).toUtf8();
            QVERIFY2(fits(left, cut.allowed), where.constData());
            QVERIFY2(idSet(left).contains(cut.required), where.constData());

            auto disk = std::make_shared<PowerCutDisk>(cut.files);
            CounterQueue queue(disk, smallLimits());
            const Answer<int> loaded = answerOf(queue.load());
            QVERIFY2(loaded.ok(), where.constData());
            QCOMPARE(*loaded.value, left.queue.size());
            QCOMPARE(queue.sendingPending(), cut.files.count(kCounterBatchFile) > 0);
            const Answer<CounterRecords> taken = answerOf(queue.take());
            QVERIFY2(taken.ok(), where.constData());
            QCOMPARE(idsOf(*taken.value), left.batch.isEmpty() ? left.queue : left.batch);
            torn += cut.torn ? 1 : 0;
            undecided += cut.undecided ? 1 : 0;
            batches += left.batch.isEmpty() ? 0 : 1;
        }
        quiet.reset();
        qInfo("seed %u: %d cuts over %zu steps (%d answered adds); %d with a torn write, %d with folder changes "
              "undecided, %d with a batch handed out again",
              seed, cuts, run.cuts().size(), run.answeredAdds(), torn, undecided, batches);
    }
};

QTEST_GUILESS_MAIN(TstCounterPowerCut)
#include "tst_counter_power_cut.moc"
