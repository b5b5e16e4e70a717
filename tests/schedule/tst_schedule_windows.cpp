// The schedule plan cache: minutes answered from one plan per code, refetched when old, outside
// the plan or invalidated; per-minute requests where the plan has no answer; and a status server
// that does not answer left alone for two minutes.

#include "../slideshow/schedule_world.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// The start shared by the tests: each world is built with its clock at this minute, and the plans
// written out below begin at it too, so an age in seconds is also the distance from 10:00.
const QDateTime kTen(QDate(2026, 3, 2), QTime(10, 0));

// The status answer for the minute `at`, run to its end on the virtual clock.
HttpResponse statusAt(ScheduleWorld& w, const QDateTime& at)
{
    // The probe holds the pending answer while events run. Work that still waits for the clock
    // gets one more millisecond, so a call moves time by 1 ms at most and the second-sized margins
    // in the tests hold.
    TaskProbe<HttpResponse> probe(w.windows.statusAt(w.code, at));
    VirtualClock::drainEvents();
    if (!probe.isDone())
        w.clock.advance(1ms);
    // The value is read only from a task that finished without an error. Otherwise status -1
    // stands in, which equals neither 200 nor 503, so a comparison in the caller fails.
    if (!probe.isDone() || probe.hasFailed())
        return HttpResponse{-1, {}, {}};
    return probe.value();
}

// Builds the JSON of a plan reply from {from, to, body} triples. Nothing is checked here, so tests
// can pass reversed, undated or overlapping times on purpose.
QByteArray plan(const QList<std::array<const char*, 3>>& segments, const char* from = "2026-03-02 10:00",
                const char* to = "2026-03-02 12:00")
{
    // An explicit array, because a default Json would be dumped as null when there are no
    // segments.
    Json list = Json::array();
    for (const auto& [f, t, body] : segments) {
        Json segment = {{"from", f}, {"to", t}};
        // A null body leaves the key out altogether, which is how a test makes a segment that has
        // no answer of its own.
        if (body)
            segment["body"] = body;
        list.push_back(segment);
    }
    return QByteArray::fromStdString(Json{{"from", from}, {"to", to}, {"segments", list}}.dump());
}

// A plan of `count` one-minute segments, one after the other from 10:00 (`inRow`), or all of them
// the same hour.
QByteArray manySegments(int count, bool inRow)
{
    // Minute texts by plain arithmetic: the same texts QDateTime gives, without its zone look-ups.
    const auto text = [](int minutes) {
        // 600 is 10:00 counted in minutes from midnight. Minute 840 gives 1440, so one day is
        // added and the time is 00:00; the end of a 10,000-minute row gives 10600, which is seven
        // days on at 08:40.
        const QDate day = kTen.date().addDays((600 + minutes) / 1440);
        const int minute = (600 + minutes) % 1440;
        return QString::asprintf("%04d-%02d-%02d %02d:%02d", day.year(), day.month(), day.day(), minute / 60, minute % 60)
            .toStdString();
    };
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const int start = inRow ? i : 0;
        list.push_back({{"from", text(start)}, {"to", text(inRow ? start + 1 : 60)}, {"body", "A"}});
    }
    return QByteArray::fromStdString(Json{{"from", text(0)}, {"to", text(inRow ? count : 60)}, {"segments", list}}.dump());
}

} // namespace

// Every test function, and every data row, builds its own ScheduleWorld, so cached plans, request
// counts and log lines never carry over from one to the next.
class TstScheduleWindows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A segment's end belongs to the next segment: 10:29 is answered by the first and 10:30
    // already by the second. Both answers come out of one plan request.
    void minutesFromTheirSegment()
    {
        ScheduleWorld w(kTen);
        w.dashboard.planBody = plan({{"2026-03-02 10:00", "2026-03-02 10:30", R"({"no_data":"0"})"},
                                     {"2026-03-02 10:30", "2026-03-02 12:00", R"({"start_datetime":"x"})"}});
        QCOMPARE(statusAt(w, w.at(QTime(10, 29))).body, QByteArray(R"({"no_data":"0"})"));
        const HttpResponse second = statusAt(w, w.at(QTime(10, 30)));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray(R"({"start_datetime":"x"})"));
        // The segments built by plan() hold no content type, so the answer has to get this header
        // from somewhere other than the segment.
        QCOMPARE(second.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 1);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::minuteStatus), 0);
    }

    void planAge_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<int>("plans");
        QTest::newRow("polling: 4 minutes is old") << false << 240 << 2;
        QTest::newRow("polling: just under 4 minutes") << false << 239 << 1;
        QTest::newRow("live channel: 4 minutes is fresh") << true << 240 << 1;
        QTest::newRow("live channel: 30 minutes is old") << true << 1800 << 2;
    }
    // The first call always costs one plan request, so an expected count of 1 means the plan was
    // reused and 2 means it was fetched again. The 239 and 240 second rows pin the limit without a
    // live channel; with one, 240 seconds must still be fresh.
    void planAge()
    {
        QFETCH(bool, live);
        QFETCH(int, ageSeconds);
        QFETCH(int, plans);
        ScheduleWorld w(kTen);
        w.live = live;
        statusAt(w, w.clock.now());
        w.clock.advance(std::chrono::seconds(ageSeconds));
        statusAt(w, w.clock.now());
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), plans);
    }

    void invalidateAndMinutesOutsideThePlan()
    {
        // The clock is not advanced between these calls, so age cannot explain a new plan request:
        // the second comes from invalidate() and the third from a minute the plan does not hold.
        ScheduleWorld w(kTen);
        statusAt(w, w.clock.now());
        statusAt(w, w.clock.now());
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 1);
        w.windows.invalidate(w.code);
        statusAt(w, w.clock.now());
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 2);
        // Three hours ahead lies outside the plan: a new plan, still not holding it, then the minute.
        statusAt(w, w.clock.now().addSecs(3 * 3600));
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 3);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::minuteStatus), 1);
    }

    // The plan covers 10:05 but has no body for it, so the answer must come from a minute request
    // rather than be returned empty.
    void segmentWithoutBodyAsksTheMinute()
    {
        ScheduleWorld w(kTen);
        w.dashboard.planBody = plan({{"2026-03-02 10:00", "2026-03-02 12:00", nullptr}});
        const HttpResponse answer = statusAt(w, w.at(QTime(10, 5)));
        QCOMPARE(answer.body, QByteArray(R"({"no_data":"0"})"));
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::minuteStatus), 1);
    }

    void statusServerDown()
    {
        ScheduleWorld w(kTen);
        w.dashboard.statusDown = true;
        QCOMPARE(statusAt(w, w.clock.now()).status, 503);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 1);
        QCOMPARE(w.log.lines.filter(QStringLiteral("📅 Schedule plan nahi mila")).size(), 1);
        // For two minutes: 503 at once, nothing asked.
        for (int i = 0; i < 4; ++i) {
            // Four steps of 29 seconds make 116, just inside the two-minute pause; the 5 seconds
            // added after the loop bring it to 121, just past it.
            w.clock.advance(29s);
            const HttpResponse answer = statusAt(w, w.clock.now());
            QCOMPARE(answer.status, 503);
            QVERIFY(answer.body.isEmpty());
        }
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 1);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::minuteStatus), 0);
        // Then a new plan request; while the server stays down, still 503 without a minute request.
        w.clock.advance(5s);
        QCOMPARE(statusAt(w, w.clock.now()).status, 503);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 2);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::minuteStatus), 0);
        // Back up: the first plan after the pause answers.
        w.dashboard.statusDown = false;
        // The failed request at 121 seconds began a pause of its own, so another full two minutes
        // must pass before the server is asked again.
        w.clock.advance(121s);
        QCOMPARE(statusAt(w, w.clock.now()).status, 200);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 3);
    }

    // An error status is still an answer, unlike a server that is down: the minute request goes
    // out at once and gives 200. Only the plan request is held back, so at 60 seconds there are
    // two minute requests but one plan; at 121 seconds the plan is tried again.
    void planErrorStatusFallsThroughToTheMinute()
    {
        ScheduleWorld w(kTen);
        w.dashboard.planStatus = 500;
        QCOMPARE(statusAt(w, w.clock.now()).status, 200);
        w.clock.advance(60s);
        QCOMPARE(statusAt(w, w.clock.now()).status, 200);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 1);
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::minuteStatus), 2);
        w.clock.advance(61s);
        statusAt(w, w.clock.now());
        QCOMPARE(w.dashboard.count(&Dashboard::Seen::plan), 2);
    }

    void planFaults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("faults");
        QTest::newRow("segments end to end")
            << plan({{"2026-03-02 10:00", "2026-03-02 11:00", "A"}, {"2026-03-02 11:00", "2026-03-02 12:00", "B"}})
            << "";
        // The pairs are A-B, A-C, B-C and C-D. B and D only touch at 11:30, which is no overlap.
        QTest::newRow("three overlapping pairs")
            << plan({{"2026-03-02 10:00", "2026-03-02 11:00", "A"}, {"2026-03-02 10:30", "2026-03-02 11:30", "B"},
                     {"2026-03-02 10:45", "2026-03-02 12:00", "C"}, {"2026-03-02 11:30", "2026-03-02 12:00", "D"}})
            << "4 overlapping segment pair(s), the first in the list wins";
        // "10:15" lacks its date and the last segment ends before it starts, which makes two
        // malformed. B's times would fall inside the first segment, yet no overlap is reported, so
        // malformed segments stay out of that count.
        QTest::newRow("malformed and bodiless segments")
            << plan({{"2026-03-02 10:00", "2026-03-02 11:00", nullptr}, {"10:15", "2026-03-02 10:45", "B"},
                     {"2026-03-02 10:50", "2026-03-02 10:40", "C"}})
            << "2 segment(s) with malformed minutes; 1 segment(s) without a body, asked minute by minute";
        // A reply may carry any number of segments: they are judged without comparing every pair.
        QTest::newRow("10,000 minutes in a row") << manySegments(10000, true) << "";
        // Every segment overlaps every other: 100000 * 99999 / 2 = 4999950000, which does not fit
        // in 32 bits, so the pair count needs a wider type.
        QTest::newRow("100,000 times the same hour")
            << manySegments(100000, false) << "4999950000 overlapping segment pair(s), the first in the list wins";
    }
    void planFaults()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, faults);
        const std::optional<SchedulePlan> parsed = SchedulePlan::parse(body, kTen);
        // A plan with faulty segments must still parse; only then may faults() be read through the
        // optional.
        QVERIFY(parsed);
        QCOMPARE(parsed->faults(), faults);
    }

    void badPlans_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QByteArray>("at1005");
        QTest::newRow("garbage") << QByteArray("<html>oops") << "not a plan" << QByteArray(R"({"no_data":"0"})");
        QTest::newRow("overlapping segments: the first wins")
            << plan({{"2026-03-02 10:00", "2026-03-02 11:00", "A"}, {"2026-03-02 10:30", "2026-03-02 12:00", "B"}})
            << "overlapping" << QByteArray("A");
        QTest::newRow("malformed minutes")
            << plan({{"10:00", "2026-03-02 12:00", "A"}}) << "malformed" << QByteArray(R"({"no_data":"0"})");
        // With the span reversed the whole plan is refused, so even its well-formed segment A does
        // not answer 10:05 and the minute request does.
        QTest::newRow("reversed span") << plan({{"2026-03-02 10:00", "2026-03-02 11:00", "A"}}, "2026-03-02 12:00",
                                               "2026-03-02 10:00")
                                       << "not a span" << QByteArray(R"({"no_data":"0"})");
    }
    void badPlans()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        QFETCH(QByteArray, at1005);
        ScheduleWorld w(kTen);
        w.dashboard.planBody = body;
        QCOMPARE(statusAt(w, w.at(QTime(10, 5))).body, at1005);
        for (int i = 0; i < 3; ++i) {
            // 241 seconds is past both the four-minute age limit and the two-minute pause, so a
            // plan that was kept and one that was refused are both due again in each round, with
            // the same body.
            w.clock.advance(241s);
            statusAt(w, w.at(QTime(10, 5)));
        }
        QCOMPARE(w.log.lines.filter(logged).size(), 1); // once, not at every refetch
    }
};

QTEST_MAIN(TstScheduleWindows)
#include "tst_schedule_windows.moc"
