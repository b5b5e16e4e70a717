/*
 * Tests the admin API over HTTP against a real service: who may use it, which input it refuses,
 * what it keeps across a restart, the file permissions it sets and its adjustable clock. init()
 * and cleanup() give each test function, and each row of a data table, a fresh service with an
 * empty folder, so no state passes from one to the next. The tests change state through admin
 * requests and check it through admin reads, the endpoints used by screens, or the service object
 * itself.
 */
#include "service_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace qbtest;
using qb::service::dumpJson;

class TestAdminApi : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        // A failure here makes Qt Test skip the test function, so the tests can rely on a running
        // service.
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    // Near misses surround the real key: one character less, one more, and the right key under
    // another scheme. A comparison by prefix would let one of them through. The last row expects
    // the scheme name to match in any case.
    void everyAdminRequestNeedsTheKey_data() {
        const QByteArray key = ServiceFixture::kAdminKey;
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("no header") << QByteArray() << 401;
        QTest::newRow("wrong key") << QByteArray("Bearer wrong-key-wrong-key-wrong") << 401;
        QTest::newRow("key cut short") << "Bearer " + key.left(key.size() - 1) << 401;
        QTest::newRow("key with more after it") << "Bearer " + key + "x" << 401;
        QTest::newRow("other scheme") << "Basic " + key << 401;
        QTest::newRow("scheme only") << QByteArray("Bearer ") << 401;
        QTest::newRow("right key") << "Bearer " + key << 200;
        QTest::newRow("scheme in lower case") << "bearer " + key << 200;
    }
    void everyAdminRequestNeedsTheKey() {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        QList<QPair<QByteArray, QByteArray>> headers;
        // The row with an empty value sends no Authorization header at all, rather than an empty
        // one.
        if (!authorization.isEmpty())
            headers.append({"Authorization", authorization});
        for (const char* path : {"/admin/screens", "/admin/faults"}) {
            const Reply reply = m_fixture->request("GET", QString::fromLatin1(path), {}, headers);
            QCOMPARE(reply.status, status);
            // A 401 has to name the scheme the client should use, as HTTP requires.
            if (status == 401)
                QVERIFY(reply.header("www-authenticate").startsWith("Bearer"));
        }
        // Without the key nothing changes either.
        const Reply put = m_fixture->request("PUT", QStringLiteral("/admin/playlists/x"), "[{}]", headers);
        // "[{}]" is a valid playlist, a header without slides, so the key alone decides between
        // 200 and 401.
        QCOMPARE(put.status, status);
    }

    void badAdminInputIsRefused_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Lets the rows be written with plain literals; the conversions give each value the exact
        // type of its column, which QFETCH insists on.
        const auto row = [](const char* name, const char* method, const char* path, const QByteArray& body,
                            int status) {
            QTest::newRow(name) << QByteArray(method) << QString::fromLatin1(path) << body << status;
        };
        // The body is valid in both rows about names, so only the name can cause the 400.
        row("playlist name with a dot", "PUT", "/admin/playlists/a.b", "[{}]", 400);
        row("playlist name too long", "PUT",
            "/admin/playlists/"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
            "[{}]", 400);
        row("playlist not JSON", "PUT", "/admin/playlists/p", "[{", 400);
        row("playlist not a list", "PUT", "/admin/playlists/p", "{}", 400);
        row("playlist empty", "PUT", "/admin/playlists/p", "[]", 400);
        // Element 0 is the header and later ones are slides, so this row and the next break one
        // rule each.
        row("playlist header not an object", "PUT", "/admin/playlists/p", "[1,{}]", 400);
        row("slide not an object", "PUT", "/admin/playlists/p", "[{},\"x\"]", 400);
        row("unknown playlist", "GET", "/admin/playlists/nope", "", 404);
        // A missing playlist key is an error, while null is a legal value: pair() in the fixture
        // sends it for a screen without a playlist.
        row("pair without playlist key", "POST", "/admin/screens/1234/pair", "{}", 400);
        row("pair with a number", "POST", "/admin/screens/1234/pair", "{\"playlist\":5}", 400);
        row("pair with unknown playlist", "POST", "/admin/screens/1234/pair", "{\"playlist\":\"nope\"}", 404);
        // "%20" stands for a space inside the code. The playlist is null here, so the code is the
        // only thing wrong.
        row("pair with odd code", "POST", "/admin/screens/12%2034/pair", "{\"playlist\":null}", 400);
        row("unpair unknown code", "POST", "/admin/screens/999999/unpair", "", 404);
        row("screen unknown", "GET", "/admin/screens/999999", "", 404);
        // An empty list is acceptable as schedules, which leaves the unknown code as the reason
        // for the 404.
        row("schedules of unknown code", "PUT", "/admin/screens/999999/schedules", "[]", 404);
        // CODE is replaced by a code the service has just handed out, so these rows get past the
        // lookup of the screen and fail on the body.
        row("schedules not a list", "PUT", "/admin/screens/CODE/schedules", "{}", 400);
        row("schedule ends first", "PUT", "/admin/screens/CODE/schedules",
            R"([{"start":"2024-05-01 11:00:00","end":"2024-05-01 10:00:00","playlist":"p"}])", 400);
        row("schedule time without seconds", "PUT", "/admin/screens/CODE/schedules",
            R"([{"start":"2024-05-01 10:00","end":"2024-05-01 11:00:00","playlist":"p"}])", 400);
        // The text has the right format, but February 2024 has 29 days; a check of the pattern
        // alone would accept it.
        row("schedule on impossible day", "PUT", "/admin/screens/CODE/schedules",
            R"([{"start":"2024-02-30 10:00:00","end":"2024-05-01 11:00:00","playlist":"p"}])", 400);
        // A playlist unknown to a schedule is a fault in the body and gives 400, whereas pairing
        // with an unknown playlist gives 404.
        row("schedule of unknown playlist", "PUT", "/admin/screens/CODE/schedules",
            R"([{"start":"2024-05-01 10:00:00","end":"2024-05-01 11:00:00","playlist":"nope"}])", 400);
        row("fault with unknown mode", "POST", "/admin/faults", R"({"path":"/x","mode":"explode"})", 400);
        row("fault with odd status", "POST", "/admin/faults", R"({"path":"/x","mode":"status:99"})", 400);
        row("fault with long delay", "POST", "/admin/faults", R"({"path":"/x","mode":"delay:999999999"})",
            400);
        row("fault on the admin API", "POST", "/admin/faults", R"({"path":"/admin/faults","mode":"down"})",
            400);
        row("fault with zero count", "POST", "/admin/faults", R"({"path":"/x","mode":"down","count":0})",
            400);
        row("fault on a relative path", "POST", "/admin/faults", R"({"path":"x","mode":"down"})", 400);
        row("clock offset as text", "POST", "/admin/clock", R"({"offset_seconds":"60"})", 400);
        row("unknown document", "PUT", "/admin/documents/secrets", "{}", 404);
        row("document not an object", "PUT", "/admin/documents/menu", "[]", 400);
        // A malformed code gives 400, and a well-formed one that was never handed out gives 404,
        // in the JSON and the CSV form alike.
        row("plays of an odd code", "GET", "/admin/plays?code=a.b", "", 400);
        row("plays of an unknown code", "GET", "/admin/plays?code=999999", "", 404);
        row("plays as CSV of an unknown code", "GET", "/admin/plays.csv?code=999999", "", 404);
        row("plays of an unknown screen", "GET", "/admin/screens/999999/plays", "", 404);
        // A known path with an unsupported method gives 405, unlike an unknown path, which gives
        // 404.
        row("plays changed", "POST", "/admin/plays", "{}", 405);
        row("wrong method", "DELETE", "/admin/playlists/p", "", 405);
        row("unknown admin path", "GET", "/admin/nothing", "", 404);
    }
    void badAdminInputIsRefused() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        // Playlist "p" has to exist first: the schedule rows refer to it, and would otherwise fail
        // for the wrong reason.
        f.putPlaylist(QStringLiteral("p"), ServiceFixture::playlistReply(QStringLiteral("p")));
        const Reply reply = f.admin(method, QString(path).replace(QLatin1String("CODE"), code), body);
        QCOMPARE(reply.status, status);
        // An answer that is not JSON is read as null and has no error text, so it fails here as
        // well.
        QVERIFY(reply.json()["error"].is_string());
        // Nothing was half-applied.
        QCOMPARE(f.admin("GET", QStringLiteral("/admin/playlists")).body, QByteArray("[\"p\"]"));
        // The screen is still as newCode() left it, with no schedules and unclaimed, and the
        // playlist and fault lists are unchanged too.
        QVERIFY(f.screen(code)["schedules"].empty());
        QVERIFY(!f.screen(code)["claimed"].get<bool>());
        QCOMPARE(f.admin("GET", QStringLiteral("/admin/faults")).body, QByteArray("[]"));
    }

    // Stores one of each kind of state, restarts, and reads each back. The order of the set-up
    // matters: the playlist must exist before pairing or scheduling names it, and the token is
    // needed for the log request.
    void stateSurvivesARestart() {
        ServiceFixture& f = *m_fixture;
        const QString code = f.newCode();
        const Json playlist = ServiceFixture::playlistReply(QStringLiteral("main"));
        f.putPlaylist(QStringLiteral("main"), playlist);
        f.pair(code, QStringLiteral("main"));
        const Json schedules =
            Json::parse(R"([{"start":"2024-05-01 10:00:00","end":"2024-05-01 11:00:00","playlist":"main"}])");
        f.putSchedules(code, schedules);
        Json menu = Json::object();
        menu["lang"] = "fr";
        QCOMPARE(f.admin("PUT", QStringLiteral("/admin/documents/menu"), menu).status, 200);
        const QByteArray token = QByteArray::fromStdString(
            f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), code}})
                .json()["token"]
                .get<std::string>());
        // In form encoding a plus sign is a space, so the stored text expected below is "before
        // restart".
        QCOMPARE(f.request("POST", QStringLiteral("/tv_log.php?code=") + code, "log=before+restart",
                           {{"X-TV-Token", token}})
                     .status,
                 200);

        QVERIFY(f.restart());
        // Uses the token from before the restart, so this checks that the token is still accepted
        // as well as the content. The schedule names the same playlist as the pairing, so the
        // expected answer does not depend on the time.
        QCOMPARE(f.get(QStringLiteral("/function_slider.php?code=") + code, {{"X-TV-Token", token}}).body,
                 dumpJson(playlist));
        const Json view = f.screen(code);
        QCOMPARE(dumpJson(view["schedules"]), dumpJson(schedules));
        QCOMPARE(QString::fromStdString(view["logs"][0]["log"].get<std::string>()),
                 QStringLiteral("before restart"));
        QCOMPARE(QString::fromStdString(
                     f.get(QStringLiteral("/menu.php?code=") + code).json()["lang"].get<std::string>()),
                 QStringLiteral("fr"));
        QCOMPARE(QString::fromStdString(
                     f.get(QStringLiteral("/rt_token.php?code=") + code, {{"X-TV-Token", token}})
                         .json()["tv"]
                         .get<std::string>()),
                 QStringLiteral("ok"));
        // A new code after the restart is not one handed out before.
        QVERIFY(f.newCode() != code);
    }

    // The data folder and the database are the owner's alone on every start, also when someone
    // opened them up in between.
    void dataFolderAndDatabaseArePrivate() {
#ifndef Q_OS_UNIX
        QSKIP("POSIX permissions");
#else
        ServiceFixture& f = *m_fixture;
        const QString db = f.service().databasePath();
        const QString folder = QFileInfo(db).path();
        // Masks off the file type bits that st_mode also holds: a folder with mode 040700 gives
        // 0700. If stat() fails, info stays zeroed and the result is 0, which matches none of the
        // expected values.
        const auto mode = [](const QString& path) {
            struct stat info {};
            [&] { QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0); }();
            return info.st_mode & 0777;
        };
        QCOMPARE(mode(folder), 0700u);
        QCOMPARE(mode(db), 0600u);
        // The service is stopped before the permissions are widened, so the values checked
        // afterwards can only come from the new start.
        f.stop();
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(db).constData(), 0644) == 0);
        QVERIFY(f.start());
        QCOMPARE(mode(folder), 0700u);
        QCOMPARE(mode(db), 0600u);
#endif
    }

    // Reads the offset in three ways: from the answer to the change, from a separate GET and from
    // the clock object inside the service. An answer that merely echoed the request would fail the
    // later checks.
    void clockCanBeShiftedAndReadBack() {
        Json offset = Json::object();
        offset["offset_seconds"] = 90;
        const Reply set = m_fixture->admin("POST", QStringLiteral("/admin/clock"), offset);
        QCOMPARE(set.status, 200);
        QCOMPARE(set.json()["offset_seconds"].get<int>(), 90);
        QCOMPARE(m_fixture->admin("GET", QStringLiteral("/admin/clock")).json()["offset_seconds"].get<int>(),
                 90);
        QCOMPARE(m_fixture->service().clock().offsetSeconds(), qint64(90));
    }

private:
    // Set only between init() and cleanup(); destroying it stops the service and removes its
    // temporary folder.
    std::unique_ptr<ServiceFixture> m_fixture;
};

QTEST_GUILESS_MAIN(TestAdminApi)
#include "tst_admin_api.moc"
