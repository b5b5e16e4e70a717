// The process-wide record of failed media, on the virtual clock.

#include "core/virtual_clock.h"
#include "log_capture.h"
#include "slideshow/bad_media_record.h"
#include "slideshow_fakes.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {
const QString kUrl = QStringLiteral("http://media.example/clip.mp4");
} // namespace

// Drives BadMediaRecord through marking, expiry, clearing, pruning and rescheduling. Each test
// builds its own VirtualClock and record, so no failure count carries over from one test to the
// next. Time moves only through clock.advance(), which lets skip times be compared exactly instead
// of within a tolerance.
class TstBadMedia : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachFailureWaitsLonger_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QList<int>>("minutes");
        // The repeated last value shows the cap: the seventh failure still waits 60 minutes, not
        // 70. Live streams climb in one-minute steps and stop at 5.
        QTest::newRow("media") << false << QList<int>{10, 20, 30, 40, 50, 60, 60};
        QTest::newRow("live stream") << true << QList<int>{1, 2, 3, 4, 5, 5};
    }
    void eachFailureWaitsLonger()
    {
        QFETCH(bool, live);
        QFETCH(QList<int>, minutes);
        VirtualClock clock;
        BadMediaRecord record(clock);
        LogCapture quiet;
        for (int i = 0; i < minutes.size(); ++i) {
            record.markBadMedia(kUrl, false, live);
            // An address without a skip time yields an invalid QDateTime here, so a missing entry
            // fails the comparison instead of being dereferenced.
            QCOMPARE(record.skipUntil(kUrl).value_or(QDateTime()), clock.now().addSecs(minutes[i] * 60));
            QVERIFY(record.isBad(kUrl));
            // Lands exactly on the skip time, not past it, so the checks below pin the boundary:
            // at that very moment the address is no longer bad.
            clock.advance(std::chrono::minutes(minutes[i]));
            // The skip time is the moment it is tried again; the reader drops it, the count stays.
            QVERIFY(!record.isBad(kUrl));
            QVERIFY(!record.skipUntil(kUrl));
            QCOMPARE(record.failCount(kUrl), i + 1);
        }
    }

    void cachedFileIsDeletedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("deleteFile");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("picture that did not decode") << true << false << true;
        QTest::newRow("watchdog") << false << false << false;
        // A live stream has no file removed even when deletion is asked for.
        QTest::newRow("live stream") << true << true << false;
    }
    void cachedFileIsDeletedOnlyWhenAsked()
    {
        QFETCH(bool, deleteFile);
        QFETCH(bool, live);
        QFETCH(bool, deleted);
        VirtualClock clock;
        BadMediaRecord record(clock);
        LogCapture quiet;
        RecordingRemover remover;
        record.markBadMedia(kUrl, deleteFile, live); // no cache yet: nothing to delete, no failure
        record.setFileRemover(&remover);
        record.markBadMedia(kUrl, deleteFile, live);
        // The list holds one entry although the address was marked twice, so the mark made before
        // the remover was set is not replayed later.
        QCOMPARE(remover.removed, deleted ? QStringList{kUrl} : QStringList{});
    }

    void successStartsTheLadderAgain()
    {
        VirtualClock clock;
        BadMediaRecord record(clock);
        LogCapture quiet;
        record.markBadMedia(kUrl);
        record.markBadMedia(kUrl);
        record.clearBadMedia(kUrl);
        QCOMPARE(record.failCount(kUrl), 0);
        QVERIFY(!record.isBad(kUrl));
        record.markBadMedia(kUrl);
        // Without the clear this would be the third failure and wait 30 minutes; 600 s is the
        // first step again.
        QCOMPARE(record.skipUntil(kUrl).value_or(QDateTime()), clock.now().addSecs(600));
    }

    void countDropsWhenClearedNotWhenExpired()
    {
        VirtualClock clock;
        BadMediaRecord record(clock);
        LogCapture quiet;
        QSignalSpy changes(&record, &BadMediaRecord::badMediaCountChanged);
        record.markBadMedia(QStringLiteral("a"));
        record.markBadMedia(QStringLiteral("b"));
        QCOMPARE(record.badMediaCount(), 2);
        clock.advance(10min);
        QVERIFY(!record.isBad(QStringLiteral("a"))); // expired and removed by its reader
        // Reading an expired address does not refresh the count. It stays at 2 until the next
        // clear, which then drops straight to 0 because "b" has expired by then too.
        QCOMPARE(record.badMediaCount(), 2);
        record.clearBadMedia(QStringLiteral("b"));
        QCOMPARE(record.badMediaCount(), 0);
        // Two marks and one clear make three signals; the expiry noticed by isBad() sends none.
        QCOMPARE(changes.size(), 3);
    }

    void housekeepingPastTwoHundredAddresses_data()
    {
        QTest::addColumn<int>("stillBad");
        QTest::addColumn<bool>("pruned");
        // 100 old and 101 new make 201 addresses when "next" is marked, which triggers the
        // pruning. With 100 new ones there are only 200 at that point, and the expired entries
        // stay.
        QTest::newRow("201 addresses: expired ones go first") << 101 << true;
        QTest::newRow("200 addresses: nothing pruned") << 100 << false;
    }
    void housekeepingPastTwoHundredAddresses()
    {
        QFETCH(int, stillBad);
        QFETCH(bool, pruned);
        VirtualClock clock;
        BadMediaRecord record(clock);
        LogCapture quiet;
        for (int i = 0; i < 100; ++i)
            record.markBadMedia(QStringLiteral("old%1").arg(i));
        // The old addresses wait 10 minutes, so 11 minutes expires them all while nothing has
        // read, and so removed, them.
        clock.advance(11min);
        for (int i = 0; i < stillBad; ++i)
            record.markBadMedia(QStringLiteral("new%1").arg(i));
        record.markBadMedia(QStringLiteral("next"));
        // Pruning forgets the failure count as well, unlike an expiry seen by a reader, which
        // keeps it.
        QCOMPARE(record.failCount(QStringLiteral("old0")), pruned ? 0 : 1);
        QVERIFY(!record.skipUntil(QStringLiteral("old99")) == pruned);
        QCOMPARE(record.failCount(QStringLiteral("new0")), 1);
        // Pruned, 101 + 1 = 102 remain; otherwise 100 + 100 + 1 = 201, as expired entries nobody
        // has read still count.
        QCOMPARE(record.badMediaCount(), pruned ? stillBad + 1 : 100 + stillBad + 1);
    }

    void broughtForwardNeverLater()
    {
        VirtualClock clock;
        BadMediaRecord record(clock);
        LogCapture quiet;
        record.markBadMedia(kUrl);
        const QDateTime soon = clock.now().addSecs(60);
        record.bringForward(kUrl, soon);
        QCOMPARE(record.skipUntil(kUrl).value_or(QDateTime()), soon);
        // A later time than the current one is ignored, so the skip time stays 60 s away.
        record.bringForward(kUrl, clock.now().addSecs(3600));
        QCOMPARE(record.skipUntil(kUrl).value_or(QDateTime()), soon);
        // Bringing forward an address that never failed must not create an entry for it.
        record.bringForward(QStringLiteral("unknown"), soon);
        QVERIFY(!record.skipUntil(QStringLiteral("unknown")));
    }
};

QTEST_GUILESS_MAIN(TstBadMedia)
#include "tst_bad_media.moc"
