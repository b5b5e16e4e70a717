// Every place of the player and the reference service that reads JSON from outside, fed what a
// hostile or broken server (or a damaged preference file) sends: nesting 400,000 deep (arrays and
// objects, alone and inside an object that grows after them), numbers out of range, malformed
// UTF-8, text cut off, an HTML page, 8 MiB of white space and an object of 100,000 keys. Each place
// must take its own way for a reply that is not JSON, or read what is valid, and go on. Before the
// one bounded reader, deep nesting crashed several of them and wide objects took minutes.

#include "../media/media_world.h"
#include "../slideshow/schedule_world.h"
#include "core/app_text.h"
#include "core/memory_prefs.h"
#include "core/player_settings.h"
#include "core/settings_prefs.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/tv_auth.h"
#include "playlist/playlist_records.h"
#include "schedule/schedule_windows.h"
#include "schedule/status_reading.h"
#include "service_fixture.h"
#include "task_probe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

namespace {

// The two verdicts a place can end with. A runner that sees anything else answers a diagnostic
// text instead, which equals neither and so fails the comparison with its reason printed.
const QString kRead = QStringLiteral("read");
const QString kFallback = QStringLiteral("fallback");

// The brackets balance, so deepArrays(3) is [[[]]], valid JSON that can be refused for its depth
// alone. At 400,000 levels it takes 800,000 bytes.
QByteArray deepArrays(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// Nests through a member value, so deepObjects(2) is {"a":{"a":1}}, again valid apart from its
// depth.
QByteArray deepObjects(int levels)
{
    QByteArray text;
    // Exact size: five bytes open a level, one closes it, and the innermost 1 adds one more, which
    // makes 2,400,001 bytes for 400,000 levels.
    text.reserve(levels * 6 + 1);
    for (int i = 0; i < levels; ++i)
        text += "{\"a\":";
    text += '1';
    text += QByteArray(levels, '}');
    return text;
}

// A flat object of distinct keys, so wideObject(3) is {"k0":0,"k1":1,"k2":2}. It is valid JSON and
// tests the width of one object, not depth.
QByteArray wideObject(int keys)
{
    QByteArray text = "{";
    for (int i = 0; i < keys; ++i) {
        if (i)
            text += ',';
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return text + '}';
}

// Turns two independent observations into one verdict. Exactly one of them must hold: if both or
// neither do, the place ended in a mixed state and the text in what describes it. Runners
// therefore pass a positive sign of the fallback rather than just the negation of read.
QString outcome(bool read, bool fellBack, const QString& what)
{
    if (read == fellBack)
        return QStringLiteral("neither read nor the fallback: ") + what;
    return read ? kRead : kFallback;
}

// ---- The player's device token ----

DeploymentSettings serverSettings()
{
    DeploymentSettings s;
    s.appServerBase = QStringLiteral("https://app.example.test");
    s.statusServerBase = QStringLiteral("https://status.example.test");
    s.serviceDomain = QStringLiteral("example.test");
    return s;
}

// Runs one token request against a scripted reply, with fresh stores so that no token from an
// earlier row can pass for this one.
QString tvToken(const QByteArray& body)
{
    VirtualClock clock;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    const DeploymentSettings settings = serverSettings();
    Endpoints endpoints{settings};
    HttpAccess http{clock, transport, settings, connectivity};
    MemorySecretStore secrets;
    MemoryPrefs prefs;
    TvAuth auth{http, secrets, prefs, endpoints};
    // Must exist before ensure() starts, as the fallback is recognised by a log line written
    // during the request.
    LogCapture log;
    transport.answer(QStringLiteral("/tv_token.php"), 200, body);
    VoidTaskProbe probe(auth.ensure(QStringLiteral("1234")));
    // The transport runs on the virtual clock, so time has to move before the probe is looked at.
    // A task that is still waiting then gets its own text and does not count as a fallback.
    clock.advance(1ms);
    if (!probe.isDone())
        return QStringLiteral("still running");
    // A missing token alone would also fit a request that failed for another reason, so the
    // fallback needs the "not JSON" log line as well.
    return outcome(http.tvToken() == std::optional<QString>(QStringLiteral("t")),
                   !http.tvToken() && log.lines.contains(QStringLiteral("🔑 TV token: reply is not JSON (baad mein dobara)")),
                   log.lines.join(u'\n'));
}

// ---- Replies read by plain functions ----

QString statusReply(const QByteArray& body)
{
    // A Bad reading must also carry a null object, so nothing half-parsed may be left in it. The
    // fault text is shown when neither case fits.
    const StatusReading reading = StatusReading::read(body);
    return outcome(reading.kind == StatusReading::Kind::Window,
                   reading.kind == StatusReading::Kind::Bad && reading.object.is_null(), reading.fault);
}

QString schedulePlan(const QByteArray& body)
{
    // The given time equals the start of the plan in the shape. Its one segment comes after the
    // inserted value, so finding that segment shows that reading went on past the value.
    const std::optional<SchedulePlan> plan = SchedulePlan::parse(body, QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    return outcome(plan && plan->segments.size() == 1, !plan, QStringLiteral("a plan of another shape"));
}

QString playlist(const QByteArray& body)
{
    // Calls the parser directly on the bytes. The shape holds a header element and one slide,
    // hence a size of 1 when it is read.
    const std::optional<Playlist> list = PlaylistRecords::parsePlaylist(body);
    return outcome(list && list->slides.size() == 1, !list, QStringLiteral("a playlist of another shape"));
}

// ---- The playlist services of a slideshow screen ----

const QDate kDay(2026, 3, 2);

// Lets the screen start on the world's own playlist, n1 and n2, and only then swaps the server's
// reply. A bad refresh must leave those slides playing; a good one replaces them with x1 from the
// shape.
QString playlistRefresh(const QByteArray& body)
{
    ScheduleWorld w(QDateTime(kDay, QTime(9, 0)));
    w.start();
    w.clock.advance(2s);
    w.dashboard.plainPlaylistBody = body;
    w.current->fetchLatestSlides();
    w.clock.advance(2s);
    return outcome(w.playing() == QStringList{"x1"}, w.playing() == (QStringList{"n1", "n2"}), w.playing().join(u' '));
}

// Starts at 10:05, inside a window from 10:00 to 11:00, so the scheduled playlist is due at once.
// The body therefore has to be in place before start().
QString counterSettings(const QByteArray& body)
{
    ScheduleWorld w(QDateTime(kDay, QTime(10, 5)));
    w.dashboard.windows << Dashboard::Window{w.at(QTime(10, 0)), w.at(QTime(11, 0)), QStringLiteral("sched")};
    w.dashboard.stampedPlaylistBody = body;
    w.start();
    w.clock.advance(30s);
    // Both outcomes are read from the log, matching whole lines. The filter text leaves out the
    // first letter so that it finds "Counter" as well as "counter".
    return outcome(w.log.lines.contains(QStringLiteral("DEBUG: Scheduled counter settings updated (counter=yes)")),
                   w.log.lines.contains(QStringLiteral("DEBUG: API response is not a non-empty list. (discarded)")),
                   w.log.lines.filter(QStringLiteral("ounter")).join(u'\n'));
}

// Starts two and a half minutes before the window and stops at 9:59, one minute short of it, so
// what is seen is the preparation for the schedule and not the schedule itself.
QString upcomingSchedule(const QByteArray& body)
{
    ScheduleWorld w(QDateTime(kDay, QTime(9, 57, 30)));
    w.dashboard.windows << Dashboard::Window{w.at(QTime(10, 0)), w.at(QTime(11, 0)), QStringLiteral("sched")};
    w.dashboard.stampedPlaylistBody = body;
    w.start();
    w.advanceTo(QTime(9, 59));
    // One predownload recorded as 1 matches the single slide of the shape. After an unreadable
    // reply the list must stay empty.
    return outcome(w.media->predownloaded == QList<size_t>{1}, w.media->predownloaded.isEmpty(),
                   QStringLiteral("%1 predownload(s)").arg(w.media->predownloaded.size()));
}

// The reverse case of the upcoming schedule: the screen is already inside a window and fetches the
// normal playlist for the time after it.
QString normalPlaylistAhead(const QByteArray& body)
{
    ScheduleWorld w(QDateTime(kDay, QTime(10, 5)));
    w.dashboard.windows << Dashboard::Window{w.at(QTime(10, 0)), w.at(QTime(11, 0)), QStringLiteral("sched")};
    w.start();
    w.clock.advance(30s);
    w.dashboard.plainPlaylistBody = body;
    // Drops what the running schedule has predownloaded so far; otherwise those entries would be
    // counted as the work of the prefetch below.
    w.media->predownloaded.clear();
    w.current->schedules().prefetchNormalPlaylist();
    w.clock.advance(2s);
    // The kept body and the predownload must agree. One without the other is neither verdict and
    // is reported as "prefetched in part".
    return outcome(w.current->refresh().prefetchedBody().has_value() && w.media->predownloaded == QList<size_t>{1},
                   !w.current->refresh().prefetchedBody() && w.media->predownloaded.isEmpty(), QStringLiteral("prefetched in part"));
}

// ---- Stored preferences ----

QString mediaLastUse(const QByteArray& body)
{
    // The world already makes a cache while it is constructed, before the preference is set, so
    // makeCache() has to run again for a cache that starts with this record.
    MediaWorld w;
    w.prefs.setString(QString::fromLatin1(MediaCache::kLastSeenKey), QString::fromUtf8(body));
    w.makeCache();
    VoidTaskProbe loaded(w.cache->lastUseReady()); // read on a worker
    // The record is read on a worker, which the virtual clock does not drive, so this waits in
    // real time with the event loop running.
    if (!QTest::qWaitFor([&loaded] { return loaded.isDone(); }))
        return QStringLiteral("the last-use record never loaded");
    // The looked-up entry stands before the inserted value in the shape. A reader that kept the
    // entries it had seen before the fault would thus answer "read" where the fallback is
    // expected.
    const bool known = w.cache->lastUsedMs(QStringLiteral("http://a.example/x.jpg")) == std::optional<qint64>(1700000000000);
    return outcome(known, !w.cache->lastUsedMs(QStringLiteral("http://a.example/x.jpg")), QStringLiteral("another time"));
}

QString menuCache(const QByteArray& body)
{
    MemoryPrefs prefs;
    prefs.setString(QStringLiteral("cached_menu_json"), QString::fromUtf8(body));
    AppText texts(prefs, QStringLiteral("example.test"));
    texts.loadFromCache();
    // "Close" is the built-in text and "Fermer" the cached one. The fallback also requires that no
    // interface language was taken over from the damaged menu.
    return outcome(texts.t(QStringLiteral("close")) == QLatin1String("Fermer"),
                   texts.t(QStringLiteral("close")) == QLatin1String("Close") && !texts.uiLanguage(),
                   texts.t(QStringLiteral("close")));
}

QString playerSettingsCache(const QByteArray& body)
{
    MemoryPrefs prefs;
    prefs.setString(QStringLiteral("player_settings_json"), QString::fromUtf8(body));
    PlayerSettings settings(prefs);
    settings.loadFromCache();
    // 30 comes from the shape and 10 is the default. The raw settings text must be absent too, so
    // that damaged settings are not handed on as the last known ones.
    return outcome(settings.healthMinutes() == 30, settings.healthMinutes() == 10 && !settings.lastSettingsJson(),
                   QString::number(settings.healthMinutes()));
}

// Writes the raw text behind the "@list:" mark, which makes the store treat the string as a list,
// then reads it through a second store on the same file.
QString storedList(const QByteArray& body)
{
    QTemporaryDir dir;
    {
        SettingsPrefs prefs(dir.filePath(QStringLiteral("prefs.ini")));
        prefs.setString(QStringLiteral("list"), QStringLiteral("@list:") + QString::fromUtf8(body));
    } // a long value is on disk once its store is closed
    // A damaged list must come back as an empty list. No value at all would mean the mark was not
    // recognised, which is a different result and is reported separately.
    const std::optional<QStringList> list = SettingsPrefs(dir.filePath(QStringLiteral("prefs.ini"))).getStringList(QStringLiteral("list"));
    if (!list)
        return QStringLiteral("no list");
    // Three entries: "a", the inserted value and "b". Checking both ends shows that the value in
    // the middle neither shifted nor cut the list.
    return outcome(list->size() == 3 && list->first() == QLatin1String("a") && list->last() == QLatin1String("b"),
                   list->isEmpty(), list->join(u','));
}

// ---- The reference service ----

// One service for the whole run, made by initTestCase.
std::unique_ptr<ServiceFixture> g_service;

ServiceFixture* service()
{
    return g_service.get();
}

QString serviceCode()
{
    // Fetched from the service at the first call and reused for the rest of the run, so it must
    // not be called before initTestCase has started the service.
    static const QString code = service()->newCode();
    return code;
}

QString servicePost(const QString& target, const QByteArray& body)
{
    // Replaces on a copy, as the body belongs to the test row. The counter shape carries the CODE
    // mark; the status shape does not, and its code travels in the query instead.
    const Reply reply = service()->request("POST", target, QByteArray(body).replace("CODE", serviceCode().toLatin1()),
                                           {{"Content-Type", "application/json"}});
    // Either refusal counts: 400 for a body the service cannot use, 413 for one it finds too
    // large. Other statuses, a 500 for instance, fail the row with the start of the reply.
    return outcome(reply.status == 200, reply.status == 400 || reply.status == 413,
                   QString::number(reply.status) + QLatin1Char(' ') + QString::fromUtf8(reply.body.left(200)));
}

QString serviceCounter(const QByteArray& body)
{
    return servicePost(QStringLiteral("/counter.php"), body);
}

QString serviceUpdateStatus(const QByteArray& body)
{
    return servicePost(QStringLiteral("/update_status.php?code=") + serviceCode(), body);
}

// One place that reads JSON: the shape of a valid document with %1 where another value goes, ahead
// of more members (so the object grows after it), how the place's bytes arrive, and whether it
// keeps a record of any size (the service takes small records only, and says so once it has read
// one).
struct Site {
    // First half of the row name in the test output.
    const char* name;
    // Plain JSON text with a single %1, filled in by shaped().
    QByteArray shape;
    enum class Bytes { Refused, Replaced, Text } malformedUtf8; // refused, read as U+FFFD, or already text
    std::function<QString(const QByteArray&)> run;
    // Last in the struct so that entries may leave it out and get true. The two service entries
    // set it to false, which turns their 100,000-key row into an expected fallback.
    bool anySize = true;
};

// The inserted value lands in the header element, between two of its members, and the only slide
// follows it. A reader that stops at the value therefore cannot report the slide.
const QByteArray kPlaylistShape = R"([{"counter":"yes","x":%1,"default_autorefresh":"900"},)"
                                  "{\"url\":\"http://media.example/x1.jpg\",\"type\":\"image/jpeg\",\"data_timing\":\"7\"}]";

const QList<Site>& sites()
{
    using B = Site::Bytes;
    // Test rows refer to an entry by its index, so the list is built once and keeps its order. The
    // "playlist" entry differs from the others with the same shape: the direct parser takes
    // malformed UTF-8 as replaced text, while the four reached through a screen refuse it.
    static const QList<Site> all = {
        {"tv token reply", R"({"ok":true,"x":%1,"token":"t"})", B::Refused, tvToken},
        {"status reply", R"({"start_datetime":"2026-03-02 10:00:00","x":%1,"end_datetime":"2026-03-02 11:00:00"})",
         B::Refused, statusReply},
        {"schedule plan",
         R"({"from":"2026-03-02 10:00","x":%1,"to":"2026-03-02 12:00","segments":[{"from":"2026-03-02 10:00",)"
         R"("to":"2026-03-02 12:00","body":"no window here"}]})",
         B::Refused, schedulePlan},
        {"playlist", kPlaylistShape, B::Replaced, playlist},
        {"playlist refresh", kPlaylistShape, B::Refused, playlistRefresh},
        {"counter settings", kPlaylistShape, B::Refused, counterSettings},
        {"upcoming schedule", kPlaylistShape, B::Refused, upcomingSchedule},
        {"normal playlist ahead", kPlaylistShape, B::Refused, normalPlaylistAhead},
        {"media last use", "{\"http://a.example/x.jpg\":1700000000000,\"x\":%1,\"http://a.example/y.jpg\":1}", B::Text,
         mediaLastUse},
        {"menu cache", R"({"app":{"close":"Fermer"},"x":%1,"paired":true,"lang":"fr"})", B::Text, menuCache},
        {"player settings cache", R"({"health_min":30,"x":%1,"restart_hour":2})", B::Text, playerSettingsCache},
        {"stored list", R"(["a",%1,"b"])", B::Text, storedList},
        {"service counter",
         R"([{"uniqueid":"CODE","x":%1,"medianame":"a.jpg","apptype":"windows",)"
         R"("startdate":"2024-05-01-10:00:00","enddate":"2024-05-01-10:00:08","record_id":"r1"}])",
         B::Refused, serviceCounter, false},
        {"service update status", R"({"us":"downloading:40","x":%1,"v":"1.2.0"})", B::Refused, serviceUpdateStatus,
         false},
    };
    return all;
}

// Works on bytes, so malformed UTF-8 reaches the place unchanged, which a detour through QString
// would not allow. With 0, the stored list becomes ["a",0,"b"].
QByteArray shaped(const Site& site, const QByteArray& value)
{
    return QByteArray(site.shape).replace("%1", value);
}

} // namespace

class TstOutsideJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyReaderTakesItsWay_data()
    {
        QTest::addColumn<int>("site");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The big inputs are built once for all places. Rows that use them bare share the same
        // data; shaped rows hold their own copy.
        const QByteArray arrays = deepArrays(400000);
        const QByteArray objects = deepObjects(400000);
        // About 1.48 million bytes, so it weighs on the size limits of the service as well as on
        // the handling of wide objects.
        const QByteArray wide = wideObject(100000);
        const QByteArray blank(8 * 1024 * 1024, ' ');
        for (int i = 0; i < sites().size(); ++i) {
            const Site& s = sites()[i];
            const auto row = [&](const char* input, const QByteArray& body, const QString& expected) {
                QTest::addRow("%s: %s", s.name, input) << i << body << expected;
            };
            // The control row: it proves that the shape itself is read, so a fallback in the
            // shaped rows below comes from the inserted value.
            row("valid", shaped(s, "0"), kRead);
            row("400,000 nested arrays", arrays, kFallback);
            row("400,000 nested objects", objects, kFallback);
            row("nested arrays, then more members", shaped(s, arrays), kFallback);
            row("nested objects, then more members", shaped(s, objects), kFallback);
            // Correct JSON grammar, but beyond the largest double, about 1.8e308. The 400 nines
            // below exceed it as well, without an exponent.
            row("1e999", shaped(s, "1e999"), kFallback);
            row("-1e999", shaped(s, "-1e999"), kFallback);
            row("400-digit integer", shaped(s, QByteArray(400, '9')), kFallback);
            // E9 opens a three-byte UTF-8 sequence, but a quote follows it. Places that get text
            // have had the byte replaced by QString::fromUtf8 before they parse, so they read the
            // document.
            row("malformed UTF-8", shaped(s, "\"caf\xE9\""), s.malformedUtf8 == Site::Bytes::Refused ? kFallback : kRead);
            // Cuts the closing bracket and the byte before it, so the stored list ends as
            // ["a",0,"b with its string still open.
            row("truncated", shaped(s, "0").chopped(2), kFallback);
            row("HTML page", "<html><body><h1>502 Bad Gateway</h1></body></html>", kFallback);
            row("8 MiB of white space", blank, kFallback);
            row("100,000 keys", shaped(s, wide), s.anySize ? kRead : kFallback);
        }
    }
    void everyReaderTakesItsWay()
    {
        QFETCH(int, site);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(sites()[site].run(body), expected);
    }

    // Numbers the reader lets through that are too large for what the place reads fall back to that
    // value's default, never wrapping around.
    void largeNumbersGiveTheDefaults()
    {
        // These numbers fit a double, so the document as a whole is valid. 18446744073709551615 is
        // the largest unsigned 64-bit value and would turn into -1 if it were forced into a signed
        // one; the header's number is one higher.
        const std::optional<Playlist> list = PlaylistRecords::parsePlaylist(
            R"([{"default_autorefresh":1e300,"autorefresh":18446744073709551616},)"
            R"({"data_timing":18446744073709551615},{"data_timing":-1e308},{"data_timing":1e20}])");
        QVERIFY(list);
        QCOMPARE(PlaylistRecords::defaultAutorefresh(list->header), 900);
        QCOMPARE(PlaylistRecords::autorefreshMinutes(list->header), 0);
        for (const Json& slide : list->slides)
            QCOMPARE(PlaylistRecords::dataTiming(slide), 10);

        MemoryPrefs prefs;
        prefs.setString(QStringLiteral("player_settings_json"),
                        QString::fromUtf8(R"({"health_min":1e300,"restart_hour":18446744073709551615,"update_hour":-1e300})"));
        // Each of the three settings must fall to its own default: 10 minutes, 4 o'clock and 3
        // o'clock.
        PlayerSettings settings(prefs);
        settings.loadFromCache();
        QCOMPARE(settings.healthMinutes(), 10);
        QCOMPARE(settings.restartHour(), 4);
        QCOMPARE(settings.updateHour(), 3);

        MediaWorld w;
        w.prefs.setString(QString::fromLatin1(MediaCache::kLastSeenKey),
                          QString::fromUtf8("{\"http://a.example/big\":18446744073709551615,\"http://a.example/float\":1e300,"
                                         "\"http://a.example/ok\":1700000000000}"));
        w.makeCache();
        VoidTaskProbe loaded(w.cache->lastUseReady()); // read on a worker
        QTRY_VERIFY(loaded.isDone());
        QVERIFY(!w.cache->lastUsedMs(QStringLiteral("http://a.example/big")));
        QVERIFY(!w.cache->lastUsedMs(QStringLiteral("http://a.example/float")));
        // The good entry survives beside the two unusable ones, so an out-of-range time costs its
        // own entry and not the whole record.
        QCOMPARE(w.cache->lastUsedMs(QStringLiteral("http://a.example/ok")), std::optional<qint64>(1700000000000));

        // A status reply whose dates are numbers is no window.
        QCOMPARE(StatusReading::read(R"({"start_datetime":1e300,"end_datetime":18446744073709551615})").kind,
                 StatusReading::Kind::Bad);
    }

    void initTestCase()
    {
        // Runs before the other test functions wherever it is declared, and Qt Test skips them if
        // the check below fails.
        g_service = std::make_unique<ServiceFixture>();
        QVERIFY(g_service->start());
    }
    // Stops the service while the application object still exists, instead of leaving it to the
    // destruction of globals after main.
    void cleanupTestCase() { g_service.reset(); }
};

QTEST_MAIN(TstOutsideJson)
#include "tst_outside_json.moc"
