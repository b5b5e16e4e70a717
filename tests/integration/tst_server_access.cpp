// The player's server access against the real reference service over loopback, on the real clock.

#include "core/app_log.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/system_clock.h"
#include "fake_connectivity.h"
#include "net/endpoints.h"
#include "net/file_secret_store.h"
#include "net/http_access.h"
#include "net/log_upload.h"
#include "net/qt_http_transport.h"
#include "net/server_clock.h"
#include "net/tv_auth.h"
#include "service_fixture.h"
#include "task_probe.h"

#include <QtTest>

#include <sys/stat.h>

using namespace std::chrono_literals;
using qbtest::ServiceFixture;

namespace {

// The production transport, counting the clients it makes.
class CountingTransport final : public qb::HttpTransport {
public:
    // Counts before handing on to the real transport, so the number shows how often HttpAccess
    // asked for a new client.
    std::shared_ptr<qb::HttpTransportClient> createClient() override
    {
        ++created;
        return m_real.createClient();
    }
    int created = 0;

private:
    qb::QtHttpTransport m_real;
};

// The address is taken by value because the coroutine may still need it after the caller's
// temporary is gone. The HttpAccess is a reference and has to outlive the task.
QCoro::Task<qb::HttpResponse> get(qb::HttpAccess& http, QUrl url, qb::Duration limit)
{
    co_return co_await http.httpGet(url, limit);
}

// Turns the expected failure into a text that can be compared. A reply gives "answered", a timeout
// gives "timeout", and another HttpError gives its own message, so a wrong kind of failure shows
// up in the test output.
QCoro::Task<QString> getExpectingError(qb::HttpAccess& http, QUrl url, qb::Duration limit)
{
    try {
        co_await http.httpGet(url, limit);
        co_return QStringLiteral("answered");
    } catch (const qb::HttpError& e) {
        co_return e.kind() == qb::HttpError::Kind::Timeout ? QStringLiteral("timeout") : e.message();
    }
}

template<typename T>
T await(qbtest::TaskProbe<T>& probe, int limitMs = 10000)
{
    // Keeps the event loop running while it waits, as the real network needs it. There is no value
    // to return after the limit, so qFatal ends the whole program rather than one test. The
    // default of 10 seconds lies above the 5 seconds the requests here are given.
    if (!QTest::qWaitFor([&] { return probe.isDone(); }, limitMs))
        qFatal("no answer within %d ms", limitMs);
    return probe.value();
}

} // namespace

// A player's server access pointed at a running service.
struct Player {
    explicit Player(const QString& baseUrl, const QString& secretsDir)
        : secrets(secretsDir)
    {
        // The endpoints and the HTTP access have already been constructed from settings when this
        // body runs. The addresses set here reach them only as long as they consult that object
        // later and do not copy it in their constructors.
        settings.appServerBase = baseUrl;
        settings.statusServerBase = baseUrl;
        settings.serviceDomain = QStringLiteral("127.0.0.1");
    }
    // The order of the members matters: endpoints, http and auth are built from members declared
    // above them, and destruction runs the other way round.
    qb::SystemClock clock;
    qb::MemoryPrefs prefs;
    qbtest::FakeConnectivity connectivity;
    CountingTransport transport;
    qb::DeploymentSettings settings;
    qb::Endpoints endpoints{settings};
    qb::HttpAccess http{clock, transport, settings, connectivity};
    qb::FileSecretStore secrets;
    qb::TvAuth auth{http, secrets, prefs, endpoints};

    QString newCode()
    {
        // The hardware id contains the current time in milliseconds, so the service sees a new
        // device and hands out a code of its own.
        qbtest::TaskProbe<qb::HttpResponse> reply(
            get(http, endpoints.pairId(QStringLiteral("test-hw-%1").arg(QDateTime::currentMSecsSinceEpoch())), 5s));
        return QString::fromUtf8(await(reply).body).trimmed();
    }
};

class TstServerAccess : public QObject {
    Q_OBJECT

    QTemporaryDir m_secrets;

private Q_SLOTS:
    void clockSyncFollowsTheServiceDateHeader_data()
    {
        QTest::addColumn<int>("serviceAheadSeconds");
        QTest::addColumn<bool>("corrected");
        QTest::newRow("ten minutes ahead") << 600 << true;
        QTest::newRow("one hour behind") << -3600 << true;
        // A service in step must give a stored offset of exactly 0, even though a measured one
        // would hardly be exact to the millisecond.
        QTest::newRow("in step") << 0 << false;
    }
    void clockSyncFollowsTheServiceDateHeader()
    {
        QFETCH(int, serviceAheadSeconds);
        QFETCH(bool, corrected);
        qb::service::ServiceOptions options;
        options.clockOffsetSeconds = serviceAheadSeconds;
        ServiceFixture service(options);
        QVERIFY(service.start());
        Player player(service.url(QString()), m_secrets.filePath("clock"));
        qb::ServerClock serverClock(player.clock, player.prefs, player.http, player.settings);

        qbtest::VoidTaskProbe sync(serverClock.syncClock());
        QVERIFY(QTest::qWaitFor([&] { return sync.isDone(); }, 10000));
        // A missing preference becomes -1, which fails both branches, so "nothing was stored"
        // cannot pass for an offset of 0.
        const qint64 stored = player.prefs.getInt("clock_offset_ms").value_or(-1);
        if (corrected) {
            // For a service 600 seconds ahead, the stored value must lie within 3 seconds of
            // 600000. The slack is needed because an HTTP Date header carries whole seconds and
            // the request itself takes time.
            QVERIFY2(qAbs(stored - serviceAheadSeconds * 1000LL) < 3000, qPrintable(QString::number(stored)));
            QVERIFY(qAbs(QDateTime::currentDateTime().secsTo(serverClock.appNow()) - serviceAheadSeconds) < 3);
        } else {
            QCOMPARE(stored, 0);
            QVERIFY(qAbs(QDateTime::currentDateTime().msecsTo(serverClock.appNow())) < 1000);
        }
    }

    void tokenIsFetchedStoredPrivatelyAndSentOnlyToTheService()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        const QString secretsDir = m_secrets.filePath("token");
        Player player(service.url(QString()), secretsDir);
        const QString code = player.newCode();
        QVERIFY2(QRegularExpression("^\\d{4,16}$").match(code).hasMatch(), qPrintable(code));

        qbtest::VoidTaskProbe ensure(player.auth.ensure(code));
        QVERIFY(QTest::qWaitFor([&] { return ensure.isDone(); }, 10000));
        QVERIFY(player.http.tvToken().has_value());

        // Kept in a file only the owner can read, never in the preferences.
        const QString file = QDir(secretsDir).filePath(qb::TvAuth::storageKey(code));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask keeps the permission bits and drops the file type. 0600 means read and write
        // for the owner and nothing for group or others.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QVERIFY(!player.prefs.contains(qb::TvAuth::storageKey(code)));

        // A service request carries the token and the service accepts it ...
        qbtest::TaskProbe<qb::HttpResponse> poll(get(player.http, player.endpoints.functionSlider(code), 5s));
        QCOMPARE(await(poll).status, 200);
        // ... a request to another host (same server, other name) carries none, and the service,
        // which knows the screen holds a token, refuses it.
        QUrl other = player.endpoints.functionSlider(code);
        // Both names lead to the same server over loopback, but this one differs from the service
        // domain in the settings, and the token depends on that name.
        other.setHost(QStringLiteral("localhost"));
        qbtest::TaskProbe<qb::HttpResponse> foreign(get(player.http, other, 5s));
        QCOMPARE(await(foreign).status, 401);

        const auto view = service.admin("GET", "/admin/screens/" + code).json();
        const auto& requests = view["requests"];
        QStringList states;
        for (const auto& r : requests) {
            // An entry may hold its fields directly or inside a "data" object, so both forms are
            // read.
            const auto& entry = r.contains("data") ? r["data"] : r;
            // Compares the start of the target because the query follows it, and leaves out the
            // pairing and token requests made earlier.
            if (QString::fromStdString(entry.value("target", std::string())).startsWith("/function_slider.php"))
                states << QString::fromStdString(entry.value("token", std::string()));
        }
        // Also checks the order: first the request to the service, then the one to the other host.
        QCOMPARE(states, (QStringList{"valid", "absent"}));
        QCOMPARE(view["token"]["valid"].get<int>() >= 1, true);
    }

    void logUploadArrivesAtTheService()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        Player player(service.url(QString()), m_secrets.filePath("log"));
        const QString code = player.newCode();
        qb::AppLog log(player.clock);
        log.add(QStringLiteral("🖼️ first line of the test log"));
        log.add(QStringLiteral("second line"));
        const qb::PlatformInfo platform;
        qb::LogUpload upload(log, player.http, player.endpoints, platform, player.clock);
        qbtest::TaskProbe<bool> sent(upload.upload(code));
        QVERIFY(await(sent));

        // Searches the whole log record as one JSON text. The emoji can be matched because dump()
        // leaves non-ASCII characters unescaped by default.
        const QString logs = QString::fromStdString(service.admin("GET", "/admin/screens/" + code).json()["logs"].dump());
        QVERIFY2(logs.contains(QStringLiteral("Quillbeam %1 · %2 · code %3").arg(qb::LogUpload::versionText(),
                                                                                  platform.platformName(), code)),
                 qPrintable(logs.left(400)));
        QVERIFY(logs.contains(QStringLiteral("🖼️ first line of the test log")));
        QVERIFY(logs.contains(QStringLiteral("second line")));
    }

    void hangingServerTimesOutAndTheNextRequestUsesAFreshClient()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        Player player(service.url(QString()), m_secrets.filePath("hang"));
        const QString code = player.newCode();
        // Pairing has already used the first client, so this is the starting point for the count
        // at the end.
        QCOMPARE(player.transport.created, 1);
        // With a count of 1 the fault applies to one request, so the next one to the same path is
        // answered normally.
        QCOMPARE(service.admin("POST", "/admin/faults",
                               qbtest::Json{{"path", "/function_slider.php"}, {"mode", "hang"}, {"count", 1}})
                     .status,
                 200);

        QElapsedTimer waited;
        waited.start();
        qbtest::TaskProbe<QString> hung(getExpectingError(player.http, player.endpoints.functionSlider(code), 1500ms));
        QCOMPARE(await(hung), QStringLiteral("timeout"));
        // Shows that the request really waited for its limit of 1500 ms and did not fail at once.
        // The 100 ms below it allow for coarse timers.
        QVERIFY(waited.elapsed() >= 1400);

        qbtest::TaskProbe<qb::HttpResponse> next(get(player.http, player.endpoints.functionSlider(code), 5s));
        QCOMPARE(await(next).status, 200);
        // Reusing the client that timed out would leave the count at 1, and a new client for the
        // pairing's successor as well as the retry would make it 3.
        QCOMPARE(player.transport.created, 2);
    }
};

// A core application is enough here, since the test needs an event loop and the network but no
// windows.
QTEST_GUILESS_MAIN(TstServerAccess)
#include "tst_server_access.moc"
