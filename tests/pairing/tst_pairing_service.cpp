#include "core/app_text.h"
#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/system_clock.h"
#include "fake_connectivity.h"
#include "fake_diagnosis_probes.h"
#include "log_capture.h"
#include "pairing_fakes.h"
#include "monitoring/screen_power.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/qt_http_transport.h"
#include "net/tv_auth.h"
#include "pairing/pairing_flow.h"
#include "playlist/saved_playlist.h"
#include "realtime/socket_handler.h"
#include "service_fixture.h"
#include "shell/navigator.h"
#include "store.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {
// Polls come every 5 s; a step may need two of them.
constexpr int kStepMs = 12000;
} // namespace

// One device run against the reference service over loopback, on the real clock: its own
// process-wide services, a navigator with the pairing route, and the pairing controller.
struct Device {
    SystemClock clock;
    Prefs& prefs;
    DeploymentSettings settings;
    QtHttpTransport transport;
    FakeConnectivity connectivity;
    HttpAccess http{clock, transport, settings, connectivity};
    Endpoints endpoints{settings};
    SecretStore& secrets; // the device's protected storage: its token survives a restart
    TvAuth tvAuth{http, secrets, prefs, endpoints};
    AppText texts{prefs, QStringLiteral("example.test")};
    SavedPlaylist saved{prefs};
    PlatformInfo platform;
    ScreenPower power{platform};
    SocketHandler socket{tvAuth};
    Navigator navigator;
    FakeDiagnosisProbes probes{clock};
    qbtest::RecordingSlideshowOpener slideshows{navigator};
    PairingServices services{clock, prefs, http, endpoints, settings, texts, saved, power, socket, navigator, probes, slideshows};
    std::unique_ptr<PairingFlow> flow;
    QList<SlideshowRoute>& opened = slideshows.opened;

    Device(Prefs& devicePrefs, SecretStore& deviceSecrets, const QString& server)
        : prefs(devicePrefs)
        , secrets(deviceSecrets)
    {
        settings.appServerBase = server;
        settings.serviceDomain = QStringLiteral("127.0.0.1");
        const int routeId = navigator.resetTo(QStringLiteral("PairingScreen"));
        flow = std::make_unique<PairingFlow>(services, routeId);
        flow->start();
    }
};

class TstPairingService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pairsClaimsOpensAndWaitsAfterUnpairing()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        const QString base = service.url(QString());
        MemoryPrefs prefs; // survives the device restart below
        MemorySecretStore secrets; // so does the device token
        LogCapture log;

        QString code;
        {
            Device device(prefs, secrets, base);
            // A fresh device gets its code from the service.
            QTRY_VERIFY_WITH_TIMEOUT(!device.flow->pairingCode().isEmpty(), kStepMs);
            code = device.flow->pairingCode();
            QVERIFY(PairingFlow::isValidPairingCode(code));
            QCOMPARE(prefs.getString(QStringLiteral("pairing_code")), code);
            QCOMPARE(service.screen(code).value("claimed", true), false);
            QVERIFY(device.flow->showCodeView());

            // Claimed without a playlist: "Paired".
            service.pair(code, QString());
            QTRY_VERIFY_WITH_TIMEOUT(device.flow->paired(), kStepMs);
            QVERIFY(device.flow->statusText().isEmpty());
            QVERIFY(device.opened.isEmpty());

            // A playlist assigned: the slideshow opens with it.
            service.putPlaylist(QStringLiteral("lobby"), ServiceFixture::playlistReply(QStringLiteral("lobby"), 3));
            service.pair(code, QStringLiteral("lobby"));
            QTRY_COMPARE_WITH_TIMEOUT(device.navigator.currentPage(), QStringLiteral("SlideShowScreen"), kStepMs);
            QCOMPARE(device.opened.size(), 1);
            QCOMPARE(device.opened.first().playlist.slides.size(), size_t(3));
            QCOMPARE(device.opened.first().orientationDegrees, 0);
            QCOMPARE(device.opened.first().pairingCode, code);
            QVERIFY(device.saved.read().has_value());
        }

        // Unpaired on the dashboard; the device restarts with its saved code.
        const Reply unpaired = service.admin("POST", QStringLiteral("/admin/screens/%1/unpair").arg(code));
        QCOMPARE(unpaired.status, 200);
        const int screens = service.service().store().screenCount();
        Device restarted(prefs, secrets, base);
        QVERIFY(!restarted.flow->showCodeView());
        QTRY_VERIFY_WITH_TIMEOUT(restarted.flow->showCodeView(), kStepMs);
        QCOMPARE(restarted.flow->pairingCode(), code);
        QVERIFY(!restarted.flow->paired());
        QVERIFY(restarted.flow->statusText().isEmpty());
        QVERIFY(restarted.opened.isEmpty());
        // It keeps waiting with its code and never asks for a new one.
        QCOMPARE(service.service().store().screenCount(), screens);
        QCOMPARE(prefs.getString(QStringLiteral("pairing_code")), code);
    }
};

QTEST_GUILESS_MAIN(TstPairingService)
#include "tst_pairing_service.moc"
