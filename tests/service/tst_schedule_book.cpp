/*
 * Checks how ScheduleBook finds the playlist window for a given minute, cuts a time span into
 * segments and converts between a screen's wall time and instants. Tests build a book from
 * window() entries and mostly query it through playlistAt(), which turns a lookup into a playlist
 * name or "-". The expected values depend on the process's time zone, so main() is written by hand
 * and sets the zone before anything reads a local time.
 */
#include "schedule_book.h"

#include <QTest>

#include <ctime>

using namespace qb::service;

namespace {

// The result is in local time, which main() makes Berlin time. Text that does not fit the format
// gives an invalid QDateTime rather than an error.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

ScheduleEntry window(const char* start, const char* end, const char* playlist) {
    return ScheduleEntry{at(start), at(end), QString::fromLatin1(playlist)};
}

// Takes the same path as a real lookup: wall time to instant, instant to window index, index to
// entry. "-" stands for no window, so no playlist in these tests may have that name.
QString playlistAt(const ScheduleBook& book, const char* minute) {
    const std::optional<int> index = book.windowAt(book.instantOf(at(minute)));
    return index ? book.entry(*index).playlist : QStringLiteral("-");
}

} // namespace

// The service's zone is Europe/Berlin here (see main), so it has an offset and DST.
class TestScheduleBook : public QObject {
    Q_OBJECT

private slots:
    void windowCoversEveryMinuteItOverlaps_data() {
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("playlist");
        QTest::newRow("minute before the start") << "2024-05-01 09:59:00"
                                                 << "-";
        // The window starts at 10:00:30, yet the whole minute from 10:00:00 belongs to it.
        QTest::newRow("minute holding the late start") << "2024-05-01 10:00:00"
                                                       << "odd";
        // An end at 10:15:30 likewise keeps all of minute 10:15, so 10:16 is the first one free.
        QTest::newRow("minute holding the late end") << "2024-05-01 10:15:00"
                                                     << "odd";
        QTest::newRow("minute after the end") << "2024-05-01 10:16:00"
                                              << "-";
        QTest::newRow("last minute of a whole window") << "2024-05-01 11:59:00"
                                                       << "whole";
        // An end on a full minute is exclusive: the window to 12:00:00 has 11:59 as its last
        // minute.
        QTest::newRow("end minute of a whole window") << "2024-05-01 12:00:00"
                                                      << "-";
    }
    void windowCoversEveryMinuteItOverlaps() {
        QFETCH(QString, minute);
        QFETCH(QString, playlist);
        const ScheduleBook book({window("2024-05-01 10:00:30", "2024-05-01 10:15:30", "odd"),
                                 window("2024-05-01 11:00:00", "2024-05-01 12:00:00", "whole")},
                                std::nullopt);
        QCOMPARE(playlistAt(book, minute.toLatin1().constData()), playlist);
    }

    void laterStartWinsWhereWindowsOverlap() {
        const ScheduleBook book({window("2024-05-01 10:00:00", "2024-05-01 12:00:00", "day"),
                                 window("2024-05-01 10:30:00", "2024-05-01 11:00:00", "lunch"),
                                 window("2024-05-01 10:30:00", "2024-05-01 10:45:00", "tie")},
                                std::nullopt);
        // Only "day" has started at this point; the other two begin a minute later.
        QCOMPARE(playlistAt(book, "2024-05-01 10:29:00"), QStringLiteral("day"));
        // Same start: the earlier one in the list.
        QCOMPARE(playlistAt(book, "2024-05-01 10:30:00"), QStringLiteral("lunch"));
        // "tie" ended at 10:45 and "lunch" is in its last minute, still ahead of "day" because it
        // started later.
        QCOMPARE(playlistAt(book, "2024-05-01 10:59:00"), QStringLiteral("lunch"));
        // With "lunch" over, the longer window that was running underneath shows again.
        QCOMPARE(playlistAt(book, "2024-05-01 11:00:00"), QStringLiteral("day"));
    }

    void segmentsCutAtEveryChangeAndMergeEqualNeighbours() {
        const ScheduleBook book({window("2024-05-01 10:00:00", "2024-05-01 12:00:00", "day"),
                                 window("2024-05-01 10:30:00", "2024-05-01 11:00:00", "lunch"),
                                 window("2024-05-01 14:00:00", "2024-05-01 15:00:00", "later")},
                                std::nullopt);
        // The span ends at 13:00, so the "later" window from 14:00 must leave no trace in the
        // result.
        const QList<ScheduleBook::Segment> segments = book.segments(
            book.instantOf(at("2024-05-01 09:00:00")), book.instantOf(at("2024-05-01 13:00:00")));
        // Each segment becomes one line of text, so a failed comparison shows readable times
        // instead of instants.
        QStringList seen;
        for (const auto& segment : segments) {
            seen << QStringLiteral("%1-%2 %3")
                        .arg(book.formatWall(segment.from, QStringLiteral("HH:mm")),
                             book.formatWall(segment.to, QStringLiteral("HH:mm")),
                             segment.window ? book.entry(*segment.window).playlist : QStringLiteral("-"));
        }
        QCOMPARE(seen, QStringList({"09:00-10:00 -", "10:00-10:30 day", "10:30-11:00 lunch",
                                    "11:00-12:00 day", "12:00-13:00 -"}));

        // A window running at the plan's start begins the first segment; none at all gives one segment.
        const qint64 from = book.instantOf(at("2024-05-01 10:45:00"));
        // Instants count seconds: 600 takes the span from 10:45 to 10:55, which lies wholly inside
        // "lunch" and so has no cut.
        QCOMPARE(book.segments(from, from + 600).size(), 1);
        QCOMPARE(book.entry(*book.segments(from, from + 600).first().window).playlist,
                 QStringLiteral("lunch"));
        const ScheduleBook empty({}, std::nullopt);
        QCOMPARE(empty.segments(from, from + 86400).size(), 1);
        // The single segment of an empty book carries no window, so callers must test the optional
        // before using it.
        QVERIFY(!empty.segments(from, from + 86400).first().window);
    }

    void screenOffsetMapsItsWallTimeToTheServiceZone() {
        // 10:00 in Berlin in May (UTC+2) is 13:30 at UTC+05:30.
        const ScheduleBook book({window("2024-05-01 10:00:00", "2024-05-01 11:00:00", "shop")}, 330);
        // The offset is in minutes, 330 being 5 hours 30. One minute before the mapped start
        // nothing may play yet.
        QCOMPARE(playlistAt(book, "2024-05-01 13:29:00"), QStringLiteral("-"));
        QCOMPARE(playlistAt(book, "2024-05-01 13:30:00"), QStringLiteral("shop"));
        QCOMPARE(book.formatWall(book.startOf(0), QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 QStringLiteral("2024-05-01 13:30:00"));

        // Without a known offset the screen shares the service's zone, also across a DST change.
        const ScheduleBook local({window("2024-03-31 01:00:00", "2024-03-31 04:00:00", "night")},
                                 std::nullopt);
        QCOMPARE(playlistAt(local, "2024-03-31 03:30:00"), QStringLiteral("night"));
        // Clocks go from 02:00 to 03:00 that night, so the wall times 01:00 and 04:00 are two real
        // hours apart, not three.
        QCOMPARE(local.endOf(0) - local.startOf(0), qint64(2 * 3600));
    }
};

int main(int argc, char** argv) {
    // Local times are read in a zone with an offset and daylight saving, whatever the machine's zone.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the changed TZ; it must come before the first use of local time.
    tzset();
    QCoreApplication app(argc, argv);
    TestScheduleBook test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_schedule_book.moc"
