/*
 * Runs the counter queue's file operations against a real temporary folder. The first two tests
 * call the disk class directly and compare its results with the bytes Qt reads back by itself,
 * including the error raised by a failed call. The last one puts the queue on top of such a
 * folder, abandons it with a batch taken but not finished, and opens a second queue there to see
 * which records survive and in which order.
 */
#include "counting/counter_queue.h"
#include "counting/file_counter_disk.h"
#include "queue_world.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// Gives an empty result both for an empty file and for one that can't be opened, so compare it
// only with non-empty text.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The queue's files on the real disk.
class TstFileCounterDisk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void appendsWritesRenamesAndRemoves()
    {
        QTemporaryDir dir;
        FileCounterDisk disk(dir.filePath(QStringLiteral("support/folder")));
        const QString file = dir.filePath(QStringLiteral("support/folder/q"));
        QVERIFY(!disk.exists(QStringLiteral("q")));
        QVERIFY(!disk.read(QStringLiteral("q"), 100));

        disk.appendSynced(QStringLiteral("q"), "one\n");
        disk.appendSynced(QStringLiteral("q"), "two\n");
        QCOMPARE(contentsOf(file), QByteArray("one\ntwo\n"));
        QVERIFY(disk.exists(QStringLiteral("q")));
#ifdef Q_OS_UNIX
        QCOMPARE(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFileDevice::Permissions());
#endif
        const std::optional<CounterDisk::Contents> whole = disk.read(QStringLiteral("q"), 100);
        QVERIFY(whole && !whole->cut);
        QCOMPARE(whole->bytes, QByteArray("one\ntwo\n"));
        // The limit keeps the end of the file: of the 8 bytes, the last 5 are "\ntwo\n". The text
        // may therefore begin in the middle of a record line, and cut tells the caller so.
        const std::optional<CounterDisk::Contents> tail = disk.read(QStringLiteral("q"), 5);
        QVERIFY(tail && tail->cut);
        QCOMPARE(tail->bytes, QByteArray("\ntwo\n"));

        disk.writeSynced(QStringLiteral("q.tmp"), "new\n");
        // A second write must replace the first, and the rename must then replace the existing q;
        // appending in either place would leave older text before "newer".
        disk.writeSynced(QStringLiteral("q.tmp"), "newer\n");
        disk.rename(QStringLiteral("q.tmp"), QStringLiteral("q"));
        disk.syncFolder();
        QCOMPARE(contentsOf(file), QByteArray("newer\n"));
        QVERIFY(!disk.exists(QStringLiteral("q.tmp")));

        QVERIFY(disk.remove(QStringLiteral("q")));
        // Removing an absent file answers false rather than throwing, unlike a rename of one.
        QVERIFY(!disk.remove(QStringLiteral("q")));
        QVERIFY(!disk.exists(QStringLiteral("q")));
    }

    // A failed call says which file and the system's reason.
    void failuresSayWhy()
    {
        QTemporaryDir dir;
        FileCounterDisk disk(dir.path());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a folder")));
        try {
            disk.appendSynced(QStringLiteral("a folder"), "x\n");
            QFAIL("appending to a folder worked");
        } catch (const CounterDiskError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("a folder: open: ")), e.what());
        }
        QVERIFY_THROWS_EXCEPTION(CounterDiskError, disk.rename(QStringLiteral("missing"), QStringLiteral("other")));
    }

    // The whole protocol over a real folder, and again after the process starts anew.
    void queueInAFolder()
    {
        QTemporaryDir dir;
        {
            QFile older(dir.filePath(kOldCounterQueueFile));
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("[" + counterRecordLine(playRecord("old")) + "]");
        }
        {
            CounterQueue queue(dir.path());
            QCOMPARE(*answerOf(queue.load()).value, 1);
            QCOMPARE(*answerOf(queue.add(playRecord("a"))).value, 2);
            QCOMPARE(idsOf(*answerOf(queue.take()).value), (QStringList{"old", "a"}));
            // The records old and a are already in the taken batch, so b alone waits and the count
            // is 1, not 3.
            QCOMPARE(*answerOf(queue.add(playRecord("b"))).value, 1);
        }
        QVERIFY(!QFile::exists(dir.filePath(kOldCounterQueueFile)));
        CounterQueue queue(dir.path());
        QCOMPARE(*answerOf(queue.load()).value, 1);
        QVERIFY(queue.sendingPending());
        QCOMPARE(idsOf(*answerOf(queue.take()).value), (QStringList{"old", "a"}));
        // Handing back a drops old as done and puts a ahead of the newer b.
        QVERIFY(answerOf(queue.finish(recordsOf({"a"}))).ok());
        QVERIFY(!QFile::exists(dir.filePath(kCounterBatchFile)));
        QCOMPARE(idsIn(contentsOf(dir.filePath(kCounterQueueFile))), (QStringList{"a", "b"}));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files) == QStringList{kCounterQueueFile});
    }
};

QTEST_GUILESS_MAIN(TstFileCounterDisk)
#include "tst_file_counter_disk.moc"
