// Scheduled playlists on the virtual clock, against a scripted dashboard: joining a window late,
// ending on the whole minute with the normal playlist ready, windows deleted, moved and replaced on
// the dashboard, the minute the status check asks about, days with a clock change, and status
// replies that make no sense.

#include "../schedule_world.h"

#include <QtTest>

#include <ctime>

using namespace qb;
using namespace qbtest;

namespace {

const QDate kDay(2026, 3, 2);

QDateTime on(const QTime& t)
{
    return QDateTime(kDay, t);
}

// A world in which the window from..to plays "sched", started at `start` with the normal list.
std::unique_ptr<ScheduleWorld> inWindow(const QDateTime& start, const QDateTime& from, const QDateTime& to)
{
    auto w = std::make_unique<ScheduleWorld>(start);
    w->dashboard.windows << Dashboard::Window{from, to, QStringLiteral("sched")};
    w->start();
    w->clock.advance(30s);
    return w;
}

// Runs the clock in steps of one second until the screen no longer plays a schedule; when.
QDateTime untilNormal(ScheduleWorld& w, const QDateTime& limit)
{
    while (w.clock.now() < limit) {
        w.clock.advance(1s);
        if (!w.mode().scheduled() && w.playing().startsWith(QStringLiteral("n1")))
            return w.clock.now();
    }
    return {};
}

// The process's local zone for one test.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_had;
};

// What the status check of the screen on view asked and answered, with when (device time).
class StatusHistory : public QObject {
public:
    struct Asked {
        QDateTime at;
        QDateTime minute;
        int attempt;
    };
    struct Answered {
        QDateTime at;
        QDateTime minute;
        StatusCheck::Answer answer;
    };

    explicit StatusHistory(ScheduleWorld& w)
    {
        StatusCheck* check = &w.current->statusCheck();
        qb::Clock* clock = &w.clock;
        connect(check, &StatusCheck::asked, this, [this, clock](const QDateTime& minute, int attempt) {
            asked << Asked{clock->now(), minute, attempt};
        });
        connect(check, &StatusCheck::answered, this, [this, clock](const QDateTime& minute, StatusCheck::Answer answer) {
            answered << Answered{clock->now(), minute, answer};
        });
    }

    QStringList minutesAsked() const
    {
        QStringList out;
        for (const Asked& a : asked)
            out << a.minute.toString(QStringLiteral("HH:mm"));
        return out;
    }
    QList<StatusCheck::Answer> answersUntil(const QDateTime& until) const
    {
        QList<StatusCheck::Answer> out;
        for (const Answered& a : answered) {
            if (a.at <= until)
                out << a.answer;
        }
        return out;
    }

    QList<Asked> asked;
    QList<Answered> answered;
};

// Runs one status check for `minute` and notes when it has ended.
QCoro::Task<> checkAndNote(QPointer<ScreenPlaylistServices> services, QDateTime minute, bool* done)
{
    co_await services->statusCheck().checkStatus(minute);
    *done = true;
}

// A scheduled playlist "sched" whose slides each play for `timing` seconds.
Json timedList(const QStringList& names, const QString& timing)
{
    Json reply = Json::array({Json::object()});
    for (const QString& name : names)
        reply.push_back(imageSlide(name, {}, timing));
    return reply;
}

} // namespace

class TstScheduledPlaylists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joiningLateAndRestartingInside()
    {
        auto w = inWindow(on(QTime(10, 7)), on(QTime(10, 0)), on(QTime(11, 0)));
        QVERIFY(w->mode().scheduled());
        QCOMPARE(w->playing(), (QStringList{"s1", "s2"}));
        QCOMPARE(w->onScreen(), QStringLiteral("s1"));
        QCOMPARE(w->current->schedules().window().usedStart, on(QTime(10, 7)));
        QCOMPARE(w->current->schedules().window().start, on(QTime(10, 0)));
        QCOMPARE(w->events.names(), QStringList{"schedule_start"});
        QCOMPARE(w->prefs.getString(ScheduleSwitch::kStartPostedKey), QStringLiteral("2026-03-02T10:00:00"));

        // A restart at 10:20: the schedule plays again at once, its start is not recorded again.
        w->advanceTo(QTime(10, 20));
        w->start();
        w->clock.advance(30s);
        QVERIFY(w->mode().scheduled());
        QCOMPARE(w->playing(), (QStringList{"s1", "s2"}));
        QCOMPARE(w->current->schedules().window().usedStart, on(QTime(10, 20)));
        QCOMPARE(w->events.names(), QStringList{"schedule_start"});
    }

    void windowEndsOnItsWholeMinute()
    {
        auto w = inWindow(on(QTime(10, 5)), on(QTime(10, 0)), on(QTime(10, 15, 30)));
        QVERIFY(w->mode().scheduled());
        const auto plain = [&w](const QTime& from, const QTime& to) {
            int n = 0;
            for (const Dashboard::Seen& s : w->dashboard.seen)
                n += s.playlist() && !s.stamped() && s.at >= on(from) && s.at < on(to);
            return n;
        };
        w->advanceTo(QTime(10, 14, 19));
        QCOMPARE(plain(QTime(10, 6), QTime(10, 14, 19)), 0);
        w->advanceTo(QTime(10, 14, 21));
        QCOMPARE(plain(QTime(10, 14, 20), QTime(10, 14, 21)), 1); // the normal list, 40 s ahead
        // Its two slides are on disk and its body kept for the way back.
        QCOMPARE(w->media->predownloaded, QList<size_t>{2});
        QCOMPARE(w->current->refresh().prefetchedBody(), QString::fromStdString(w->dashboard.lists.value(QStringLiteral("normal")).dump()));

        w->advanceTo(QTime(10, 14, 59, 900));
        QVERIFY(w->mode().scheduled());
        w->advanceTo(QTime(10, 15, 0, 500));
        QVERIFY(!w->mode().scheduled());
        QCOMPARE(w->playing(), (QStringList{"n1", "n2"}));
        QCOMPARE(w->onScreen(), QStringLiteral("n1")); // a picture at once, not black
        QCOMPARE(plain(QTime(10, 15), QTime(10, 15, 0, 500)), 0); // the list fetched ahead was used
        QCOMPARE(w->events.names(), (QStringList{"schedule_start", "slide", "schedule_end"}));
        QCOMPARE(w->events.events.last().at, on(QTime(10, 15)));
        // It stays normal.
        w->advanceTo(QTime(10, 20));
        QVERIFY(!w->mode().scheduled());
        QCOMPARE(w->events.names().size(), 3);
    }

    void windowDeletedOnTheDashboard()
    {
        auto w = inWindow(on(QTime(10, 5)), on(QTime(10, 0)), on(QTime(11, 0)));
        w->advanceTo(QTime(10, 20, 30));
        w->dashboard.windows.clear();
        const StatusHistory status(*w);
        const QDateTime ended = untilNormal(*w, on(QTime(10, 40)));
        QVERIFY(ended.isValid());
        // The plan is kept for 4 minutes; then two "no_data" answers in a row end it.
        QVERIFY(ended <= on(QTime(10, 20, 30)).addSecs(240 + 2 * 60 + 5));
        const QList<StatusCheck::Answer> answers = status.answersUntil(ended);
        QCOMPARE(answers.count(StatusCheck::Answer::None), 2);
        QCOMPARE(answers.mid(answers.size() - 2), (QList<StatusCheck::Answer>{StatusCheck::Answer::None, StatusCheck::Answer::None}));
        // The second one ends the window at once.
        const QDateTime second = status.answered[answers.size() - 1].at;
        QCOMPARE(w->events.names(), (QStringList{"schedule_start", "slide", "schedule_end"}));
        QCOMPARE(w->events.events.last().at, ScheduleState::wholeMinute(second));
    }

    void endMovedWhileRunning_data()
    {
        QTest::addColumn<QTime>("newEnd");
        QTest::newRow("earlier") << QTime(10, 30);
        QTest::newRow("later") << QTime(11, 30);
    }
    void endMovedWhileRunning()
    {
        QFETCH(QTime, newEnd);
        auto w = inWindow(on(QTime(10, 5)), on(QTime(10, 0)), on(QTime(11, 0)));
        w->advanceTo(QTime(10, 20));
        w->dashboard.windows[0].end = on(newEnd);
        w->advanceTo(newEnd.addSecs(-2));
        QVERIFY(w->mode().scheduled());
        QCOMPARE(w->mode().endTime(), on(newEnd));
        w->advanceTo(newEnd.addSecs(1));
        QVERIFY(!w->mode().scheduled());
        QCOMPARE(w->playing(), (QStringList{"n1", "n2"}));
        QCOMPARE(w->events.names(), (QStringList{"schedule_start", "slide", "schedule_end"}));
        QCOMPARE(w->events.events.last().at, on(newEnd));
    }

    void windowReplacedOnTheDashboard()
    {
        auto w = inWindow(on(QTime(10, 5)), on(QTime(10, 0)), on(QTime(11, 0)));
        w->advanceTo(QTime(10, 20));
        w->dashboard.windows = {Dashboard::Window{on(QTime(10, 10)), on(QTime(11, 0)), QStringLiteral("other")}};
        w->advanceTo(QTime(10, 30));
        // Replaced once: the old window ended once, after the change, and the new one started.
        QCOMPARE(w->events.names().count(QStringLiteral("schedule_end")), 1);
        QVERIFY(w->events.events[2].at >= on(QTime(10, 20)) && w->events.events[2].at < on(QTime(10, 30)));
        QVERIFY(w->mode().scheduled());
        QCOMPARE(w->playing(), QStringList{"o1"});
        QCOMPARE(w->current->schedules().window().start, on(QTime(10, 10)));
        QCOMPARE(w->events.names(), (QStringList{"schedule_start", "slide", "schedule_end", "schedule_start"}));
    }

    void upcomingWindowIsReadyAhead()
    {
        ScheduleWorld w(on(QTime(9, 50)));
        w.dashboard.windows << Dashboard::Window{on(QTime(10, 0)), on(QTime(10, 30)), QStringLiteral("sched")};
        w.start();
        w.advanceTo(QTime(9, 56));
        // Seen 5 minutes ahead: its start is armed, its list fetched for the start's minute and its
        // two slides downloaded.
        bool fetchedForTheStart = false;
        for (const Dashboard::Seen& seen : w.dashboard.seen) {
            const QUrlQuery query(seen.url);
            fetchedForTheStart |= seen.stamped() && query.queryItemValue(QStringLiteral("hour")) == QLatin1String("10")
                && query.queryItemValue(QStringLiteral("min")) == QLatin1String("00");
        }
        QVERIFY(fetchedForTheStart);
        QCOMPARE(w.media->predownloaded, QList<size_t>{2});
        QVERIFY(!w.mode().scheduled());
        w.advanceTo(QTime(9, 59, 59));
        QVERIFY(!w.mode().scheduled());
        w.advanceTo(QTime(10, 0, 2));
        QVERIFY(w.mode().scheduled());
        QCOMPARE(w.playing(), (QStringList{"s1", "s2"}));
        QCOMPARE(w.events.names(), QStringList{"schedule_start"});
    }

    // Every switch between the normal and a scheduled playlist opens a new screen. It starts with
    // the old screen's last picture on view, and its first slide comes in over that picture, never
    // over black, however long that slide takes to decode.
    void switchesNeverShowBlack_data()
    {
        QTest::addColumn<QTime>("switchAt");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("into the window") << QTime(10, 0) << "n" << "s1";
        QTest::newRow("back to normal") << QTime(10, 3) << "s" << "n1";
    }
    void switchesNeverShowBlack()
    {
        QFETCH(QTime, switchAt);
        QFETCH(QString, before);
        QFETCH(QString, after);
        ScheduleWorld w(on(QTime(9, 58)));
        w.dashboard.windows << Dashboard::Window{on(QTime(10, 0)), on(QTime(10, 3)), QStringLiteral("sched")};
        w.decoder.delays.insert(after, 700ms);
        w.start();
        w.advanceTo(switchAt.addSecs(-5));
        QVERIFY(w.onScreen().startsWith(before));
        const QPointer<SlideshowController> old = w.controller;

        // Sample what the newest screen draws every 20 ms across the switch.
        QStringList drawn;
        while (w.clock.now() < on(switchAt.addSecs(3))) {
            w.clock.advance(20ms);
            const QString now = w.onScreen();
            if (drawn.isEmpty() || drawn.last() != now)
                drawn << now;
            QVERIFY2(!now.isEmpty(), qPrintable(w.clock.now().toString(Qt::ISODateWithMs) + " drew black"));
        }
        QVERIFY(w.controller != old);
        QCOMPARE(drawn.last(), after);
        QVERIFY2(drawn.size() >= 2 && drawn.at(drawn.size() - 2).startsWith(before), qPrintable(drawn.join(u' ')));
        // The first slide's transition runs from the old screen's picture.
        QVERIFY(pictureName(w.controller->outImage()).startsWith(before));
    }

    void checkAsksAboutTheNextMinute()
    {
        ScheduleWorld w(on(QTime(10, 0)));
        w.start();
        w.advanceTo(QTime(10, 0, 20));
        StatusHistory status(w);
        w.current->statusCheck().checkStatus();
        // It waits the 40 seconds to the minute before asking.
        w.clock.advance(39s);
        QVERIFY(status.asked.isEmpty());
        w.advanceTo(QTime(10, 1));
        // (The minute's own periodic tick asks about it too, at the same moment.)
        QVERIFY(!status.asked.isEmpty());
        for (const StatusHistory::Asked& asked : status.asked) {
            QCOMPARE(asked.minute, on(QTime(10, 1)));
            QCOMPARE(asked.at, on(QTime(10, 1)));
        }
        // The periodic check asks each minute at its first second.
        status.asked.clear();
        w.advanceTo(QTime(10, 5, 30));
        QVERIFY(status.asked.size() >= 4);
        QCOMPARE(status.asked.last().minute, on(QTime(10, 5)));
    }

    // The first check asks about the minute the screen opened in; from then on every minute is
    // asked once, at its start: a one-minute window right after the first check is shown.
    void everyMinuteIsAskedOnceOnTime()
    {
        ScheduleWorld w(on(QTime(10, 56, 30)));
        w.dashboard.windows << Dashboard::Window{on(QTime(10, 57)), on(QTime(10, 58)), QStringLiteral("sched")};
        w.start();
        w.advanceTo(QTime(10, 57, 2));
        QVERIFY(w.mode().scheduled());
        QCOMPARE(w.playing(), (QStringList{"s1", "s2"}));
        w.advanceTo(QTime(10, 58, 5));
        QVERIFY(!w.mode().scheduled());
        QCOMPARE(w.playing(), (QStringList{"n1", "n2"}));

        // On one screen: the minutes asked, in order, each at its first second.
        ScheduleWorld quiet(on(QTime(10, 56, 30)));
        quiet.start();
        const StatusHistory status(quiet);
        quiet.advanceTo(QTime(11, 3, 30));
        for (qsizetype i = 1; i < status.asked.size(); ++i) {
            const StatusHistory::Asked& asked = status.asked[i];
            QVERIFY2(asked.at >= asked.minute && asked.at < asked.minute.addSecs(1),
                     qPrintable(asked.at.toString(Qt::ISODateWithMs)));
        }
        QCOMPARE(status.minutesAsked(), (QStringList{"10:56", "10:57", "10:58", "10:59", "11:00", "11:01", "11:02", "11:03"}));
    }

    // A reply that is neither a window nor "no_data": each failed attempt, the third too, waits its
    // 5 seconds (the line each attempt logs is in tst_upkeep_lines).
    void badStatusReplyAttemptsEachWait()
    {
        ScheduleWorld w(on(QTime(10, 0)));
        w.dashboard.statusBody = QByteArray("<html>502</html>");
        w.start();
        w.advanceTo(QTime(10, 0, 30));
        const StatusHistory status(w);
        bool done = false;
        checkAndNote(w.current, on(QTime(10, 0)), &done);
        w.advanceTo(QTime(10, 0, 40, 100));
        QCOMPARE(status.asked.size(), 3);
        QCOMPARE(status.asked.last().at, on(QTime(10, 0, 40)));
        QVERIFY(!done);
        QVERIFY(status.answered.isEmpty());
        w.advanceTo(QTime(10, 0, 45, 100));
        QVERIFY(done);
        QCOMPARE(status.answersUntil(w.clock.now()), QList<StatusCheck::Answer>{StatusCheck::Answer::Failed});
        QCOMPARE(w.process.scheduleAvailability, QStringLiteral("Not Available"));
    }

    // A slide change after the window's whole minute ends the schedule, as the end timer and the
    // status check do, even before the end's seconds have passed.
    void slideChangeEndsTheWindowOnItsWholeMinute()
    {
        ScheduleWorld w(on(QTime(10, 15, 5)));
        w.start();
        w.advanceTo(QTime(10, 15, 10));
        w.session().scheduleState().enterWindow(on(QTime(10, 15, 30)));
        w.session().restartSlideshow();
        w.clock.advance(1s);
        QVERIFY(!w.mode().scheduled());
        QCOMPARE(w.playing(), (QStringList{"n1", "n2"}));
    }

    // The last slide of a scheduled list that has been on screen has its play closed at the end,
    // before the schedule's end; one never reached has none.
    void lastSlidePlayClosedAtTheEnd_data()
    {
        QTest::addColumn<QString>("timing");
        QTest::addColumn<bool>("lastShown");
        QTest::newRow("last slide shown") << QStringLiteral("7") << true;
        QTest::newRow("last slide never reached") << QStringLiteral("900") << false;
    }
    void lastSlidePlayClosedAtTheEnd()
    {
        QFETCH(QString, timing);
        QFETCH(bool, lastShown);
        ScheduleWorld w(on(QTime(10, 5)));
        w.dashboard.lists[QStringLiteral("sched")] = timedList({QStringLiteral("s1"), QStringLiteral("s2")}, timing);
        w.dashboard.windows << Dashboard::Window{on(QTime(10, 0)), on(QTime(10, 15)), QStringLiteral("sched")};
        w.start();
        w.advanceTo(QTime(10, 15, 5));
        QVERIFY(!w.mode().scheduled());
        if (!lastShown) {
            QCOMPARE(w.events.names(), (QStringList{"schedule_start", "schedule_end"}));
            return;
        }
        QCOMPARE(w.events.names(), (QStringList{"schedule_start", "slide", "schedule_end"}));
        const ScheduleEvent& slide = w.events.events[1];
        QCOMPARE(slide.mediaUrl, urlOf(QStringLiteral("s2")));
        QVERIFY(slide.isLast && !slide.isFirst);
        QCOMPARE(slide.at, on(QTime(10, 15)));
        // Once per window.
        w.advanceTo(QTime(10, 20));
        QCOMPARE(w.events.names().count(QStringLiteral("slide")), 1);
    }

    void statusServerDownChangesNothing()
    {
        auto w = inWindow(on(QTime(10, 5)), on(QTime(10, 0)), on(QTime(11, 0)));
        const StatusHistory status(*w);
        w->dashboard.statusDown = true;
        w->windows.invalidate(w->code);
        const int seen = int(w->dashboard.seen.size());
        w->advanceTo(QTime(10, 10));
        QVERIFY(w->mode().scheduled());
        QVERIFY(status.answered.size() >= 1);
        for (const StatusHistory::Answered& answered : status.answered)
            QCOMPARE(answered.answer, StatusCheck::Answer::Failed);
        QCOMPARE(w->process.scheduleAvailability, QStringLiteral("Not Available"));
        // One plan request per two minutes, no minute requests.
        int plans = 0;
        for (qsizetype i = seen; i < w->dashboard.seen.size(); ++i) {
            QVERIFY(!w->dashboard.seen[i].minuteStatus());
            plans += w->dashboard.seen[i].plan();
        }
        QVERIFY(plans >= 2 && plans <= 3);
    }

    void clockChangeDays_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("from");
        QTest::addColumn<QTime>("to");
        QTest::addColumn<int>("realMinutes"); // from 01:40 to the end
        QTest::newRow("spring forward") << QDate(2026, 3, 29) << QTime(1, 30) << QTime(3, 30) << 50;
        QTest::newRow("fall back") << QDate(2026, 10, 25) << QTime(1, 30) << QTime(4, 0) << 200;
    }
    void clockChangeDays()
    {
        QFETCH(QDate, day);
        QFETCH(QTime, from);
        QFETCH(QTime, to);
        QFETCH(int, realMinutes);
        LocalZone berlin("Europe/Berlin");
        const QDateTime start(day, QTime(1, 40));
        ScheduleWorld w(start);
        w.dashboard.windows << Dashboard::Window{QDateTime(day, from), QDateTime(day, to), QStringLiteral("sched")}
                            << Dashboard::Window{QDateTime(day, QTime(5, 0)), QDateTime(day, QTime(5, 10)), QStringLiteral("other")};
        w.start();
        const qint64 startMs = w.clock.monotonicMs();
        // Scheduled the whole time, through the changed hour.
        while (w.clock.monotonicMs() - startMs + 30000 < realMinutes * 60000LL) {
            w.clock.advance(30s);
            QVERIFY2(w.mode().scheduled(), qPrintable(w.clock.now().toString(Qt::ISODate)));
        }
        const QDateTime ended = untilNormal(w, QDateTime(day, QTime(4, 30)));
        QCOMPARE(ended.time().hour(), to.hour());
        QCOMPARE(ended.time().minute(), to.minute());
        QCOMPARE((w.clock.monotonicMs() - startMs) / 60000, realMinutes);
        // The next window starts once, and ends once.
        w.clock.advanceTo(QDateTime(day, QTime(5, 20)));
        QCOMPARE(w.events.names(),
                 (QStringList{"schedule_start", "slide", "schedule_end", "schedule_start", "slide", "schedule_end"}));
    }

    void statusRepliesThatMakeNoSense_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("running");
        QTest::newRow("garbage, running") << QByteArray("<html>502</html>") << true;
        QTest::newRow("garbage, normal") << QByteArray("<html>502</html>") << false;
        QTest::newRow("malformed dates")
            << QByteArray(R"({"start_datetime":"02/03/2026 10:00","end_datetime":"soon"})") << true;
        QTest::newRow("start after end")
            << QByteArray(R"({"start_datetime":"2026-03-02 10:40:00","end_datetime":"2026-03-02 10:20:00"})") << false;
        QTest::newRow("neither window nor no_data") << QByteArray(R"({"status":"ok"})") << true;
    }
    void statusRepliesThatMakeNoSense()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, running);
        std::unique_ptr<ScheduleWorld> w = running ? inWindow(on(QTime(10, 5)), on(QTime(10, 0)), on(QTime(11, 0)))
                                                   : inWindow(on(QTime(10, 5)), on(QTime(12, 0)), on(QTime(13, 0)));
        const QStringList before = w->playing();
        w->dashboard.statusBody = body;
        w->windows.invalidate(w->code);
        w->advanceTo(QTime(10, 15));
        QCOMPARE(w->mode().scheduled(), running);
        QCOMPARE(w->playing(), before);
        // The line comes with each failed attempt, exactly as it is.
        const QStringList bad = w->log.lines.filter(QStringLiteral("does not contain valid schedule data"));
        QVERIFY(bad.size() >= 3);
        QCOMPARE(bad.count(QStringLiteral("⚠️ API response does not contain valid schedule data.")), bad.size());
        QCOMPARE(w->events.names(), running ? QStringList{"schedule_start"} : QStringList{});
    }
};

QTEST_MAIN(TstScheduledPlaylists)
#include "tst_scheduled_playlists.moc"
