/*
 * Drives the player-facing HTTP endpoints of a running service and compares status codes, headers
 * and, in many places, exact body bytes. Each test function and data row gets its own
 * ServiceFixture from init(). A typical case obtains a code, stores playlists or schedules through
 * the fixture, pairs the code and then asks the way a player would. Order matters throughout,
 * because the answer depends on whether the screen is paired, whether a device token exists and
 * how many requests came before. Time is moved by setting an offset on the service clock, not by
 * waiting. The local zone is fixed in main() before the tests start, since schedules are plain
 * local times.
 */
#include "player_endpoints.h"
#include "service_fixture.h"
#include "rate_limiter.h"
#include "realtime_tokens.h"
#include "service_clock.h"
#include "store.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <ctime>
#include <QTimeZone>

using namespace qbtest;
using qb::service::dumpJson;

namespace {

// Reads an HTTP date with the C locale, so the English day and month names parse whatever the
// machine's language. An unreadable value gives an invalid QDateTime.
QDateTime parseDateHeader(const QByteArray& value) {
    QDateTime t = QLocale::c().toDateTime(QString::fromLatin1(value),
                                          QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // 'GMT' is quoted in the pattern and so is only matched as text; the parsed value is still a
    // local time. setTimeZone() keeps the clock reading and relabels it as UTC. Without this the
    // result would be one or two hours off in Berlin.
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// Builds the query for one minute of a screen's local time, for example
// code=1234&date=20240501&hour=10&min=30. The four values go in with a single arg() call, so a
// percent sign in one of them is not taken for a placeholder. Nothing is percent-encoded here;
// callers pass text that is already fit for a query.
QString minuteQuery(const QString& code, const char* date, const char* hour, const char* minute) {
    return QStringLiteral("code=%1&date=%2&hour=%3&min=%4")
        .arg(code, QLatin1String(date), QLatin1String(hour), QLatin1String(minute));
}

// One schedule entry. The times are "yyyy-MM-dd HH:mm:ss" without a zone, so their meaning depends
// on the zone the service reads them in. The end is exclusive, as the "end minute" row below
// shows.
Json schedule(const char* start, const char* end, const char* playlist) {
    Json entry = Json::object();
    entry["start"] = start;
    entry["end"] = end;
    entry["playlist"] = playlist;
    return entry;
}

// The schedule most cases use: "special" from 10:00 to 11:00 on 1 May 2024, in the service's zone.
Json specialHour() {
    // The array is spelled out so that a single entry is still sent as a list of one.
    return Json::array({schedule("2024-05-01 10:00:00", "2024-05-01 11:00:00", "special")});
}

} // namespace

// The service's zone is Europe/Berlin here (see main).
class TestPlayerEndpoints : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. If the QVERIFY fails, the
    // test function that follows is not run, so the cases can use m_fixture without checking it.
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
    }
    // Runs after a failed case too, so no fixture is left alive when the next init() creates its
    // own.
    void cleanup() { m_fixture.reset(); }

    // Takes one code through its states as seen by the slider request: "wait" while unclaimed,
    // "Paired" once claimed without a playlist, the playlist itself, and "wait" again after
    // unpairing.
    void pairingFlowFromCodeToPlaylistAndBack() {
        ServiceFixture& f = *m_fixture;
        // The hardware id contains dashes, colons and a dot; it must reach the stored screen
        // character for character, which the hardware_id comparison below checks.
        const Reply issued =
            f.get(QStringLiteral("/pair_id.php?ip=3f6c0e2a-1d4b-4c3e-9a8f-2024-05-01T08:00:00.000Z"));
        QCOMPARE(issued.status, 200);
        const QString code = QString::fromUtf8(issued.body);
        // The answer is the bare code as text, 4 to 16 digits with nothing around it.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4,16}$")).match(code).hasMatch(), qPrintable(code));
        QCOMPARE(QString::fromStdString(f.screen(code)["hardware_id"].get<std::string>()),
                 QStringLiteral("3f6c0e2a-1d4b-4c3e-9a8f-2024-05-01T08:00:00.000Z"));

        // No device token has been issued for this code, so the slider requests here are answered
        // without one.
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        QCOMPARE(f.get(slider).body, QByteArray("wait"));
        // A code that no device here asked for is refused like any screen's without its token.
        QCOMPARE(f.get(QStringLiteral("/function_slider.php?code=424242")).status, 401);

        // An empty playlist name claims the screen without giving it anything to play.
        f.pair(code, {});
        QCOMPARE(f.get(slider).body, QByteArray("Paired"));

        const Json playlist = ServiceFixture::playlistReply(QStringLiteral("main"), 3);
        f.putPlaylist(QStringLiteral("main"), playlist);
        f.pair(code, QStringLiteral("main"));
        const Reply paired = f.get(slider);
        QCOMPARE(paired.status, 200);
        // Compared as bytes, so key order and spacing count as well as the values.
        QCOMPARE(paired.body, dumpJson(playlist));
        QVERIFY(paired.json().is_array());
        QVERIFY(paired.json()[0].is_object());
        // Asking playlistReply() for 3 gives an array of four elements, the first of which is an
        // object.
        QCOMPARE(paired.json().size(), size_t(4));

        // Unpairing takes back the claim as well as the playlist: the answer is "wait", not
        // "Paired".
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/screens/%1/unpair").arg(code)).status, 200);
        QCOMPARE(f.get(slider).body, QByteArray("wait"));
    }

    // Code 1234 is not known to the new fixture, yet the rows with a malformed date or hour expect
    // 400 and not 401. A badly formed request is thus refused as such before the missing code
    // makes a difference.
    void badPlayerRequestsAreRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("pair_id without hardware id") << "/pair_id.php" << 400;
        QTest::newRow("pair_id with huge hardware id")
            << QStringLiteral("/pair_id.php?ip=") + QString(300, u'a') << 400;
        QTest::newRow("slider without code") << "/function_slider.php" << 400;
        // %2F decodes to a slash, so the code that arrives is "12/../3".
        QTest::newRow("slider with odd code") << "/function_slider.php?code=12%2F..%2F3" << 400;
        // Date, hour and minute belong together; a date alone is an error and does not fall back
        // to the current time.
        QTest::newRow("slider with half a minute") << "/function_slider.php?code=1234&date=20240501" << 400;
        // 31 February has the right number of digits, so only a real calendar check can refuse it.
        QTest::newRow("slider with impossible date")
            << "/function_slider.php?code=1234&date=20240231&hour=10&min=00" << 400;
        QTest::newRow("status of unknown code") << "/status.php?code=1234" << 401;
        // Hours run from 00 to 23; 24 is not accepted as another way to write midnight.
        QTest::newRow("status with bad hour") << "/status.php?code=1234&date=20240501&hour=24&min=00" << 400;
        // Refused in its usual form, as for a known code without its token.
        QTest::newRow("rt_token of unknown code") << "/rt_token.php?code=1234" << 200;
        QTest::newRow("rt_token with odd code") << "/rt_token.php?code=1.2" << 400;
        // The code decodes to "a b". Letters as such can be fine here: documentsAnswerFromState()
        // gets a document for the code "default".
        QTest::newRow("menu with odd code") << "/menu.php?code=a%20b" << 400;
        QTest::newRow("unknown path") << "/nothing.php" << 404;
    }
    void badPlayerRequestsAreRefused() {
        QFETCH(QString, target);
        QFETCH(int, status);
        QCOMPARE(m_fixture->get(target).status, status);
    }

    // The rows sit on both edges of the 10:00 to 11:00 window. The start minute belongs to it and
    // the end minute does not: 10:00 and 10:59 give "special", while 09:59 and 11:00 give "main".
    void timeStampedPlaylistFollowsTheSchedule_data() {
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("expected");
        QTest::newRow("before the window") << "09"
                                           << "59"
                                           << "main";
        QTest::newRow("first minute") << "10"
                                      << "00"
                                      << "special";
        QTest::newRow("last minute") << "10"
                                     << "59"
                                     << "special";
        QTest::newRow("end minute") << "11"
                                    << "00"
                                    << "main";
    }
    void timeStampedPlaylistFollowsTheSchedule() {
        QFETCH(QString, hour);
        QFETCH(QString, minute);
        QFETCH(QString, expected);
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        f.putPlaylist(QStringLiteral("main"), ServiceFixture::playlistReply(QStringLiteral("main")));
        f.putPlaylist(QStringLiteral("special"), ServiceFixture::playlistReply(QStringLiteral("special")));
        // "main" is what the screen falls back to whenever no schedule window covers the minute
        // asked for.
        f.pair(code, QStringLiteral("main"));
        f.putSchedules(code, specialHour());

        // The arrays made by toLatin1() are temporaries that live until the end of this statement.
        // That is long enough, because minuteQuery() copies the characters into its own string.
        const QString query = minuteQuery(code, "20240501", hour.toLatin1(), minute.toLatin1());
        const Reply reply = f.get(QStringLiteral("/function_slider.php?") + query);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, dumpJson(ServiceFixture::playlistReply(expected)));
        // The plain form is always the normal playlist.
        QCOMPARE(f.get(QStringLiteral("/function_slider.php?code=") + code).body,
                 dumpJson(ServiceFixture::playlistReply(QStringLiteral("main"))));
    }

    // A schedule can supply content for a screen that has no playlist of its own, but only once
    // the screen is claimed. The same minute inside the window is asked before and after pairing
    // to show the difference.
    void scheduleAppliesToAClaimedScreenWithoutPlaylist() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        f.putPlaylist(QStringLiteral("special"), ServiceFixture::playlistReply(QStringLiteral("special")));
        f.putSchedules(code, specialHour());
        const QString inside =
            QStringLiteral("/function_slider.php?") + minuteQuery(code, "20240501", "10", "30");
        // The schedule already covers 10:30, but an unclaimed screen still gets "wait".
        QCOMPARE(f.get(inside).body, QByteArray("wait"));
        f.pair(code, {});
        QCOMPARE(f.get(inside).body, dumpJson(ServiceFixture::playlistReply(QStringLiteral("special"))));
        // Outside the window there is neither a scheduled nor a normal playlist, which leaves the
        // plain "Paired" answer.
        QCOMPARE(
            f.get(QStringLiteral("/function_slider.php?") + minuteQuery(code, "20240501", "12", "00")).body,
            QByteArray("Paired"));
    }

    // Checks the two forms of the status answer against each other: one body per minute, and a
    // plan that holds the bodies for a whole day in advance.
    void statusAnswersPerMinuteAndAsPlan() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        f.putPlaylist(QStringLiteral("special"), ServiceFixture::playlistReply(QStringLiteral("special")));
        f.pair(code, {});
        f.putSchedules(code, specialHour());

        // Returns the raw body, not parsed JSON, so that it can be compared byte for byte with the
        // bodies embedded in the plan.
        const auto status = [&](const char* hour, const char* minute) {
            return f.get(QStringLiteral("/status.php?") + minuteQuery(code, "20240501", hour, minute)).body;
        };
        // A minute without a window still gets a JSON body, with the marker as the string "0" and
        // not a number.
        QCOMPARE(status("09", "59"), QByteArray("{\"no_data\":\"0\"}"));
        const QByteArray inside = status("10", "30");
        QCOMPARE(
            inside,
            QByteArray("{\"start_datetime\":\"2024-05-01 10:00:00\",\"end_datetime\":\"2024-05-01 11:00:00\","
                       "\"counter\":\"yes\",\"counter_url\":\"http://counter.example/special\"}"));

        // With windows=1 the minute in the query becomes the start of a plan that runs 24 hours,
        // here from 09:00 to 09:00 the next day.
        const Reply planReply =
            f.get(QStringLiteral("/status.php?") + minuteQuery(code, "20240501", "09", "00") +
                  QStringLiteral("&windows=1"));
        QCOMPARE(planReply.status, 200);
        const Json plan = planReply.json();
        QCOMPARE(QString::fromStdString(plan["from"].get<std::string>()), QStringLiteral("2024-05-01 09:00"));
        QCOMPARE(QString::fromStdString(plan["to"].get<std::string>()), QStringLiteral("2024-05-02 09:00"));
        // One window inside the day cuts it into three segments: before 10:00, 10:00 to 11:00, and
        // from 11:00 on.
        QCOMPARE(plan["segments"].size(), size_t(3));
        const Json& window = plan["segments"][1];
        QCOMPARE(QString::fromStdString(window["from"].get<std::string>()),
                 QStringLiteral("2024-05-01 10:00"));
        QCOMPARE(QString::fromStdString(window["to"].get<std::string>()), QStringLiteral("2024-05-01 11:00"));
        // A segment's body is exactly what the per-minute request answers inside it.
        QCOMPARE(QByteArray::fromStdString(window["body"].get<std::string>()), inside);
        // The outer segments are compared with the minutes at which they begin, 09:00 and 11:00,
        // so 11:00 is again outside the window.
        QCOMPARE(QByteArray::fromStdString(plan["segments"][0]["body"].get<std::string>()),
                 status("09", "00"));
        QCOMPARE(QByteArray::fromStdString(plan["segments"][2]["body"].get<std::string>()),
                 status("11", "00"));
    }

    void screenTimeZoneIsHonoured() {
        // The window is 10:00-11:00 in Berlin (UTC+2 in May); the screen lives at UTC+05:30.
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        f.putPlaylist(QStringLiteral("main"), ServiceFixture::playlistReply(QStringLiteral("main")));
        f.putPlaylist(QStringLiteral("special"), ServiceFixture::playlistReply(QStringLiteral("special")));
        f.pair(code, QStringLiteral("main"));
        f.putSchedules(code, specialHour());
        // 10:00 in Berlin is 08:00 UTC, which is 13:30 at UTC+05:30, so this asks for the first
        // minute of the window. The zone is sent percent-encoded because a bare plus sign in a
        // query can be read as a space.
        const Reply status =
            f.get(QStringLiteral("/status.php?") + minuteQuery(code, "20240501", "13", "30") +
                  QStringLiteral("&tz=%2B05%3A30"));
        // The window comes back in the screen's local time, not in the zone in which it was
        // entered.
        QCOMPARE(QString::fromStdString(status.json()["start_datetime"].get<std::string>()),
                 QStringLiteral("2024-05-01 13:30:00"));
        // The status request also stores the zone with the screen, in minutes: 5 * 60 + 30 = 330.
        // The playlist requests below depend on this, so the status request has to come first.
        QCOMPARE(f.screen(code)["tz_offset_minutes"].get<int>(), 330);
        // The playlist request carries no zone; the one the screen gave is used.
        QCOMPARE(
            f.get(QStringLiteral("/function_slider.php?") + minuteQuery(code, "20240501", "13", "45")).body,
            dumpJson(ServiceFixture::playlistReply(QStringLiteral("special"))));
        // 10:15 at the screen is 06:45 in Berlin, well before the window. If the stored zone were
        // ignored, this would be read as 10:15 in Berlin and give "special".
        QCOMPARE(
            f.get(QStringLiteral("/function_slider.php?") + minuteQuery(code, "20240501", "10", "15")).body,
            dumpJson(ServiceFixture::playlistReply(QStringLiteral("main"))));
        QCOMPARE(f.get(QStringLiteral("/status.php?code=%1&tz=0530x").arg(code)).status, 400);
    }

    // The first half checks how requests are counted by token state, the second what the real-time
    // parameters report. The counts are read before the later requests add to them.
    void deviceTokensAreIssuedAndChecked() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        const Reply issued = f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}});
        QCOMPARE(issued.status, 200);
        QVERIFY(issued.json()["ok"].get<bool>());
        const QByteArray token = QByteArray::fromStdString(issued.json()["token"].get<std::string>());
        QVERIFY(token.size() >= 40);

        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        // The answers are not looked at here; that both requests were accepted shows in the
        // "valid" count of 2 below.
        f.get(slider, {{"X-TV-Token", token}});
        f.get(slider, {{"X-TV-Token", token}});
        QCOMPARE(f.get(slider, {{"X-TV-Token", "forged"}}).status, 401);
        QCOMPARE(f.get(slider).status, 401);

        const Json view = f.screen(code);
        QVERIFY(view["token"]["issued"].get<bool>());
        QCOMPARE(view["token"]["valid"].get<int>(), 2);
        QCOMPARE(view["token"]["invalid"].get<int>(), 1);
        // The token request itself came without a token.
        QCOMPARE(view["token"]["absent"].get<int>(), 2);
        QCOMPARE(QString::fromStdString(view["token"]["last_state"].get<std::string>()),
                 QStringLiteral("absent"));
        const Json& requests = view["requests"];
        // Requests are listed in the order they came. The last is the one without a token, so the
        // one before it is the forged one.
        QCOMPARE(QString::fromStdString(requests[requests.size() - 2]["token"].get<std::string>()),
                 QStringLiteral("invalid"));
        // The admin view may tell that a token was issued, but must not contain the token's text
        // anywhere.
        QVERIFY(!QByteArray::fromStdString(view.dump()).contains(token));

        const auto tvState = [&](const QList<QPair<QByteArray, QByteArray>>& headers) {
            const Reply reply = f.get(QStringLiteral("/rt_token.php?code=") + code, headers);
            // On failure QCOMPARE returns without a value, which does not compile in a lambda that
            // returns a QString. The inner void lambda gives it a place to return from; a failure
            // is still recorded, but the outer lambda goes on.
            [&] { QCOMPARE(reply.status, 200); }();
            return QString::fromStdString(reply.json()["tv"].get<std::string>());
        };
        QCOMPARE(tvState({{"X-TV-Token", token}}), QStringLiteral("ok"));
        QCOMPARE(tvState({{"X-TV-Token", "forged"}}), QStringLiteral("bad"));
        QCOMPARE(tvState({}), QStringLiteral("none"));

        // This request carries no device token although one exists, so its connection token is the
        // refused one that perScreenAnswersNeedTheTokenOnceItExists() compares with. Only the
        // shape of the answer is checked here.
        const Json realtime = f.get(QStringLiteral("/rt_token.php?code=") + code).json();
        QVERIFY(realtime["ok"].get<bool>());
        QVERIFY(!realtime["token"].get<std::string>().empty());
        // The service's own WebSocket endpoint, on the service's host.
        const QString url = QString::fromStdString(realtime["url"].get<std::string>());
        QCOMPARE(url, f.service().realtimeUrl());
        QVERIFY(url.startsWith(QStringLiteral("ws://127.0.0.1:")));
        QVERIFY(url.endsWith(QStringLiteral("/connection/websocket")));
        QVERIFY(!realtime["channel"].get<std::string>().empty());

        const Reply unknown =
            f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), QStringLiteral("999")}});
        QCOMPARE(unknown.status, 403);
        QVERIFY(!unknown.json()["ok"].get<bool>());
        QVERIFY(!unknown.json()["error"].get<std::string>().empty());
    }

    // Who gets a code's device token. "issued to": the code came from "/pair_id.php" of this client
    // ("here"), of another address ("elsewhere"), or was made on the dashboard ("dashboard").
    // "before": a token was issued already. "repair": the screen was paired again on the
    // dashboard, "hours later" that many hours before the request. "presents": which token the
    // request carries.
    void deviceTokenGoesOnlyToTheCodesDevice_data() {
        QTest::addColumn<QString>("issuedTo");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("repair");
        QTest::addColumn<int>("hoursLater");
        QTest::addColumn<QString>("presents");
        QTest::addColumn<int>("status");
        // Without a current token, a request succeeds only as the first one from the address the
        // code was issued to, or after a recent pairing on the dashboard. Pairing does not help
        // when the code was issued to another address.
        QTest::newRow("fresh device") << "here" << false << false << 0 << "none" << 200;
        QTest::newRow("guessed code") << "elsewhere" << false << false << 0 << "none" << 403;
        QTest::newRow("second request without the token") << "here" << true << false << 0 << "none" << 403;
        QTest::newRow("forged token") << "here" << true << false << 0 << "forged" << 403;
        QTest::newRow("current token renews") << "here" << true << false << 0 << "current" << 200;
        QTest::newRow("guessed code, paired again") << "elsewhere" << false << true << 0 << "none" << 403;
        QTest::newRow("lost token, paired again") << "here" << true << true << 0 << "none" << 200;
        // The rows show that a pairing still counts at once and no longer does after 25 hours;
        // they do not pin down the exact limit.
        QTest::newRow("lost token, paired again a day ago") << "here" << true << true << 25 << "none" << 403;
        // No device asked for this code; pairing it on the dashboard is what makes it known, so
        // the row needs "repair" to be set.
        QTest::newRow("made on the dashboard") << "dashboard" << false << true << 0 << "none" << 200;
    }
    void deviceTokenGoesOnlyToTheCodesDevice() {
        QFETCH(QString, issuedTo);
        QFETCH(bool, before);
        QFETCH(bool, repair);
        QFETCH(int, hoursLater);
        QFETCH(QString, presents);
        QFETCH(int, status);
        ServiceFixture& f = *m_fixture;
        f.putPlaylist(QStringLiteral("main"), ServiceFixture::playlistReply(QStringLiteral("main")));
        QString code;
        // The three branches differ in the address kept with the code: this client's own, a
        // foreign one, or none because the code did not come from a device.
        if (issuedTo == QLatin1String("here"))
            code = f.newCode();
        else if (issuedTo == QLatin1String("elsewhere"))
            code = f.service().store().issueCode(QStringLiteral("other-hardware"), QStringLiteral("192.0.2.7"));
        else
            code = QStringLiteral("424242");
        // An empty value sends no X-TV-Token header at all, which is a different case from sending
        // a wrong one.
        const auto askToken = [&](const QByteArray& presented) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!presented.isEmpty())
                headers.append({"X-TV-Token", presented});
            return f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}}, headers);
        };
        QByteArray current;
        if (before) {
            const Reply first = askToken({});
            QCOMPARE(first.status, 200);
            current = QByteArray::fromStdString(first.json()["token"].get<std::string>());
        }
        if (repair)
            f.pair(code, QStringLiteral("main"));
        // Has to follow the pairing, so that the pairing is hoursLater old when the token is
        // requested: 25 hours become 90000 seconds.
        f.service().clock().setOffsetSeconds(qint64(hoursLater) * 3600);

        const Reply reply = askToken(presents == QLatin1String("current") ? current
                                     : presents == QLatin1String("forged") ? QByteArray("forged-token")
                                                                           : QByteArray());
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.json()["ok"].get<bool>(), status == 200);
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        if (status != 200) {
            QVERIFY(!reply.json()["error"].get<std::string>().empty());
            if (!current.isEmpty()) // the device that holds the token keeps it
                QCOMPARE(f.get(slider, {{"X-TV-Token", current}}).status, 200);
            return;
        }
        const QByteArray token = QByteArray::fromStdString(reply.json()["token"].get<std::string>());
        // The token held so far works until its successor is used, then no more.
        if (!current.isEmpty())
            QCOMPARE(f.get(slider, {{"X-TV-Token", current}}).status, 200);
        QCOMPARE(f.get(slider, {{"X-TV-Token", token}}).status, 200);
        if (!current.isEmpty())
            QCOMPARE(f.get(slider, {{"X-TV-Token", current}}).status, 401);
        // A pairing lets one device in, not every later asker.
        if (repair)
            QCOMPARE(askToken({}).status, 403);
    }

    // Once a screen holds a device token, its playlist and status need it (401 without); the
    // real-time parameters keep their form, so that a player renews its token on "tv", but carry
    // no usable connection token.
    void perScreenAnswersNeedTheTokenOnceItExists() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        f.putPlaylist(QStringLiteral("main"), ServiceFixture::playlistReply(QStringLiteral("main")));
        f.pair(code, QStringLiteral("main"));
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        // The zone decodes to +02:00. It is part of the request so that the test can tell whether
        // a refused status request still changes the screen.
        const QString status = QStringLiteral("/status.php?code=%1&tz=%2B02%3A00").arg(code);
        const QString realtime = QStringLiteral("/rt_token.php?code=") + code;
        // Before the first token, nothing is asked of the device.
        QCOMPARE(f.get(slider).status, 200);
        QCOMPARE(f.get(realtime).json()["token"].get<std::string>().empty(), false);

        const QByteArray token = QByteArray::fromStdString(
            f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}})
                .json()["token"]
                .get<std::string>());
        // Runs every refusal twice, with no token and with a wrong one; apart from "tv", which
        // tells "none" from "bad", the checked answers are the same.
        for (const QByteArray& presented : {QByteArray(), QByteArray("forged-token")}) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!presented.isEmpty())
                headers.append({"X-TV-Token", presented});
            QCOMPARE(f.get(slider, headers).status, 401);
            QCOMPARE(f.get(status, headers).status, 401);
            const Reply refused = f.get(realtime, headers);
            QCOMPARE(refused.status, 200);
            QVERIFY(refused.json()["ok"].get<bool>());
            QCOMPARE(refused.json()["token"].get<std::string>(),
                     std::string(qb::service::PlayerEndpoints::kRefusedRealtimeToken));
            QCOMPARE(refused.json()["push"].get<bool>(), false);
            QCOMPARE(refused.json()["tv"].get<std::string>(), std::string(presented.isEmpty() ? "none" : "bad"));
        }
        // A refused request must leave no trace of its zone. A missing field and a null both mean
        // that none was stored.
        QVERIFY(!f.screen(code).contains("tz_offset_minutes") || f.screen(code)["tz_offset_minutes"].is_null());

        QCOMPARE(f.get(slider, {{"X-TV-Token", token}}).status, 200);
        QCOMPARE(f.get(status, {{"X-TV-Token", token}}).status, 200);
        // The same status request with the token does store the zone: 2 * 60 = 120 minutes.
        QCOMPARE(f.screen(code)["tz_offset_minutes"].get<int>(), 120);
        const Json granted = f.get(realtime, {{"X-TV-Token", token}}).json();
        QCOMPARE(granted["tv"].get<std::string>(), std::string("ok"));
        QVERIFY(granted["token"].get<std::string>() != qb::service::PlayerEndpoints::kRefusedRealtimeToken);
        // Lets the service's own checker read the connection token, which proves that it is valid
        // and bound to this screen's code.
        const qb::service::RealtimeTokens::Check check =
            f.service().realtimeTokens().check(QByteArray::fromStdString(granted["token"].get<std::string>()));
        QCOMPARE(check.result, qb::service::RealtimeTokens::Check::Result::Valid);
        QCOMPARE(check.code, code);
    }

    // Codes and device tokens are handed out to one client in a burst, then one per refill period
    // of the service clock; beyond that the answer is 429 with Retry-After. Other endpoints are not
    // counted.
    void codeAndTokenRequestsAreLimitedPerClient_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("codes") << QStringLiteral("/pair_id.php");
        QTest::newRow("device tokens") << QStringLiteral("/tv_token.php");
    }
    void codeAndTokenRequestsAreLimitedPerClient() {
        QFETCH(QString, path);
        using qb::service::PlayerEndpoints;
        ServiceFixture& f = *m_fixture;
        const bool codes = path == QLatin1String("/pair_id.php");
        // Made directly in the store, so that no HTTP request is spent before the counting starts.
        // The loopback address is the one the test client comes from, so the first token request
        // can be granted.
        const QString code = codes ? QString() : f.service().store().issueCode(QStringLiteral("hw"), QStringLiteral("127.0.0.1"));
        const auto ask = [&] {
            return codes ? f.get(QStringLiteral("/pair_id.php?ip=limit-test"))
                         : f.postForm(path, {{QStringLiteral("code"), code}});
        };
        // Only 429 is ruled out, because repeated token requests without the token are answered
        // 403. Those refusals use up the burst just like granted requests.
        for (int i = 0; i < PlayerEndpoints::kClientBurst; ++i)
            QVERIFY(ask().status != 429);
        const Reply limited = ask();
        QCOMPARE(limited.status, 429);
        QVERIFY(limited.json().contains("error"));
        const int retryAfter = limited.header("retry-after").toInt();
        // Retry-After is in whole seconds: at least 1, so that a client does not retry at once,
        // and at most one refill period.
        QVERIFY2(retryAfter >= 1 && retryAfter <= PlayerEndpoints::kClientRefillMs / 1000,
                 limited.header("retry-after").constData());
        QCOMPARE(f.get(QStringLiteral("/menu.php?code=123456")).status, 200);

        // Moving the clock by one period gives back a single request, so the next one passes and
        // the one after it is limited again. The division drops any remainder, so the period has
        // to be whole seconds for this to cover it.
        f.service().clock().setOffsetSeconds(PlayerEndpoints::kClientRefillMs / 1000);
        QVERIFY(ask().status != 429);
        QCOMPARE(ask().status, 429);
    }

    // An IPv6 client is known by its first 64 bits. 2001:db8:1:2::1 and 2001:db8:1:2:ffff::9 share
    // the first four groups and count as one; 2001:db8:1:3::1 differs in the fourth. An IPv4
    // address counts the same in its mapped IPv6 form.
    void clientsAreAddressesOrIpv6Networks_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("two IPv4 addresses") << "192.0.2.1" << "192.0.2.2" << false;
        QTest::newRow("IPv4 and its IPv6 form") << "192.0.2.1" << "::ffff:192.0.2.1" << true;
        QTest::newRow("one IPv6 /64") << "2001:db8:1:2::1" << "2001:db8:1:2:ffff::9" << true;
        QTest::newRow("two IPv6 /64") << "2001:db8:1:2::1" << "2001:db8:1:3::1" << false;
    }
    void clientsAreAddressesOrIpv6Networks() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        using qb::service::RateLimiter;
        QCOMPARE(RateLimiter::clientKey(QHostAddress(a)) == RateLimiter::clientKey(QHostAddress(b)), same);
        qb::service::ServiceClock clock;
        // A limiter that admits a single request makes sharing visible: once the first address has
        // used it up, the second has to wait only if both map to the same client. take() gives 0
        // when admitted and a positive wait otherwise.
        RateLimiter limiter(clock, 1, 60000);
        QCOMPARE(limiter.take(QHostAddress(a)), qint64(0));
        QCOMPARE(limiter.take(QHostAddress(b)) > 0, same);
    }

    void everyAnswerCarriesTheServiceDate() {
        ServiceFixture& f = *m_fixture;
        const QRegularExpression imfFixdate(QStringLiteral(
            "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
            "\\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"));
        const Reply head = f.request("HEAD", QStringLiteral("/"));
        QCOMPARE(head.status, 200);
        QVERIFY2(imfFixdate.match(QString::fromLatin1(head.header("date"))).hasMatch(), head.header("date"));
        // Two seconds of tolerance cover the time the request takes and the fraction lost because
        // the header holds whole seconds.
        QVERIFY(qAbs(parseDateHeader(head.header("date")).secsTo(QDateTime::currentDateTimeUtc())) <= 2);
        QVERIFY(imfFixdate.match(QString::fromLatin1(f.get(QStringLiteral("/nothing")).header("date")))
                    .hasMatch());

        Json offset = Json::object();
        offset["offset_seconds"] = -7200;
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/clock"), offset).status, 200);
        const QDateTime shifted = parseDateHeader(f.request("HEAD", QStringLiteral("/")).header("date"));
        // With the service two hours behind, secsTo() from its date to the real time gives about
        // +7200, so the difference is close to 0.
        QVERIFY(qAbs(shifted.secsTo(QDateTime::currentDateTimeUtc()) - 7200) <= 2);
    }

    // The status request without a minute uses the service clock, so moving that clock brings a
    // future window into effect. The code is not paired here: unlike the playlist, the status does
    // not wait for a claim.
    void shiftedClockMovesTheCurrentStatus() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        f.putPlaylist(QStringLiteral("special"), ServiceFixture::playlistReply(QStringLiteral("special")));
        // Local time is Berlin time because of main(), the same zone in which the service reads
        // the schedule. addSecs() counts elapsed seconds, as the clock offset does, so a daylight
        // saving change on the way shifts both alike.
        const QDateTime later = QDateTime::currentDateTime().addSecs(3 * 86400);
        const QString start = later.toString(QStringLiteral("yyyy-MM-dd HH:mm:00"));
        const QString end = later.addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:00"));
        f.putSchedules(code, Json::array({schedule(start.toLatin1(), end.toLatin1(), "special")}));
        const QString now = QStringLiteral("/status.php?code=") + code;
        QCOMPARE(f.get(now).body, QByteArray("{\"no_data\":\"0\"}"));
        Json offset = Json::object();
        // Ten minutes past the point where the window was placed. Its start was cut to the full
        // minute, so the clock lands between 10 and 11 minutes into the hour-long window.
        offset["offset_seconds"] = 3 * 86400 + 600;
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/clock"), offset).status, 200);
        QCOMPARE(QString::fromStdString(f.get(now).json()["start_datetime"].get<std::string>()), start);
    }

    void documentsAnswerFromState() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        const Json before = f.get(QStringLiteral("/menu.php?code=") + code).json();
        QVERIFY(before["menu"].is_object());
        QVERIFY(!before["paired"].get<bool>());
        f.pair(code, {});
        QVERIFY(f.get(QStringLiteral("/menu.php?code=") + code).json()["paired"].get<bool>());
        QVERIFY(!f.get(QStringLiteral("/menu.php?code=default")).json()["paired"].get<bool>());

        Json version = Json::object();
        version["latest_version"] = "2.0.0";
        Json windows = Json::object();
        windows["build"] = 57;
        version["windows"] = windows;
        QCOMPARE(f.admin("PUT", QStringLiteral("/admin/documents/version"), version).status, 200);
        // Both paths give back the stored document byte for byte, and the extra t parameter does
        // not affect the answer.
        QCOMPARE(f.get(QStringLiteral("/version.json?t=1")).body, dumpJson(version));
        QCOMPARE(f.get(QStringLiteral("/version.php?t=1")).body, dumpJson(version));

        // Only the types are checked; the test does not depend on which position is reported.
        const Json geo = f.get(QStringLiteral("/geoip.php")).json();
        QVERIFY(geo["latitude"].is_number());
        QVERIFY(geo["longitude"].is_number());
    }

private:
    // Set by init() and emptied by cleanup(), so it is valid only while a test function runs.
    std::unique_ptr<ServiceFixture> m_fixture;
};

int main(int argc, char** argv) {
    // Local times are read in a zone with an offset and daylight saving, whatever the machine's zone.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read TZ again. This and the qputenv() come first, so that no local time
    // is worked out in the machine's own zone.
    tzset();
    QCoreApplication app(argc, argv);
    TestPlayerEndpoints test;
    // qExec() returns 0 when no test failed, which makes it usable as the exit code.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_endpoints.moc"
