/*
 * Plays the life of a pairing screen on a virtual clock, from a device without a code to an opened
 * slideshow. PairingFlow asks kPairId for a code, stores it, and then polls kSlider until a
 * playlist arrives; a saved code skips the first step, and a saved playlist can stand in for a
 * server that is slow or failing. The tests script the transport, the prefs and the screen power
 * first, then start the flow, then advance the clock and compare request times, status texts and
 * opened routes. Scripted answers can be replaced midway, and requests sent afterwards get the new
 * one. The last tests cover SocketHandler and CalmSpinner on their own.
 */
#include "core/app_text.h"
#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "pairing_fakes.h"
#include "monitoring/screen_power.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/tv_auth.h"
#include "pairing/hardware_id.h"
#include "pairing/pairing_flow.h"
#include "playlist/saved_playlist.h"
#include "realtime/socket_handler.h"
#include "shell/navigator.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

const QString kPairId = QStringLiteral("/pair_id.php");
const QString kSlider = QStringLiteral("/function_slider.php");
// The two status texts separate the kinds of failure: kOffline when the transport itself fails,
// kServer when an answer came but was an error status or an unusable body.
const QString kOffline = QStringLiteral("No internet connection. Retrying…");
const QString kServer = QStringLiteral("Server problem. Retrying…");

// Builds a playlist reply: a header object first, then the slides. playlistBody(2) gives a header
// followed by 1.jpg and 2.jpg. headerExtra is pasted in unchecked, so it must begin with a comma
// and may repeat a key.
QByteArray playlistBody(int slides, const QByteArray& headerExtra = {})
{
    QByteArray body = "[{\"orientation\":\"H\"" + headerExtra + "}";
    for (int i = 1; i <= slides; ++i)
        body += ",{\"url\":\"http://media.example/" + QByteArray::number(i) + ".jpg\",\"type\":\"image/jpeg\"}";
    return body + "]";
}

} // namespace

// A pairing screen on its route, with every service it talks to, on the virtual clock.
struct PairingWorld : PairingFakes {
    int routeId = 0;
    // Stays empty until start(), which leaves room to prepare prefs and answers beforehand. As a
    // member of the derived struct it is destroyed before the services in PairingFakes that it
    // refers to.
    std::unique_ptr<PairingFlow> flow;
    QList<SlideshowRoute>& opened = slideshows.opened; // every slideshow route opened

    // The route has to exist before the flow is made, because the flow is given its id and the
    // slideshow opener replaces exactly that route.
    PairingWorld() { routeId = navigator.resetTo(QStringLiteral("PairingScreen")); }

    // Draining the events delivers answers scripted without a delay while the clock stays where it
    // is, so a test can check the first reply right after start().
    void start()
    {
        flow = std::make_unique<PairingFlow>(services, routeId);
        flow->start();
        VirtualClock::drainEvents();
    }
    void saveCode(const QString& code) { prefs.setString(QStringLiteral("pairing_code"), code); }
    // save() is given no code, so the code has to be in the prefs before the playlist is saved for
    // the two to belong together. Calling saveCode() again afterwards produces a playlist that
    // belongs to another code.
    void savePlaylist(const QString& code, const QByteArray& body)
    {
        saveCode(code);
        saved.save(QString::fromUtf8(body));
    }
    // Monotonic times (s) of the requests to path.
    QList<qint64> secondsOf(const QString& path) const
    {
        QList<qint64> at;
        // Whole seconds, rounded down: a request at 4999 ms counts as 4.
        for (const auto& r : transport.requestsTo(path))
            at << r.atMs / 1000;
        return at;
    }
    // Turns request times into the waits between them: {0, 10, 30} becomes {10, 20}. Fewer than
    // two requests give an empty list.
    static QList<qint64> gaps(const QList<qint64>& at)
    {
        QList<qint64> out;
        for (int i = 1; i < at.size(); ++i)
            out << at[i] - at[i - 1];
        return out;
    }
    // Index 0 is the first code request. The request must already have been sent.
    QString hardwareIdOf(int request) const
    {
        // Drops the three characters of the decoded query that stand before the id.
        return transport.requestsTo(kPairId).at(request).request.url.query(QUrl::FullyDecoded).mid(3);
    }
};

class TstPairingFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Surrounding white space is ignored, after which 4 to 32 ASCII letters or digits are
    // accepted. The words "wait", "null", "Paired" and "default" would pass on length and
    // alphabet, so they need a check of their own; otherwise a server reply or a placeholder could
    // be taken for a code.
    void validCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("digits") << "482913" << true;
        QTest::newRow("letters and digits") << "AB12cd" << true;
        QTest::newRow("trimmed") << "  4829 \n" << true;
        QTest::newRow("32 characters") << QString(32, QLatin1Char('7')) << true;
        QTest::newRow("too short") << "123" << false;
        QTest::newRow("too long") << QString(33, QLatin1Char('7')) << false;
        QTest::newRow("punctuation") << "12-34" << false;
        QTest::newRow("inner blank") << "12 34" << false;
        QTest::newRow("non-ASCII digits") << QStringLiteral("١٢٣٤") << false;
        QTest::newRow("wait") << "wait" << false;
        QTest::newRow("null") << "null" << false;
        QTest::newRow("Paired") << "Paired" << false;
        QTest::newRow("default") << "default" << false;
        QTest::newRow("empty") << "" << false;
    }
    void validCodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(PairingFlow::isValidPairingCode(text), valid);
    }

    // 10:00 at an offset of 7200 s has to appear as 08:00 with a "Z", so the local time is
    // converted and not merely relabelled. The last check makes two ids for the same instant,
    // which can differ only in their random UUID part.
    void hardwareIdIsUuidThenUtcTime()
    {
        const QString id = HardwareId::create(QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone(7200)));
        static const QRegularExpression shape(QStringLiteral(
            "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-2024-05-01T08:00:00\\.000Z$"));
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        QVERIFY(HardwareId::create(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
                != HardwareId::create(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
    }

    // The code arrives at 0 s with its newline trimmed, and is shown, stored and handed to the
    // socket. The first poll comes a full five seconds later, not together with the code. The
    // single request to kPairId at the end shows that "wait" answers do not make the flow ask for
    // another code.
    void freshDeviceShowsItsCodeAndPollsEveryFiveSeconds()
    {
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913\n");
        w.transport.answer(kSlider, 200, "wait");
        w.start();

        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
        QVERIFY(w.flow->showCodeView());
        QVERIFY(w.flow->statusText().isEmpty());
        QCOMPARE(w.prefs.getString(QStringLiteral("pairing_code")), QStringLiteral("482913"));
        QCOMPARE(w.socket.uniqueId(), QStringLiteral("482913"));
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/tv_token.php")).size(), 1); // the device token follows the code
        QVERIFY(w.hardwareIdOf(0).endsWith(QStringLiteral("Z")));

        w.clock.advance(4999ms);
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 0);
        w.clock.advance(1ms);
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 1);
        QCOMPARE(w.transport.requestsTo(kSlider).at(0).request.url.query(), QStringLiteral("code=482913"));
        w.clock.advance(20s);
        QCOMPARE(w.secondsOf(kSlider), (QList<qint64>{5, 10, 15, 20, 25}));
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 1);
    }

    // Both ways of starting share one ladder of waits. Without a saved code the code request is
    // repeated; with a saved code but no saved playlist there is nothing to open, so the playlist
    // request is repeated and the code stays visible.
    void failuresBackOffUpToTwoMinutes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("savedCode");
        QTest::newRow("code request") << kPairId << QString();
        QTest::newRow("saved code without saved playlist") << kSlider << QStringLiteral("482913");
    }
    void failuresBackOffUpToTwoMinutes()
    {
        QFETCH(QString, path);
        QFETCH(QString, savedCode);
        PairingWorld w;
        w.transport.fail(path, QStringLiteral("Connection refused"));
        if (!savedCode.isEmpty())
            w.saveCode(savedCode);
        LogCapture log;
        w.start();
        // The wait doubles from 10 s, and what would be 160 s is capped at 120 s. The advance of
        // 390 s therefore covers seven requests and six gaps, the last two equal.
        w.clock.advance(std::chrono::seconds(10 + 20 + 40 + 80 + 120 + 120));
        QCOMPARE(PairingWorld::gaps(w.secondsOf(path)), (QList<qint64>{10, 20, 40, 80, 120, 120}));
        QCOMPARE(w.flow->statusText(), kOffline);
        QVERIFY(w.flow->showNetDetails());
        QCOMPARE(w.flow->lastNetError(), QStringLiteral("Connection refused"));
        QVERIFY(w.flow->showCodeView());
        QCOMPARE(w.flow->pairingCode(), savedCode);
        QVERIFY(log.lines.contains(QStringLiteral("Network error (%1): Connection refused")
                                       .arg(w.transport.requestsTo(path).at(0).request.url.toString())));
        if (!savedCode.isEmpty())
            QVERIFY(log.lines.contains(QStringLiteral("Error fetching slides: no connection")));
        // All the code requests of one attempt use the same hardware id.
        if (path == kPairId)
            QCOMPARE(w.hardwareIdOf(6), w.hardwareIdOf(0));
    }

    // The first poll differs as well: a fresh device sends it 5 s after getting its code, a device
    // with a saved code sends it at once.
    void waitingSlowsToFifteenSecondsAfterTenMinutes_data()
    {
        QTest::addColumn<bool>("savedCode");
        QTest::addColumn<qint64>("base");
        QTest::newRow("fresh device polls every 5 s") << false << qint64(5);
        QTest::newRow("saved code retries every 10 s") << true << qint64(10);
    }
    void waitingSlowsToFifteenSecondsAfterTenMinutes()
    {
        QFETCH(bool, savedCode);
        QFETCH(qint64, base);
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913");
        w.transport.answer(kSlider, 200, "wait");
        if (savedCode)
            w.saveCode(QStringLiteral("482913"));
        w.start();
        w.clock.advance(11min);
        const QList<qint64> at = w.secondsOf(kSlider);
        const qint64 firstWait = at.first(); // the waiting watch starts with the first "wait"
        for (int i = 1; i < at.size(); ++i) {
            // The wait is chosen when an answer comes in, by the time passed since the first
            // "wait". For a fresh device that was at 5 s, so polls run every 5 s up to 605 s and
            // continue at 620 s; with a saved code they run every 10 s up to 600 s and continue at
            // 615 s.
            const qint64 expected = at[i - 1] - firstWait >= 600 ? 15 : base;
            QCOMPARE(at[i] - at[i - 1], expected);
        }
        // Makes sure the slow pace was really reached, since the loop alone would also pass if the
        // polls had ended early.
        QCOMPARE(at.last() - at[at.size() - 2], qint64(15));
        QVERIFY(!w.flow->paired());
        QVERIFY(w.flow->statusText().isEmpty());
    }

    // Only switching the TV off parks the polls. A hidden window leaves them running, so a device
    // that is paired meanwhile still notices.
    void nothingIsRequestedWhileTheScreenIsOff_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("pauses");
        QTest::newRow("TV off") << false << true;
        QTest::newRow("window hidden only") << true << false;
    }
    void nothingIsRequestedWhileTheScreenIsOff()
    {
        QFETCH(bool, window);
        QFETCH(bool, pauses);
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913");
        w.transport.answer(kSlider, 200, "wait");
        w.start();
        w.clock.advance(5s);
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 1);
        if (window)
            w.power.setWindowHidden(true, QStringLiteral("test"));
        else
            w.power.setScreenOff(true, QStringLiteral("test"));
        // Holds in both rows, which means that on() alone cannot tell the flow whether to pause;
        // it has to tell a dark TV from a hidden window.
        QVERIFY(!w.power.on());
        w.clock.advance(10min);
        if (!pauses) {
            QVERIFY(w.transport.requestsTo(kSlider).size() > 1);
            return;
        }
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 1);
        // The clock now stands at 605.001 s. Polls on a timer would fall on multiples of 5 s, so a
        // request stamped with this exact moment was sent because the screen came on.
        w.clock.advance(1ms);
        w.power.setScreenOff(false, QStringLiteral("test"));
        VirtualClock::drainEvents();
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 2); // the parked poll runs at once
        QCOMPARE(w.transport.requestsTo(kSlider).last().atMs, w.clock.monotonicMs());
        // The time spent dark counts as waiting: the first "wait" came at 5 s, more than 600 s
        // ago, so the next poll follows after 15 s and not after 5 s.
        w.clock.advance(15s); // waiting for more than ten minutes now
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 3);
    }

    // The screen is dark before the flow starts. Only waits are parked, so the first request still
    // goes out; its retry, due after 10 s, is held for the whole hour and sent when the display
    // returns. The new answer must be scripted before the display is switched on, as that request
    // goes out at once.
    void aRetryParkedBehindTheScreenRunsWhenItComesOn()
    {
        PairingWorld w;
        w.transport.fail(kPairId, QStringLiteral("Network unreachable"));
        w.power.setDisplayOff(true, QStringLiteral("test"));
        w.start(); // the first request is not a wait: it goes out
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 1);
        w.clock.advance(1h);
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 1);
        w.transport.answer(kPairId, 200, "482913");
        w.power.setDisplayOff(false, QStringLiteral("test"));
        VirtualClock::drainEvents();
        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
    }

    void invalidSavedCodesAreReplaced_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("default") << "default";
        QTest::newRow("wait") << "wait";
        QTest::newRow("too short") << "12";
        QTest::newRow("punctuation") << "12;DROP";
    }
    // A saved code that fails the validity check is treated as no code at all. The playlist saved
    // under it has to go too, or the device could show slides that belong to a code it no longer
    // has.
    void invalidSavedCodesAreReplaced()
    {
        QFETCH(QString, code);
        PairingWorld w;
        w.savePlaylist(code, playlistBody(2));
        // Confirms that the saved playlist was readable beforehand, so that its absence at the end
        // is the work of the flow.
        QVERIFY(w.saved.read().has_value());
        w.transport.answer(kPairId, 200, "482913");
        w.transport.answer(kSlider, 200, "wait");
        LogCapture log;
        w.start();
        QVERIFY(log.lines.contains(
            QStringLiteral("⚠️ Saved pairing code is not valid (%1) — getting a new one").arg(code)));
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 1);
        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
        QCOMPARE(w.prefs.getString(QStringLiteral("pairing_code")), QStringLiteral("482913"));
        QVERIFY(!w.saved.read().has_value());
        QVERIFY(w.opened.isEmpty());
    }

    // The reply to a code request is judged more strictly than a saved code: "AB12CD" passes
    // isValidPairingCode() but is refused here, and so are 17 digits. The last column tells
    // whether the reply counts towards a new hardware id: a bad body with status 200 does, an HTTP
    // error does not, because it says nothing about the id.
    void invalidCodeRepliesLeadToANewHardwareId_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("counted");
        QTest::newRow("letters and digits") << 200 << QByteArray("AB12CD") << true;
        QTest::newRow("empty body") << 200 << QByteArray() << true;
        QTest::newRow("a word") << 200 << QByteArray("wait") << true;
        QTest::newRow("too many digits") << 200 << QByteArray(17, '7') << true;
        QTest::newRow("64 KB of garbage") << 200 << QByteArray(64 * 1024, '\xE7') << true;
        QTest::newRow("HTML error page") << 500 << QByteArray("<html><body>Internal Server Error</body></html>")
                                         << false;
    }
    void invalidCodeRepliesLeadToANewHardwareId()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, counted);
        PairingWorld w;
        w.transport.answer(kPairId, status, body);
        LogCapture log;
        w.start();
        // Requests go out at 0, 10 and 30 s, all with the same hardware id. The third invalid
        // reply in a row triggers the log line, and the new id is first used by the request at 70
        // s.
        w.clock.advance(10s + 20s);
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 3);
        QCOMPARE(w.flow->statusText(), kServer);
        // Net details belong to transport errors; here the server did answer, so only the status
        // text is shown.
        QVERIFY(!w.flow->showNetDetails());
        QVERIFY(w.flow->pairingCode().isEmpty());
        QVERIFY(!w.prefs.contains(QStringLiteral("pairing_code")));
        QCOMPARE(w.hardwareIdOf(1), w.hardwareIdOf(0));
        QCOMPARE(w.hardwareIdOf(2), w.hardwareIdOf(0));
        const QString line = QStringLiteral("🔁 pair_id.php keeps sending an invalid reply — trying a new hardware id");
        QCOMPARE(log.lines.count(line), counted ? 1 : 0);
        w.clock.advance(40s);
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 4);
        QCOMPARE(w.hardwareIdOf(3) != w.hardwareIdOf(0), counted);

        // A valid code resets the count.
        w.transport.answer(kPairId, 200, "482913");
        // A new hardware id does not restart the ladder: after waits of 10, 20 and 40 s the next
        // one is 80 s, so the valid code is fetched at 150 s.
        w.clock.advance(80s);
        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
        QVERIFY(w.flow->statusText().isEmpty());
    }

    // In each row the server answers, but with nothing that can be played. An empty array fails as
    // well, since it lacks even the header object. Status 200 alone is no proof of a playlist, as
    // the HTML row shows.
    void badPlaylistRepliesRetryOnTheLadder_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("invalid JSON") << 200 << QByteArray("[{\"orientation\":");
        QTest::newRow("first element not an object") << 200 << QByteArray("[1,{\"url\":\"a.jpg\"}]");
        QTest::newRow("an object") << 200 << QByteArray("{\"orientation\":\"H\"}");
        QTest::newRow("empty array") << 200 << QByteArray("[]");
        QTest::newRow("empty body") << 200 << QByteArray();
        QTest::newRow("HTML error page") << 502 << QByteArray("<html><h1>502 Bad Gateway</h1></html>");
        QTest::newRow("HTML with 200") << 200 << QByteArray("<!DOCTYPE html><html></html>");
        QTest::newRow("64 KB of garbage") << 200 << QByteArray(64 * 1024, '\x01');
    }
    void badPlaylistRepliesRetryOnTheLadder()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913");
        w.transport.answer(kSlider, status, body);
        w.start();
        // The code arrives at 0 s, so the polls fall at 5, 15 and 35 s. A bad reply moves the flow
        // from the steady 5 s pace to the ladder of failure waits.
        w.clock.advance(5s + 10s + 20s);
        QCOMPARE(PairingWorld::gaps(w.secondsOf(kSlider)), (QList<qint64>{10, 20}));
        QCOMPARE(w.flow->statusText(), kServer);
        QVERIFY(!w.flow->opened());
        QVERIFY(w.opened.isEmpty());
        // A body that cannot be used must not reach the saved copy, or a later start without a
        // server would have nothing valid to open.
        QVERIFY(!w.saved.read().has_value());

        // Bad answers to a device with a saved code leave its code on screen.
        PairingWorld again;
        again.saveCode(QStringLiteral("482913"));
        again.transport.answer(kSlider, status, body);
        again.start();
        QVERIFY(again.flow->showCodeView());
        QCOMPARE(again.flow->statusText(), kServer);
        again.clock.advance(10s);
        QCOMPARE(again.transport.requestsTo(kSlider).size(), 2);
        QVERIFY(!again.saved.read().has_value());
        QVERIFY(again.opened.isEmpty());
    }

    // The polls fall at 5 s (error), 15 s ("Paired") and 20 s ("null"). The last gap is back to 5
    // s because an understood answer resets the failure count, although "Paired" brings no
    // playlist yet.
    void pairedShowsTheLinkAndClearsTheStatus()
    {
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913");
        // The one-time answer is used up by the first poll; later polls get the standing answer
        // set on the next line.
        w.transport.once(kSlider, FakeHttpTransport::error(QStringLiteral("Connection timed out")));
        w.transport.answer(kSlider, 200, " Paired\n");
        w.start();
        w.clock.advance(5s);
        QCOMPARE(w.flow->statusText(), kOffline);
        QVERIFY(!w.flow->paired());
        w.clock.advance(10s);
        QVERIFY(w.flow->paired());
        QVERIFY(w.flow->statusText().isEmpty());
        QVERIFY(w.flow->lastNetError().isEmpty());
        QCOMPARE(w.flow->delays().failureCount(), 0);

        // Unpaired on the dashboard: the link goes, the code stays, no new code is asked for.
        w.transport.answer(kSlider, 200, "null");
        w.clock.advance(5s);
        QVERIFY(!w.flow->paired());
        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
        w.clock.advance(1min);
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 1);
    }

    void assignedPlaylistOpensTheSlideshow()
    {
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913");
        // The header now holds "orientation" twice, first "H" and then "V". The later one wins,
        // which is why 90 degrees is expected below.
        w.transport.answer(kSlider, 200, playlistBody(3, ",\"orientation\":\"V\",\"default_autorefresh\":\"60\""));
        w.start();
        w.clock.advance(5s);
        QVERIFY(w.flow->opened());
        QCOMPARE(w.navigator.pages(), QStringList{"SlideShowScreen"});
        QCOMPARE(w.opened.size(), 1);
        const SlideshowRoute route = w.opened.first();
        QCOMPARE(route.playlist.slides.size(), size_t(3));
        // The slide is compared as text, so its keys must keep the order in which the server sent
        // them: "url" before "type", which sorting would turn round.
        QCOMPARE(QString::fromStdString(route.playlist.slides.at(0).dump()),
                 QStringLiteral("{\"url\":\"http://media.example/1.jpg\",\"type\":\"image/jpeg\"}"));
        QCOMPARE(route.orientationDegrees, 90);
        QCOMPARE(route.defaultAutorefresh, 60);
        QCOMPARE(route.pairingCode, QStringLiteral("482913"));
        QCOMPARE(PlaylistRecords::orientation(route.playlist.header), QStringLiteral("V")); // the header goes along
        QVERIFY(w.saved.read().has_value());
        // Nothing acts any more.
        w.clock.advance(10min);
        // Opening the slideshow ends the polling for good: ten minutes later the poll at 5 s is
        // still the only one.
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 1);
    }

    // A missing orientation counts as "H". The comparison is case-sensitive, so "h" gives 90
    // degrees just like "V". The two autorefresh values may be numbers or texts with blanks around
    // them; when missing or unparsable they fall back to 0 and 900.
    void slideshowSettingsFromTheHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("global");
        QTest::addColumn<int>("fallback");
        QTest::newRow("empty header") << QByteArray("{}") << 0 << 0 << 900;
        QTest::newRow("H") << QByteArray("{\"orientation\":\"H\"}") << 0 << 0 << 900;
        QTest::newRow("V") << QByteArray("{\"orientation\":\"V\"}") << 90 << 0 << 900;
        QTest::newRow("lower-case h") << QByteArray("{\"orientation\":\"h\"}") << 90 << 0 << 900;
        QTest::newRow("numbers") << QByteArray("{\"global_autorefresh\":300,\"default_autorefresh\":120}") << 0 << 300
                                 << 120;
        QTest::newRow("texts") << QByteArray("{\"global_autorefresh\":\" 45 \",\"default_autorefresh\":\"30\"}") << 0
                               << 45 << 30;
        QTest::newRow("unparsable") << QByteArray("{\"global_autorefresh\":\"soon\",\"default_autorefresh\":\"x\"}")
                                    << 0 << 0 << 900;
    }
    void slideshowSettingsFromTheHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, orientation);
        QFETCH(int, global);
        QFETCH(int, fallback);
        const auto playlist = PlaylistRecords::parsePlaylist("[" + header + ",{\"url\":\"a.jpg\"}]");
        QVERIFY(playlist);
        const SlideshowRoute route = SlideshowRoute::fromPlaylist(QStringLiteral("4829"), *playlist);
        QCOMPARE(route.orientationDegrees, orientation);
        QCOMPARE(route.globalAutorefresh, global);
        QCOMPARE(route.defaultAutorefresh, fallback);
        QCOMPARE(route.playlist.slides.size(), size_t(1));
    }

    // With a saved playlist the flow gives the server two seconds. Nothing opens at 1999 ms; at
    // 2000 ms the saved copy with its two slides opens, while the request stays out. The answer
    // with five slides at 3 s must not replace the running slideshow.
    void slowServerStartsFromTheSavedPlaylist()
    {
        PairingWorld w;
        w.savePlaylist(QStringLiteral("482913"), playlistBody(2));
        w.transport.answer(kSlider, 200, playlistBody(5), {}, 3s);
        LogCapture log;
        w.start();
        QVERIFY(!w.flow->showCodeView()); // only the spinner while the saved code starts
        QCOMPARE(w.socket.uniqueId(), QStringLiteral("482913"));
        w.clock.advance(1999ms);
        QVERIFY(w.opened.isEmpty());
        w.clock.advance(1ms);
        QCOMPARE(w.opened.size(), 1);
        QCOMPARE(w.opened.first().playlist.slides.size(), size_t(2));
        QVERIFY(log.lines.contains(QStringLiteral("⚡ Server slow: starting from saved playlist, fresh one follows")));
        // The fresh answer after 3 s opens nothing again.
        w.clock.advance(5s);
        QCOMPARE(w.opened.size(), 1);
        QCOMPARE(w.navigator.pages(), QStringList{"SlideShowScreen"});
    }

    // The slideshow opened from the saved copy after 2 s; the server's answer lands at 3 s. The
    // pairing screen usually ends with the opening, its controller with it.
    void lateFreshPlaylistIsSavedButNotOpenedAgain_data()
    {
        QTest::addColumn<bool>("screenDisposed");
        QTest::addColumn<QString>("codeMeanwhile"); // the stored code when the answer lands
        QTest::addColumn<bool>("saved");
        QTest::newRow("controller ended with its screen") << true << QStringLiteral("482913") << true;
        QTest::newRow("controller still alive") << false << QStringLiteral("482913") << true;
        QTest::newRow("device re-paired meanwhile") << true << QStringLiteral("777777") << false;
    }
    void lateFreshPlaylistIsSavedButNotOpenedAgain()
    {
        QFETCH(bool, screenDisposed);
        QFETCH(QString, codeMeanwhile);
        QFETCH(bool, saved);
        PairingWorld w;
        w.savePlaylist(QStringLiteral("482913"), playlistBody(2));
        w.transport.answer(kSlider, 200, playlistBody(5), {}, 3s);
        w.start();
        w.clock.advance(2s);
        QCOMPARE(w.opened.size(), 1);
        if (screenDisposed)
            w.flow.reset();
        // In the last row this changes the stored code before the answer lands. The answer was
        // requested for 482913, so saving it now would put another code's playlist on the device.
        w.saveCode(codeMeanwhile);

        w.clock.advance(1s);
        QCOMPARE(w.opened.size(), 1);
        QCOMPARE(w.navigator.pages(), QStringList{"SlideShowScreen"});
        QCOMPARE(w.prefs.getString(QStringLiteral("pairing_code")), codeMeanwhile);
        // Reads the stored text directly, so it can be compared in the re-paired row too: five
        // slides mean the late answer was saved, two mean the old copy was left alone.
        const QString body = w.prefs.getString(QStringLiteral("cached_playlist_json")).value_or(QString());
        QCOMPARE(body, QString::fromUtf8(playlistBody(saved ? 5 : 2)));
        if (saved) {
            QCOMPARE(w.prefs.getString(QStringLiteral("cached_playlist_code")), QStringLiteral("482913"));
            // The next start uses the fresh playlist.
            QCOMPARE(w.saved.read(), std::optional<QString>(QString::fromUtf8(playlistBody(5))));
        }
    }

    // Both a transport error and a 503 count as not reachable when a saved playlist exists.
    void unreachableServerStartsFromTheSavedPlaylistAtOnce_data()
    {
        QTest::addColumn<bool>("transportError");
        QTest::newRow("no network") << true;
        QTest::newRow("server error") << false;
    }
    void unreachableServerStartsFromTheSavedPlaylistAtOnce()
    {
        QFETCH(bool, transportError);
        PairingWorld w;
        w.savePlaylist(QStringLiteral("482913"), playlistBody(4, ",\"global_autorefresh\":\"120\""));
        if (transportError)
            w.transport.fail(kSlider, QStringLiteral("Host app.example.test not found"), 300ms);
        else
            w.transport.answer(kSlider, 503, "busy", {}, 300ms);
        LogCapture log;
        w.start();
        // The failure arrives at 300 ms and the slideshow opens at that moment. The two-second
        // limit is only for a server that has not answered yet, so a known failure does not wait
        // for it.
        w.clock.advance(300ms);
        QCOMPARE(w.opened.size(), 1);
        QCOMPARE(w.opened.first().playlist.slides.size(), size_t(4));
        QCOMPARE(w.opened.first().globalAutorefresh, 120);
        QVERIFY(log.lines.contains(QStringLiteral("📦 Server not reachable: starting slideshow from saved playlist")));
        QVERIFY(log.lines.contains(transportError ? QStringLiteral("Error fetching slides: no connection")
                                                  : QStringLiteral("Error fetching slides: 503")));
    }

    // The playlist was saved while 111111 was the code, and the code was changed afterwards. With
    // no playlist that belongs to 482913, the flow shows the code and the offline status as if
    // nothing had been saved.
    void savedPlaylistOfAnotherCodeIsNotUsed()
    {
        PairingWorld w;
        w.savePlaylist(QStringLiteral("111111"), playlistBody(2));
        w.saveCode(QStringLiteral("482913"));
        w.transport.fail(kSlider, QStringLiteral("Connection refused"));
        w.start();
        QVERIFY(w.opened.isEmpty());
        QVERIFY(w.flow->showCodeView());
        QCOMPARE(w.flow->statusText(), kOffline);
    }

    // "Paired" and "wait" are proper answers, so the saved playlist stays closed even though it
    // matches the code. A device that starts with a saved code retries every 10 s, and it keeps
    // that code through every change here without a single request to kPairId.
    void savedCodeThatWasUnpairedKeepsItsCodeAndWaits()
    {
        PairingWorld w;
        w.savePlaylist(QStringLiteral("482913"), playlistBody(2));
        w.transport.answer(kSlider, 200, "Paired");
        w.start();
        QVERIFY(w.flow->showCodeView());
        QVERIFY(w.flow->paired());
        QVERIFY(w.opened.isEmpty()); // the saved playlist is only for a server that cannot answer

        w.transport.answer(kSlider, 200, "wait");
        w.clock.advance(10s);
        QVERIFY(!w.flow->paired());
        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
        w.clock.advance(5min);
        QCOMPARE(PairingWorld::gaps(w.secondsOf(kSlider)).first(), qint64(10));
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 0);

        // Assigned again: the fresh playlist opens and is saved under the code.
        w.transport.answer(kSlider, 200, playlistBody(6));
        // Polls have run every 10 s up to 310 s, so this advance reaches the one at 320 s. That is
        // still below the ten minutes after which the pace drops to 15 s.
        w.clock.advance(10s);
        QCOMPARE(w.opened.size(), 1);
        QCOMPARE(w.opened.first().playlist.slides.size(), size_t(6));
        QCOMPARE(w.prefs.getString(QStringLiteral("pairing_code")), QStringLiteral("482913"));
        QVERIFY(w.saved.read()->contains(QStringLiteral("6.jpg")));
    }

    // Unreadable prefs are not the same as empty ones. Asking for a code now could replace a valid
    // one that merely could not be read, so no request goes out until the retry after 10 s finds
    // the prefs readable.
    void unreadablePrefsAreRetried()
    {
        PairingWorld w;
        w.prefs.setErrorText(QStringLiteral("disk on fire"));
        w.transport.answer(kPairId, 200, "482913");
        LogCapture log;
        w.start();
        QVERIFY(log.lines.contains(QStringLiteral("⚠️ Prefs not readable (disk on fire) — retrying")));
        QCOMPARE(w.transport.requestsTo(kPairId).size(), 0);
        w.prefs.setErrorText(QString());
        w.clock.advance(10s);
        QCOMPARE(w.flow->pairingCode(), QStringLiteral("482913"));
    }

    // The error text is flattened to one line and cut to 160 characters plus an ellipsis, hence
    // the 161. A transport error starts a diagnosis, and its four probes finish within start()
    // because they take no time here.
    void netErrorIsOneShortLineAndDiagnosisRunsOncePerMinute()
    {
        PairingWorld w;
        const QString longError = QStringLiteral("Error transferring\n\n   https://app.example.test/ -\tserver said: ")
            + QString(300, QLatin1Char('x'));
        w.saveCode(QStringLiteral("482913"));
        w.transport.fail(kSlider, longError);
        w.start();
        QCOMPARE(w.flow->lastNetError().size(), 161);
        QVERIFY(w.flow->lastNetError().startsWith(
            QStringLiteral("Error transferring https://app.example.test/ - server said: xxx")));
        QVERIFY(w.flow->lastNetError().endsWith(QStringLiteral("x…")));
        QCOMPARE(w.flow->diagnosisLine(),
                 QStringLiteral("DNS app ok 0ms  ·  DNS google ok 0ms  ·  TCP 443 ok 0ms  ·  HTTPS google ok 0ms"));
        // The requests fail at 0, 10 and 30 s, but only the first starts a diagnosis. The next
        // failure, at 70 s, is more than a minute after it and adds four more probes.
        w.clock.advance(30s); // two more transport errors within the minute
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 3);
        QCOMPARE(w.probes.calls.size(), 4);
        QCOMPARE(w.probes.calls.first(), QStringLiteral("dns app.example.test"));
        w.clock.advance(40s);
        QCOMPARE(w.probes.calls.size(), 8);
    }

    // The poll leaves at 5 s and its answer is due at 8 s, but the route is gone at 6 s. The flow
    // object is still alive then, so it has to notice the closed route itself: it neither opens
    // nor saves the playlist. A slideshow opened from the saved copy is different, as there the
    // late answer is still saved.
    void closedScreenIgnoresLateAnswers()
    {
        PairingWorld w;
        w.transport.answer(kPairId, 200, "482913");
        w.transport.answer(kSlider, 200, playlistBody(2), {}, 3s);
        w.start();
        w.clock.advance(6s); // the poll is on its way
        w.navigator.resetTo(QStringLiteral("SplashScreen"));
        w.clock.advance(10s);
        QVERIFY(w.opened.isEmpty());
        QVERIFY(!w.flow->opened());
        QVERIFY(!w.saved.read().has_value());
        w.flow.reset(); // disposing the screen with its answers still out is safe
        w.clock.advance(1min);
    }

    // Setting the same code again is ignored: one log line and one token request for two calls. A
    // different code needs its own token, so the count rises to two.
    void socketHandlerEnsuresTheTokenOncePerCode()
    {
        PairingWorld w;
        const QString tokenPath = QStringLiteral("/tv_token.php");
        LogCapture log;
        w.socket.connect(); // no code yet: nothing
        QCOMPARE(w.transport.requestsTo(tokenPath).size(), 0);
        w.socket.setPairingId(QStringLiteral("482913"));
        w.socket.setPairingId(QStringLiteral("482913"));
        VirtualClock::drainEvents();
        QCOMPARE(log.lines.count(QStringLiteral("SocketHandler pairingId set to: 482913")), 1);
        QCOMPARE(w.transport.requestsTo(tokenPath).size(), 1);
        w.socket.setPairingId(QStringLiteral("777777"));
        VirtualClock::drainEvents();
        QCOMPARE(w.socket.uniqueId(), QStringLiteral("777777"));
        QCOMPARE(w.transport.requestsTo(tokenPath).size(), 2);
    }

    // The spinner starts out running and stops at 65 s. From then on it runs for the first five
    // seconds of each minute: 120 to 125 s, then 180 to 185 s. The clock stops at exactly 185 s,
    // so the flip due at that moment is included, which makes five changes.
    void spinnerRunsFor65SecondsThenFiveSecondsAMinute()
    {
        VirtualClock clock;
        CalmSpinner spinner(clock);
        QSignalSpy flips(&spinner, &CalmSpinner::runningChanged);
        QList<int> offAt;
        QList<int> onAt;
        // Sorts each change by the state read inside the signal, so running() must already have
        // its new value when runningChanged is emitted.
        QObject::connect(&spinner, &CalmSpinner::runningChanged, [&] {
            (spinner.running() ? onAt : offAt) << int(clock.monotonicMs() / 1000);
        });
        QVERIFY(spinner.running());
        clock.advance(3min + 5s);
        QCOMPARE(offAt, (QList<int>{65, 125, 185}));
        QCOMPARE(onAt, (QList<int>{120, 180}));
        QCOMPARE(flips.count(), offAt.size() + onAt.size()); // a change only when the state flips
    }
};

QTEST_GUILESS_MAIN(TstPairingFlow)
#include "tst_pairing_flow.moc"
