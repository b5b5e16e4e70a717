// The log lines a screen's playlist upkeep promises, each exactly as it is, in one table: every
// other upkeep test observes behaviour (the screen, the requests, the events, the status check's
// history) instead.

#include "../schedule_world.h"

#include <QtTest>

#include <functional>

using namespace qb;
using namespace qbtest;

namespace {

// Every scenario runs on this one day, and the expected lines below spell it out as 2026-03-02, so
// a change of date has to be made in both places.
const QDate kDay(2026, 3, 2);

QDateTime on(const QTime& t)
{
    return QDateTime(kDay, t);
}

using World = std::unique_ptr<ScheduleWorld>;

// The windows are in place before start(), so the world sees them from its first moment. A
// scenario that needs a change on the dashboard makes it afterwards, on the world it gets back.
World opened(const QTime& at, QList<Dashboard::Window> windows = {})
{
    auto w = std::make_unique<ScheduleWorld>(on(at));
    w->dashboard.windows = std::move(windows);
    w->start();
    return w;
}

Dashboard::Window window(const QTime& from, const QTime& to, const QString& list = QStringLiteral("sched"))
{
    return Dashboard::Window{on(from), on(to), list};
}

// Each scenario runs a world until the lines are due.
const QHash<QString, std::function<World()>>& scenarios()
{
    // The keys must match the row tags in promisedLines_data() exactly, as the tag is what picks
    // the scenario. The table holds functions rather than worlds, so a world is built only when
    // its row runs and no two rows share one.
    static const QHash<QString, std::function<World()>> all{
        {QStringLiteral("changed playlist"),
         [] {
             World w = opened(QTime(9, 0));
             // The five seconds pass on the first list. Only then does the dashboard get its two
             // new slides, so the fetch has a difference to find.
             w->clock.advance(5s);
             w->dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("c1"), QStringLiteral("c2")});
             w->current->fetchLatestSlides();
             w->clock.advance(1s);
             return w;
         }},
        {QStringLiteral("unchanged playlist"),
         [] {
             World w = opened(QTime(9, 0));
             w->clock.advance(5s);
             // The same steps as above without touching the dashboard's list, so the fetch meets
             // the playlist it already had.
             w->current->fetchLatestSlides();
             w->clock.advance(1s);
             return w;
         }},
        {QStringLiteral("dashboard auto-refresh"),
         [] {
             World w = opened(QTime(9, 0));
             // The list is swapped before the clock moves at all. Its autorefresh value of 5 is
             // the number of minutes in the expected line.
             w->dashboard.lists[QStringLiteral("normal")] =
                 playlistReply({QStringLiteral("n1"), QStringLiteral("n2")}, {{"autorefresh", "5"}});
             w->clock.advance(2s);
             return w;
         }},
        {QStringLiteral("fallback ladder"),
         [] {
             World w = opened(QTime(9, 0));
             w->clock.advance(2s);
             // The saved playlist is what the last rung falls back on once the server stays
             // silent, so it has to be written before the fallback is called.
             w->saved.save(QString::fromStdString(playlistReply({QStringLiteral("saved1")}).dump()));
             w->dashboard.appDown = true;
             w->current->refresh().callFallbackSliderApi();
             // The announced waits are 5 and 10 seconds, 15 in all. Sixteen seconds take the clock
             // past both retries and on to the saved playlist.
             w->clock.advance(16s);
             return w;
         }},
        {QStringLiteral("restart inside a window"),
         [] {
             World w = opened(QTime(10, 7), {window(QTime(10, 0), QTime(11, 0))});
             w->advanceTo(QTime(10, 20));
             // A second start() on the same world plays the restart: what the first run recorded
             // is still there, which is why the window's start counts as already posted.
             w->start();
             w->clock.advance(30s);
             return w;
         }},
        {QStringLiteral("normal playlist ahead of the end"),
         [] {
             World w = opened(QTime(10, 5), {window(QTime(10, 0), QTime(10, 15, 30))});
             // The window ends at 10:15:30, so the clock stops 69 seconds short of the end and the
             // normal playlist has to be ready by then.
             w->advanceTo(QTime(10, 14, 21));
             return w;
         }},
        {QStringLiteral("window removed"),
         [] {
             World w = opened(QTime(10, 5), {window(QTime(10, 0), QTime(11, 0))});
             w->advanceTo(QTime(10, 20, 30));
             w->dashboard.windows.clear();
             // The dashboard has been empty since 10:20:30. The seven and a half minutes up to
             // 10:28 leave room for the two empty answers that come before the removal line.
             w->advanceTo(QTime(10, 28));
             return w;
         }},
        {QStringLiteral("window replaced"),
         [] {
             World w = opened(QTime(10, 5), {window(QTime(10, 0), QTime(11, 0))});
             w->advanceTo(QTime(10, 20));
             // The replacement also covers the present moment, 10:20, but starts at 10:10 instead
             // of 10:00. The expected line names both starts.
             w->dashboard.windows = {window(QTime(10, 10), QTime(11, 0), QStringLiteral("other"))};
             w->advanceTo(QTime(10, 30));
             return w;
         }},
        {QStringLiteral("upcoming window"),
         [] {
             World w = opened(QTime(9, 50), {window(QTime(10, 0), QTime(10, 30))});
             // At 9:56 the window is still four minutes away, so what gets logged is the
             // preparation and not the start.
             w->advanceTo(QTime(9, 56));
             return w;
         }},
        {QStringLiteral("check before its minute"),
         [] {
             World w = opened(QTime(10, 0));
             w->advanceTo(QTime(10, 0, 20));
             // The check is called by hand at 10:00:20. The next full minute is 10:01:00, which
             // gives the 40 seconds of the expected line.
             w->current->statusCheck().checkStatus();
             return w;
         }},
        {QStringLiteral("three failed attempts"),
         [] {
             World w = opened(QTime(10, 0));
             // The body is HTML where schedule data is expected, so each attempt fails on its
             // content, and all three fit into the twenty seconds.
             w->dashboard.statusBody = QByteArray("<html>502</html>");
             w->advanceTo(QTime(10, 0, 20));
             return w;
         }},
    };
    return all;
}

} // namespace

// One test function run once per row: the row's tag picks the scenario, and the row's list is then
// looked for in that world's log.
class TstUpkeepLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void promisedLines_data()
    {
        QTest::addColumn<QStringList>("lines"); // each logged, in this order
        QTest::newRow("changed playlist") << QStringList{"🔄 New slides detected! Downloading media before switching...",
                                                         "✅ Playlist updated (2 slides)"};
        QTest::newRow("unchanged playlist") << QStringList{"✅ No new slides detected. Skipping update."};
        QTest::newRow("dashboard auto-refresh") << QStringList{"🔄 Dashboard auto-refresh every 5 minute(s)"};
        QTest::newRow("fallback ladder") << QStringList{"🚨 Triggering fallback API call...",
                                                        "Retrying fallback API call in 5 seconds...",
                                                        "Retrying fallback API call in 10 seconds...",
                                                        "📦 Fallback: server nahi mila — saved playlist se normal slides"};
        QTest::newRow("restart inside a window")
            << QStringList{"⏭️ schedule_start for 2026-03-02 10:00:00.000 already posted earlier — not again"};
        QTest::newRow("normal playlist ahead of the end")
            << QStringList{"⚡ Normal playlist schedule-end se pehle tayyar (2 slides)"};
        // A line listed twice has to be logged twice, because the search moves on past each entry
        // it has found.
        QTest::newRow("window removed") << QStringList{"ℹ️ API: abhi koi schedule nahi (no_data).",
                                                       "ℹ️ API: abhi koi schedule nahi (no_data).",
                                                       "🗑️ Running schedule removed on the dashboard — ending it now"};
        QTest::newRow("window replaced")
            << QStringList{"🔁 Schedule replaced on the dashboard: start 2026-03-02 10:00:00.000 → "
                           "2026-03-02 10:10:00.000 — ending current now"};
        QTest::newRow("upcoming window")
            << QStringList{"⬇️ Schedule at 2026-03-02 10:00:00.000: pre-downloading 2 slide(s)", "✅ Schedule media ready"};
        QTest::newRow("check before its minute") << QStringList{"⏳ Waiting 40 seconds until scheduled start..."};
        QTest::newRow("three failed attempts")
            << QStringList{"⚠️ API response does not contain valid schedule data.",
                           "⚠️ API response does not contain valid schedule data.",
                           "⚠️ API response does not contain valid schedule data.",
                           "❌ Failed to reserve schedule with valid API data after 3 attempts."};
    }
    void promisedLines()
    {
        QFETCH(QStringList, lines);
        // A tag without a scenario yields an empty function, and calling that throws
        // std::bad_function_call. The world is kept in a local so that its log outlives the
        // search.
        const World w = scenarios().value(QString::fromUtf8(QTest::currentDataTag()))();
        // Only the order is checked, not that the lines are adjacent: with a hit at entry 4 the
        // next search begins at entry 5, and other entries may lie between. Each line must equal a
        // whole log entry, since indexOf on a string list compares complete strings.
        qsizetype from = 0;
        for (const QString& line : lines) {
            const qsizetype at = w->log.lines.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line));
            from = at + 1;
        }
    }
};

QTEST_MAIN(TstUpkeepLines)
#include "tst_upkeep_lines.moc"
