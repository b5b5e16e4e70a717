/*
 * Drives a CounterQueue over an in-memory PowerCutDisk and checks it from two sides: the counts
 * and answers the queue gives, and the exact bytes in its queue and batch files. World ties disk,
 * limits and queue together and runs an operation to its end before returning, while the ordering
 * test uses Pending to have several under way at once. Records are followed by their ids: added to
 * the queue file, moved to the batch by take, and dropped or put back by finish. Failures come
 * from the disk's append switches, crashes from restart().
 */
#include "counting/counter_queue.h"
#include "queue_world.h"
#include "log_capture.h"
#include "power_cut_disk.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// The line comes without its "\n", so a test can cut it short or put other bytes behind it.
QByteArray line(const QString& id)
{
    return counterRecordLine(playRecord(id));
}

// Ends every line, the last one too, with "\n", as the queue's files are expected to look byte for
// byte.
QByteArray linesOf(const QStringList& ids)
{
    QByteArray text;
    for (const QString& id : ids)
        text += line(id) + '\n';
    return text;
}

// For example, prefix "n", from 1 and count 5 give n1 to n5; a count of 0 gives an empty list.
QStringList numbered(const QString& prefix, int from, int count)
{
    QStringList ids;
    for (int i = from; i < from + count; ++i)
        ids << prefix + QString::number(i);
    return ids;
}

// A queue over a disk in memory; restart() is the process starting again on the same files.
struct World {
    explicit World(const PowerCutDisk::Files& files = {}, CounterQueueLimits limits = {})
        : disk(std::make_shared<PowerCutDisk>(files))
        , limits(limits)
        , queue(std::make_unique<CounterQueue>(disk, limits))
    {
    }
    void restart()
    {
        // The old queue has to go first: a second one on the same disk throws, and make_unique
        // would build it while the old one still lives. The disk keeps unsynced bytes too, since
        // only the process ends here, not the power.
        queue.reset();
        queue = std::make_unique<CounterQueue>(disk, limits);
    }
    // Tells a missing file (nullopt) from an empty one, which queued() and batch() cannot, as they
    // read both as no records.
    std::optional<QByteArray> file(const QString& name) const
    {
        const PowerCutDisk::Files files = disk->visible();
        const auto it = files.find(name);
        return it == files.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }
    QStringList queued() const { return idsIn(file(kCounterQueueFile).value_or(QByteArray())); }
    QStringList batch() const { return idsIn(file(kCounterBatchFile).value_or(QByteArray())); }
    // Gives the queue's count after the add, or -1 when the add failed.
    int add(const QString& id)
    {
        const Answer<int> answer = answerOf(queue->add(playRecord(id)));
        return answer.ok() ? *answer.value : -1;
    }
    // A failed take gives an empty list too; a test that must tell the two apart has to look at
    // the Answer itself.
    QStringList take() { return idsOf(answerOf(queue->take()).value.value_or(CounterRecords{})); }
    // Builds the unsent records anew from their ids, so they match only records added with
    // playRecord's default start and no ad.
    bool finish(const QStringList& unsent) { return answerOf(queue->finish(recordsOf(unsent))).ok(); }

    // The order of these members counts: the queue is built from the disk, and is destroyed before
    // this reference to it is let go.
    std::shared_ptr<PowerCutDisk> disk;
    CounterQueueLimits limits;
    std::unique_ptr<CounterQueue> queue;
};

} // namespace

// Each test builds a World of its own, so none depends on what another left. Qt Test runs a slot
// once for each row that its namesake ending in _data adds.
class TstCounterQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsEmpty()
    {
        World world;
        QVERIFY(!world.queue->initialized());
        const Answer<int> loaded = answerOf(world.queue->load());
        QVERIFY(loaded.ok());
        QCOMPARE(*loaded.value, 0);
        QVERIFY(world.queue->initialized());
        QVERIFY(!world.queue->sendingPending());
        QVERIFY(world.take().isEmpty());
        // Neither the load nor the take of an empty queue may leave a file behind.
        QVERIFY(world.disk->visible().empty());
    }

    // A queue file whose last line was cut off gets its "\n" at start-up; the next record starts a
    // line of its own.
    void endsACutOffLineAtStart()
    {
        // Twenty bytes of the line are not a whole record, so the load counts only "a". The piece
        // stays in the file, ended by a "\n", and is passed over when reading.
        const QByteArray cut = line("b").left(20);
        World world({{kCounterQueueFile, line("a") + "\n" + cut}});
        QCOMPARE(*answerOf(world.queue->load()).value, 1);
        QCOMPARE(*world.file(kCounterQueueFile), line("a") + "\n" + cut + "\n");
        QCOMPARE(world.add("c"), 2);
        QCOMPARE(*world.file(kCounterQueueFile), line("a") + "\n" + cut + "\n" + line("c") + "\n");
        QCOMPARE(world.queued(), (QStringList{"a", "c"}));

        // Here the last line is a whole record that only lacks its "\n". There is no load() before
        // the add, so the answer 2 also shows that an add counts what the file already held.
        World whole({{kCounterQueueFile, line("a")}});
        QCOMPARE(whole.add("c"), 2);
        QCOMPARE(*whole.file(kCounterQueueFile), line("a") + "\n" + line("c") + "\n");
    }

    // After a crash between take and finish the same batch is handed out again, and records added
    // in between are not in it.
    void handsTheBatchOutAgainAfterACrash()
    {
        World world;
        world.add("a");
        world.add("b");
        QCOMPARE(world.take(), (QStringList{"a", "b"}));
        QVERIFY(world.queue->sendingPending());
        // The taken records no longer count as queued, so the add of "c" below answers 1, not 3.
        QCOMPARE(world.queue->queuedCount(), 0);
        QCOMPARE(world.add("c"), 1);

        world.restart();
        // Only "c" is counted; "a" and "b" are in the batch file, which sendingPending reports
        // instead.
        QCOMPARE(*answerOf(world.queue->load()).value, 1);
        QVERIFY(world.queue->sendingPending());
        QCOMPARE(world.take(), (QStringList{"a", "b"}));
        // Taking again without a finish repeats the batch. Only finish ends it, and only then does
        // the next take reach "c".
        QCOMPARE(world.take(), (QStringList{"a", "b"}));
        QVERIFY(world.finish({}));
        QVERIFY(!world.queue->sendingPending());
        QVERIFY(!world.file(kCounterBatchFile));
        QCOMPARE(world.take(), QStringList{"c"});
    }

    // finish with three unsent records and five newer ones queued leaves eight lines, the three first.
    void putsTheUnsentInFront()
    {
        World world;
        for (const QString& id : QStringList{"u1", "u2", "u3"})
            world.add(id);
        QCOMPARE(world.take(), (QStringList{"u1", "u2", "u3"}));
        for (const QString& id : numbered("n", 1, 5))
            world.add(id);
        QVERIFY(world.finish({"u1", "u2", "u3"}));
        // Compares bytes, not just ids, so a blank or broken line between the 3 unsent and the 5
        // newer records would show.
        QCOMPARE(*world.file(kCounterQueueFile), linesOf(QStringList{"u1", "u2", "u3"} + numbered("n", 1, 5)));
        QCOMPARE(world.queue->queuedCount(), 8);
        QVERIFY(!world.file(kCounterBatchFile));
        QVERIFY(!world.file(kCounterQueueFile + kCounterTempSuffix));
        QVERIFY(!world.queue->sendingPending());
        // No folder change may be left waiting either, or a power cut right after finish could
        // undo what it answered for.
        QVERIFY(world.disk->allOnDisk());
    }

    // The take left nothing queued, so the unsent "b" alone makes up the new queue. "a" is not
    // handed back and so counts as sent.
    void finishWithNothingQueued()
    {
        World world;
        world.add("a");
        world.add("b");
        world.take();
        QVERIFY(world.finish({"b"}));
        QCOMPARE(world.queued(), QStringList{"b"});
        QCOMPARE(world.queue->queuedCount(), 1);
    }

    // An append that fails keeps the record; the next one writes both, starting with "\n" so that
    // what the failed one left does not join them.
    void writesAFailedRecordWithTheNext()
    {
        World world;
        world.add("a");
        // The first 9 bytes of what the append for "b" writes stay in the file as a stub.
        world.disk->failNextAppend(9);
        const Answer<int> failed = answerOf(world.queue->add(playRecord("b")));
        QVERIFY(failed.done && !failed.ok());
        QVERIFY2(failed.error.contains(QStringLiteral("No space left")), qPrintable(failed.error));
        QCOMPARE(world.queue->unwrittenCount(), 1);
        // Still 1: "b" waits in memory and joins the count only once it is written, which is why
        // the next add answers 3.
        QCOMPARE(world.queue->queuedCount(), 1);

        QCOMPARE(world.add("c"), 3);
        QCOMPARE(world.queue->unwrittenCount(), 0);
        // The "\n" after the 9 bytes closes the stub, and "b" then follows whole. The stub does
        // not read as a record, so "b" is not counted twice.
        QCOMPARE(*world.file(kCounterQueueFile), line("a") + "\n" + line("b").left(9) + "\n" + line("b") + "\n" + line("c") + "\n");
        QCOMPARE(world.queued(), (QStringList{"a", "b", "c"}));
        QVERIFY(world.disk->allOnDisk());
    }

    // At most 500 records wait in memory; later ones are lost (and their add said so).
    void keepsAtMost500Unwritten()
    {
        World world;
        world.disk->failAppends(true);
        // Ids 0 to 499 fill the memory; 500 and 501 find it full and are dropped.
        for (int i = 0; i < 502; ++i)
            QVERIFY(!answerOf(world.queue->add(playRecord(QString::number(i)))).ok());
        QCOMPARE(world.queue->unwrittenCount(), 500);
        world.disk->failAppends(false);
        // The 500 waiting records and this one make 501. The ids checked next show that the oldest
        // were kept, in their order.
        QCOMPARE(world.add("last"), 501);
        QCOMPARE(world.queued(), numbered("", 0, 500) + QStringList{"last"});
    }

    // The queue is cut to its newest 5000 records past 6000 after an add and past 5000 after a
    // finish.
    void trims_data()
    {
        QTest::addColumn<int>("queued");
        // A value of -1 marks a row that tests an add; otherwise this is how many unsent records
        // go to finish.
        QTest::addColumn<int>("unsent");
        QTest::addColumn<QStringList>("expectedHead");
        QTest::addColumn<int>("expectedCount");
        // The 6001st record: the oldest 1001 go.
        QTest::newRow("6001st add") << 6000 << -1 << QStringList{"q1001", "q1002"} << 5000;
        // 5999 + 1 is 6000, which is not past the limit, so nothing is cut.
        QTest::newRow("6000th add") << 5999 << -1 << QStringList{"q0", "q1"} << 6000;
        // Unsent records lie in front, so they are the oldest.
        QTest::newRow("finish past 5000") << 4999 << 2 << QStringList{"u1", "q0"} << 5000;
        // 4998 + 2 is exactly 5000, so both unsent records stay; in the row above, 4999 + 2 is
        // 5001 and u0 goes.
        QTest::newRow("finish to 5000") << 4998 << 2 << QStringList{"u0", "u1"} << 5000;
    }
    void trims()
    {
        QFETCH(int, queued);
        QFETCH(int, unsent);
        QFETCH(QStringList, expectedHead);
        QFETCH(int, expectedCount);
        World world({{kCounterQueueFile, linesOf(numbered("q", 0, queued))}});
        QCOMPARE(*answerOf(world.queue->load()).value, queued);
        if (unsent < 0) {
            QCOMPARE(world.add("new"), expectedCount);
        } else {
            // Sets up a taken batch behind the queue's back: the file becomes the batch, and the
            // same lines are appended as the new queue. The count the queue took at load stays
            // right only because the same number of records is put back.
            world.disk->rename(kCounterQueueFile, kCounterBatchFile);
            world.disk->appendSynced(kCounterQueueFile, linesOf(numbered("q", 0, queued)));
            QVERIFY(world.finish(numbered("u", 0, unsent)));
        }
        const QStringList ids = world.queued();
        QCOMPARE(ids.size(), expectedCount);
        QCOMPARE(world.queue->queuedCount(), expectedCount);
        QCOMPARE(ids.mid(0, 2), expectedHead);
        // The newest record must survive the cut: for 4999 queued and 2 unsent that is q4998.
        QCOMPARE(ids.last(), unsent < 0 ? QStringLiteral("new") : QStringLiteral("q%1").arg(queued - 1));
        QVERIFY(!world.file(kCounterQueueFile + kCounterTempSuffix));
    }

    // A trim keeps lines it cannot read among the newest, drops blank ones, and counts what reads.
    void trimKeepsLinesAsTheyAre()
    {
        CounterQueueLimits limits;
        limits.trimAfterAdd = 3;
        limits.keepOnTrim = 3;
        World world({{kCounterQueueFile, linesOf({"a", "b"}) + "\n\n" + "garbage\n" + linesOf({"c"})}}, limits);
        // The lines that are not blank are a, b, garbage, c and d. The newest three are garbage, c
        // and d; garbage takes one of the places but is no record, so the add answers 2.
        QCOMPARE(world.add("d"), 2);
        QCOMPARE(*world.file(kCounterQueueFile), "garbage\n" + linesOf({"c", "d"}));
        QCOMPARE(world.queue->queuedCount(), 2);
    }

    // The older formats are brought in once: records into the new files, "[]" and empty files
    // deleted, unreadable ones set aside as ".bad".
    void migratesOlderFiles_data()
    {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("moved");
        QTest::addColumn<bool>("setAside");
        // The 7 is no record and is left out, while "a" and "b" around it still move. Only an
        // array without any object is set aside, as the last row shows.
        const QByteArray array = "[" + line("a") + ",7," + line("b") + "]";
        // The same six texts run for the queue pair and the batch pair; the file name in the tag
        // keeps the row names apart.
        for (const auto& [older, newer] : {std::pair{kOldCounterQueueFile, kCounterQueueFile},
                                           std::pair{kOldCounterBatchFile, kCounterBatchFile}}) {
            const QByteArray tag = older.toUtf8() + ": ";
            QTest::newRow(tag + "records") << older << newer << array << QStringList{"a", "b"} << false;
            QTest::newRow(tag + "lines") << older << newer << linesOf({"a", "b"}) << QStringList{"a", "b"} << false;
            QTest::newRow(tag + "[]") << older << newer << QByteArray(" [] \n") << QStringList{} << false;
            QTest::newRow(tag + "empty") << older << newer << QByteArray("\n ") << QStringList{} << false;
            QTest::newRow(tag + "garbage") << older << newer << QByteArray("{\"a\":") << QStringList{} << true;
            QTest::newRow(tag + "array without objects") << older << newer << QByteArray("[1,2]") << QStringList{} << true;
        }
    }
    void migratesOlderFiles()
    {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, moved);
        QFETCH(bool, setAside);
        World world({{older, text}});
        QVERIFY(answerOf(world.queue->load()).ok());
        QVERIFY(!world.file(older));
        // The set-aside file must hold the old bytes unchanged; in the other rows it must not
        // exist.
        QCOMPARE(world.file(older + kCounterBadSuffix), setAside ? std::optional<QByteArray>(text) : std::nullopt);
        QCOMPARE(idsIn(world.file(newer).value_or(QByteArray())), moved);
        // With nothing to move, the new file must not even be made, as an empty batch file would
        // count as a batch to send.
        QCOMPARE(world.file(newer).has_value(), !moved.isEmpty());
        // Records moved into the batch do not count as queued; they show in sendingPending
        // instead.
        QCOMPARE(world.queue->queuedCount(), newer == kCounterQueueFile ? moved.size() : 0);
        QCOMPARE(world.queue->sendingPending(), newer == kCounterBatchFile && !moved.isEmpty());
        QVERIFY(world.disk->allOnDisk());
    }

    // Brought-in records follow what the new files hold, each on a line of its own.
    void migratesBehindExistingRecords()
    {
        // The 7 bytes of "b" have no "\n". Without one put in between, "old" would be joined to
        // them and lost.
        World world({{kOldCounterQueueFile, "[" + line("old") + "]"}, {kCounterQueueFile, line("a") + "\n" + line("b").left(7)}});
        QCOMPARE(*answerOf(world.queue->load()).value, 2);
        QCOMPARE(world.queued(), (QStringList{"a", "old"}));
        QCOMPARE(world.add("c"), 3);
        QCOMPARE(world.queued(), (QStringList{"a", "old", "c"}));
    }

    // The counters the upload reads, after adds and again from the file after a restart.
    void counters_data()
    {
        QTest::addColumn<QStringList>("starts");
        QTest::addColumn<QStringList>("ads");
        QTest::addColumn<bool>("sendSoon");
        QTest::addColumn<QDateTime>("oldestStart");
        const QDateTime at915(QDate(2025, 3, 4), QTime(9, 15));
        // A full start and no ad: the only kind of row here that does not ask to be sent soon.
        QTest::newRow("own play of 4 March 2025 09:15:00") << QStringList{"2025-03-04-09:15:00"} << QStringList{""}
                                                           << false << at915;
        QTest::newRow("earliest start") << QStringList{"2025-03-04-10:00:00", "2025-03-04-09:15:00", "2025-03-04-11:00:00"}
                                        << QStringList{"", "", ""} << false << at915;
        QTest::newRow("paid") << QStringList{"2025-03-04-09:15:00"} << QStringList{"slot"} << true << at915;
        // This start has 16 characters and gives no time. The empty QDateTime stands for no oldest
        // start, and the record makes sendSoon true.
        QTest::newRow("start shorter than 19") << QStringList{"2025-03-04-09:15"} << QStringList{""} << true << QDateTime();
        QTest::newRow("one without a start") << QStringList{"2025-03-04-09:15:00", "bad"} << QStringList{"", ""}
                                             << true << at915;
    }
    void counters()
    {
        QFETCH(QStringList, starts);
        QFETCH(QStringList, ads);
        QFETCH(bool, sendSoon);
        QFETCH(QDateTime, oldestStart);
        World world;
        for (int i = 0; i < starts.size(); ++i)
            QVERIFY(answerOf(world.queue->add(playRecord(QString::number(i), starts[i], ads[i]))).ok());
        // The first pass checks the counters the adds built up, the second those read back from
        // the file. The restart at the end of the second leaves a loaded queue for the take below.
        for (int pass = 0; pass < 2; ++pass) {
            QCOMPARE(world.queue->queuedCount(), starts.size());
            QCOMPARE(world.queue->sendSoon(), sendSoon);
            QCOMPARE(world.queue->oldestStart().value_or(QDateTime()), oldestStart);
            world.restart();
            QVERIFY(answerOf(world.queue->load()).ok());
        }
        // The counters cover the queue alone, so moving its records into the batch clears them,
        // though nothing has been sent yet.
        world.take();
        QCOMPARE(world.queue->queuedCount(), 0);
        QVERIFY(!world.queue->sendSoon());
        QVERIFY(!world.queue->oldestStart());
    }

    // A destination of its own makes a record paid, and so does an ad.
    void paidByDestination()
    {
        World world;
        // The start is complete and there is no ad, so only "_to" can make sendSoon true.
        CounterRecord record = playRecord("a", "2025-03-04-09:15:00");
        record["_to"] = "https://counter.example/own";
        QVERIFY(answerOf(world.queue->add(record)).ok());
        QVERIFY(world.queue->sendSoon());
    }

    // A batch file that holds no record is removed when taken.
    void removesAnEmptyBatch()
    {
        World world({{kCounterBatchFile, "garbage\n\n"}});
        QVERIFY(answerOf(world.queue->load()).ok());
        // The file's presence is enough to report a batch; that it holds no record comes out only
        // when it is taken.
        QVERIFY(world.queue->sendingPending());
        QVERIFY(world.take().isEmpty());
        QVERIFY(!world.queue->sendingPending());
        QVERIFY(!world.file(kCounterBatchFile));
    }

    // Bad bytes in the files: the good records survive, the rest is skipped with one log line.
    void skipsBadLines_data()
    {
        QTest::addColumn<QByteArray>("bad");
        // This line is well-formed JSON with an id of its own, so it has to be skipped for its
        // length and not for its content.
        QByteArray huge = "{\"record_id\":\"huge\",\"x\":\"" + QByteArray(50 * 1024 * 1024, 'x') + "\"}";
        // The length is given because the bytes start with a zero, at which a plain C string would
        // end.
        QTest::newRow("binary garbage") << QByteArray("\x00\x9f\xff{{[\x01", 7);
        QTest::newRow("truncated line") << line("x").left(30);
        QTest::newRow("invalid UTF-8") << QByteArray("{\"record_id\":\"\xed\xa0\x80\"}");
        QTest::newRow("50 MB line") << huge;
    }
    void skipsBadLines()
    {
        QFETCH(QByteArray, bad);
        // The bad line lies between two good ones, so reading has to find its way back to the next
        // line start.
        World world({{kCounterQueueFile, linesOf({"a"}) + bad + "\n" + linesOf({"b"})}});
        LogCapture log;
        QCOMPARE(*answerOf(world.queue->load()).value, 2);
        QCOMPARE(log.lines.filter(QStringLiteral("unreadable line")).size(), 1);
        QCOMPARE(world.take(), (QStringList{"a", "b"}));
        QVERIFY(world.finish({}));
        // The bad line moved into the batch with the rest and went when finish removed that file.
        QVERIFY(world.disk->visible().empty());
    }

    // A file longer than the read limit is read from its end: the newest records.
    void readsTheEndOfAnOverlongFile()
    {
        CounterQueueLimits limits;
        // With L the size of a's line, a stored line here takes L + 2 bytes: one more for the
        // longer id, one for the "\n". The last 3L bytes hold r7 and r8 whole and only L - 4 bytes
        // of r6, which no longer reads.
        limits.maxFileBytes = 3 * line("a").size();
        World world({{kCounterQueueFile, linesOf(numbered("r", 0, 9))}}, limits);
        QCOMPARE(*answerOf(world.queue->load()).value, 2);
        QCOMPARE(world.take(), (QStringList{"r7", "r8"}));
    }

    // Operations run in the order they were called, each answering its own result or error, even
    // when the ones before failed.
    void runsOneAfterAnother()
    {
        World world;
        // The next append fails without leaving a byte, so the add of "a" fails and keeps its
        // record in memory.
        world.disk->failNextAppend(0);
        Pending<int> failing(world.queue->add(playRecord("a")));
        Pending<int> added(world.queue->add(playRecord("b")));
        Pending<CounterRecords> taken(world.queue->take());
        Pending<int> later(world.queue->add(playRecord("c")));
        Pending<Done> finished(world.queue->finish(recordsOf({"b"})));
        Pending<CounterRecords> next(world.queue->take());
        // The event loop has not run since the calls, so none of them can have been answered yet.
        QVERIFY(!failing.isDone());
        QVERIFY(!next.isDone());

        // Waits for the last operation first. isDone() does not run the event loop, so the next
        // check shows that the first one had ended by then.
        QVERIFY(next.answer().ok());
        QVERIFY(failing.isDone() && !failing.answer().ok());
        // "a" is written along with "b", which makes 2. The take then empties the queue, so the
        // add of "c" answers 1.
        QCOMPARE(*added.answer().value, 2);
        QCOMPARE(idsOf(*taken.answer().value), (QStringList{"a", "b"}));
        QCOMPARE(*later.answer().value, 1);
        QVERIFY(finished.answer().ok());
        // The finish put the unsent "b" back in front of "c", which was added while the batch was
        // out.
        QCOMPARE(idsOf(*next.answer().value), (QStringList{"b", "c"}));
    }

    // The UI thread never waits for the disk: every file call runs on a worker.
    void touchesTheDiskOffTheUiThread()
    {
        // Starts from an older file so that the move into the new format is watched as well.
        World world({{kOldCounterQueueFile, "[" + line("a") + "]"}});
        // Watching begins once the World is built, so what the queue's constructor does is not
        // covered.
        world.disk->watchThread(QThread::currentThread());
        answerOf(world.queue->load());
        world.add("b");
        world.take();
        world.add("c");
        QVERIFY(world.finish({"a"}));
        // queued() reads through visible(), which does not mark the disk as touched, so this check
        // on the watched thread does not upset the next one.
        QCOMPARE(world.queued(), (QStringList{"a", "c"}));
        QVERIFY(!world.disk->touchedFromWatchedThread());
    }

    void refusesASecondQueueOnTheSameFiles()
    {
        World world;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, CounterQueue(world.disk));
        // Destroying the first queue frees the files for another one; restart() relies on this.
        world.queue.reset();
        CounterQueue again(world.disk);
        QVERIFY(answerOf(again.load()).ok());
    }

    void refusesARecordThatIsNotAnObject()
    {
        World world;
        QVERIFY(!answerOf(world.queue->add(CounterRecord::array())).ok());
        QVERIFY(!world.file(kCounterQueueFile));
        // Unlike a record whose append failed, a refused one is not kept for the next add.
        QCOMPARE(world.queue->unwrittenCount(), 0);
    }
};

// Provides a QCoreApplication without a GUI; answerOf needs its event loop to bring operations to
// their end.
QTEST_GUILESS_MAIN(TstCounterQueue)
#include "tst_counter_queue.moc"
