// The playlist refresh of a running slideshow screen, against a scripted dashboard on the virtual
// clock: the poll and its interval, switching to a changed playlist, in-place updates of volatile
// fields, forced refreshes, replies that leave a schedule alone, and the way back to the normal
// playlist when the server does not answer.

#include "../schedule_world.h"
#include "slideshow/slide_sequencer.h"
#include "slideshow/slide_stage.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 0));

Json withImpressions(Json reply, int left)
{
    for (size_t i = 1; i < reply.size(); ++i)
        reply[i]["impressions_left"] = left;
    return reply;
}

// When each slide came on screen from now until `until`, sampled every 100 ms.
QList<std::pair<QDateTime, QString>> shownUntil(ScheduleWorld& w, const QDateTime& until)
{
    QList<std::pair<QDateTime, QString>> shown;
    while (w.clock.now() < until) {
        w.clock.advance(100ms);
        const QString name = w.onScreen();
        if (shown.isEmpty() || shown.last().second != name)
            shown.append({w.clock.now(), name});
    }
    return shown;
}

// The plain (not time-stamped) playlist requests, when they were made.
QList<QDateTime> plainRequests(const ScheduleWorld& w)
{
    QList<QDateTime> plain;
    for (const Dashboard::Seen& s : w.dashboard.seen) {
        if (s.playlist() && !s.stamped())
            plain << s.at;
    }
    return plain;
}

} // namespace

class TstPlaylistRefresh : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pollIntervalFromTheHeader_data()
    {
        QTest::addColumn<QString>("global");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<int>("seconds");
        QTest::newRow("global 30 is held at the minimum") << "30" << "900" << 60;
        QTest::newRow("global wins") << "120" << "600" << 120;
        QTest::newRow("default when global is not set") << "0" << "300" << 300;
        QTest::newRow("neither set") << "0" << "0" << 900;
    }
    void pollIntervalFromTheHeader()
    {
        QFETCH(QString, global);
        QFETCH(QString, fallback);
        QFETCH(int, seconds);
        ScheduleWorld w(kStart);
        Json header = {{"global_autorefresh", global.toStdString()}, {"default_autorefresh", fallback.toStdString()}};
        w.dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("n1")}, header);
        w.start();
        QCOMPARE(w.current->refresh().pollInterval(), std::chrono::milliseconds(std::chrono::seconds(seconds)));
        // The first refresh 1 s after the start, then one per interval.
        w.clock.advance(std::chrono::seconds(3 * seconds + 2));
        const QList<QDateTime> plain = plainRequests(w);
        QCOMPARE(plain.size(), 4);
        QCOMPARE(plain[0], kStart.addSecs(1));
        QCOMPARE(plain[1].secsTo(plain[2]), seconds);
        QCOMPARE(plain[2].secsTo(plain[3]), seconds);
    }

    void changedPlaylistAppearsWithinThePoll()
    {
        ScheduleWorld w(kStart);
        const Json header = {{"global_autorefresh", "60"}};
        w.dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("n1"), QStringLiteral("n2")}, header);
        w.start();
        w.clock.advance(5s);
        QCOMPARE(w.onScreen(), QStringLiteral("n1"));
        const QPointer<SlideshowController> first = w.controller;

        w.dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("c1"), QStringLiteral("c2")}, header);
        w.clock.advance(61s);
        QCOMPARE(w.playing(), (QStringList{"c1", "c2"}));
        QCOMPARE(w.onScreen(), QStringLiteral("c1"));
        QCOMPARE(w.controller, first); // swapped in place, not a new screen
        QCOMPARE(w.session().currentSignature(), PlaylistRecords::playlistSig(w.session().slides()));
        // The first slide was asked for before the switch, the rest queued behind it.
        QVERIFY(w.media->asked.contains(QStringLiteral("http://media.example/c1.jpg")));
        QVERIFY(w.media->queuedFrom.contains(0));
        // The saved playlist follows the server.
        QCOMPARE(w.saved.read(), QString::fromStdString(w.dashboard.lists[QStringLiteral("normal")].dump()));
    }

    void volatileFieldsNeverRestart()
    {
        ScheduleWorld w(kStart);
        const Json header = {{"global_autorefresh", "60"}};
        const QStringList names{QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3")};
        w.dashboard.lists[QStringLiteral("normal")] = withImpressions(playlistReply(names, header), 50);
        w.start();
        w.clock.advance(9s); // n1 for 7 s, then n2
        QCOMPARE(w.onScreen(), QStringLiteral("n2"));

        w.dashboard.lists[QStringLiteral("normal")] = withImpressions(playlistReply(names, header), 49);
        const QString signature = w.session().currentSignature();
        // The poll at 9:01:01.
        const QList<std::pair<QDateTime, QString>> shown = shownUntil(w, kStart.addSecs(70));
        QCOMPARE(w.session().slides()[0]["impressions_left"].get<int>(), 49);
        // Taken as the same list.
        QCOMPARE(w.session().currentSignature(), signature);
        // The list was never started again: the slides went on in their order, each for its time.
        QVERIFY(shown.size() >= 8);
        for (qsizetype i = 1; i < shown.size(); ++i) {
            QCOMPARE(shown[i].second, names[(names.indexOf(shown[i - 1].second) + 1) % names.size()]);
            if (i > 1)
                QCOMPARE(shown[i - 1].first.msecsTo(shown[i].first), 7000);
        }
    }

    void forcedRefreshRestartsAnUnchangedList()
    {
        ScheduleWorld w(kStart);
        w.start();
        w.clock.advance(9s);
        QCOMPARE(w.onScreen(), QStringLiteral("n2"));
        w.current->refreshFromServerAndRestart(true);
        w.clock.advance(100ms);
        QCOMPARE(w.onScreen(), QStringLiteral("n1"));
        // Not forced: an unchanged list goes on.
        w.clock.advance(7s);
        QCOMPARE(w.onScreen(), QStringLiteral("n2"));
        w.current->refreshFromServerAndRestart(false);
        w.clock.advance(100ms);
        QCOMPARE(w.onScreen(), QStringLiteral("n2"));
    }

    void headerSideSettings()
    {
        ScheduleWorld w(kStart);
        w.start();
        w.clock.advance(2s);
        QVERIFY(!w.session().stage().snapshot().expired);
        w.dashboard.lists[QStringLiteral("normal")] = playlistReply(
            {QStringLiteral("n1"), QStringLiteral("n2")},
            {{"expire_date", "YES"}, {"orientation", "V"}, {"counter_url", "https://count.example/c"}, {"autorefresh", "5"}});
        w.current->fetchLatestSlides();
        w.clock.advance(1s);
        QVERIFY(w.session().stage().snapshot().expired);
        QCOMPARE(w.session().stage().snapshot().orientation, 90);
        QCOMPARE(w.session().counterSettings().counterUrl, QStringLiteral("https://count.example/c"));
        // The dashboard auto-refresh asks again after 5 minutes, and every 5 minutes.
        const QDateTime refreshed = plainRequests(w).last();
        const int before = w.dashboard.count(&Dashboard::Seen::playlist);
        w.clock.advance(5min);
        QVERIFY(w.dashboard.count(&Dashboard::Seen::playlist) > before);
        QVERIFY(plainRequests(w).contains(refreshed.addSecs(300)));
    }

    void concurrentRefreshesShareOneFetch()
    {
        ScheduleWorld w(kStart);
        w.start();
        w.clock.advance(2s);
        const int before = w.dashboard.count(&Dashboard::Seen::playlist);
        w.dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("c1")});
        // The first slide of the new list takes a while to download: a second refresh joins.
        w.media->answerDelay = 5s;
        w.current->fetchLatestSlides();
        w.clock.advance(1s);
        w.current->fetchLatestSlides();
        w.clock.advance(6s);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::playlist), before + 1);
        QCOMPARE(w.playing(), QStringList{"c1"});
    }

    void liveChannelPollsEveryHalfHour()
    {
        ScheduleWorld w(kStart);
        w.live = true;
        w.dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("n1")}, {{"global_autorefresh", "60"}});
        w.start();
        w.clock.advance(2s);
        const int before = w.dashboard.count(&Dashboard::Seen::playlist);
        w.clock.advance(59min);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::playlist) - before, 2); // at 9:01 and 9:31
    }

    void fallbackLadderEndsOnTheSavedPlaylist()
    {
        ScheduleWorld w(kStart);
        w.start(QStringLiteral("sched"));
        w.clock.advance(2s);
        w.saved.save(QString::fromStdString(playlistReply({QStringLiteral("saved1")}).dump()));
        w.dashboard.appDown = true;
        const QDateTime from = w.clock.now();
        const qsizetype before = plainRequests(w).size();
        w.current->refresh().callFallbackSliderApi();
        w.clock.advance(15500ms);
        // Asked at once, again 5 s later and 10 s after that; then the saved playlist, without asking.
        QCOMPARE(plainRequests(w).mid(before), (QList<QDateTime>{from, from.addSecs(5), from.addSecs(15)}));
        w.clock.advance(500ms);
        QCOMPARE(w.playing(), QStringList{"saved1"});
    }

    // While a window runs, the time-stamped fetch puts a changed scheduled list in place: the slide
    // on screen goes on, the list never starts over; a refresh then starts it over once.
    void scheduledListChangesInPlace()
    {
        ScheduleWorld w(QDateTime(QDate(2026, 3, 2), QTime(10, 5)));
        w.dashboard.windows << Dashboard::Window{w.at(QTime(10, 0)), w.at(QTime(11, 0)), QStringLiteral("sched")};
        w.dashboard.lists[QStringLiteral("sched")] = playlistReply({QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
        w.start();
        w.clock.advance(10s);
        QVERIFY(w.mode().scheduled());
        const QString shown = w.onScreen();
        QVERIFY(!shown.isEmpty());
        const int index = w.session().sequencer().currentIndex();
        const auto firstAsked = [&w] { return int(w.media->asked.count(urlOf(QStringLiteral("s1")))); };

        w.dashboard.lists[QStringLiteral("sched")] = playlistReply({QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s4")});
        int before = firstAsked();
        w.current->refresh().callSliderApi();
        w.clock.advance(100ms);
        QCOMPARE(w.playing(), (QStringList{"s1", "s2", "s4"}));
        QCOMPARE(w.onScreen(), shown);
        QCOMPARE(w.session().sequencer().currentIndex(), index);
        QCOMPARE(firstAsked(), before);

        w.dashboard.lists[QStringLiteral("sched")] = playlistReply({QStringLiteral("s1"), QStringLiteral("s5")});
        before = firstAsked();
        w.current->refreshFromServerAndRestart(false);
        w.clock.advance(100ms);
        QCOMPARE(w.playing(), (QStringList{"s1", "s5"}));
        QCOMPARE(w.onScreen(), QStringLiteral("s1"));
        QCOMPARE(firstAsked(), before + 1);
    }

    void normalReplyLeavesARunningScheduleAlone()
    {
        ScheduleWorld w(QDateTime(QDate(2026, 3, 2), QTime(10, 5)));
        w.dashboard.windows << Dashboard::Window{w.at(QTime(10, 0)), w.at(QTime(11, 0)), QStringLiteral("sched")};
        w.start();
        w.clock.advance(10s);
        QVERIFY(w.mode().scheduled());
        QCOMPARE(w.playing(), (QStringList{"s1", "s2"}));
        w.dashboard.lists[QStringLiteral("normal")] = playlistReply({QStringLiteral("c1")});
        w.current->fetchLatestSlides();
        w.clock.advance(2s);
        QCOMPARE(w.playing(), (QStringList{"s1", "s2"}));
        QCOMPARE(w.saved.read(), QString::fromStdString(playlistReply({QStringLiteral("c1")}).dump()));
    }
};

QTEST_MAIN(TstPlaylistRefresh)
#include "tst_playlist_refresh.moc"
