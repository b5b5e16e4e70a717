#pragma once

#include "core/app_text.h"
#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_diagnosis_probes.h"
#include "fake_http_transport.h"
#include "monitoring/screen_power.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/tv_auth.h"
#include "pairing/pairing_flow.h"
#include "playlist/saved_playlist.h"
#include "realtime/socket_handler.h"
#include "shell/navigator.h"

namespace qbtest {

// Opens slideshows as the application does, minus the slideshow itself: records each route and
// replaces the pairing route with an empty "SlideShowScreen".
class RecordingSlideshowOpener final : public qb::SlideshowOpener {
public:
    explicit RecordingSlideshowOpener(qb::Navigator& navigator) : m_navigator(navigator) {}
    int openSlideshow(int fromRouteId, qb::SlideshowRoute route) override
    {
        opened << route;
        return m_navigator.replace(fromRouteId, QStringLiteral("SlideShowScreen"));
    }
    QList<qb::SlideshowRoute> opened;

private:
    qb::Navigator& m_navigator;
};

// Every service the pairing screen talks to, on fakes and a virtual clock, pointed at a scripted
// application server on "app.example.test".
struct PairingFakes {
    PairingFakes()
    {
        settings.appServerBase = QStringLiteral("https://app.example.test");
        settings.serviceDomain = QStringLiteral("example.test");
    }

    qb::VirtualClock clock;
    qb::MemoryPrefs prefs;
    qb::DeploymentSettings settings;
    FakeHttpTransport transport{clock};
    FakeConnectivity connectivity;
    qb::HttpAccess http{clock, transport, settings, connectivity};
    qb::Endpoints endpoints{settings};
    qb::MemorySecretStore secrets;
    qb::TvAuth tvAuth{http, secrets, prefs, endpoints};
    qb::AppText texts{prefs, QStringLiteral("example.test")};
    qb::SavedPlaylist saved{prefs};
    qb::PlatformInfo platform{qb::PlatformProbe::pretend(QStringLiteral("linux"))};
    qb::ScreenPower power{platform};
    qb::SocketHandler socket{tvAuth};
    qb::Navigator navigator;
    FakeDiagnosisProbes probes{clock};
    RecordingSlideshowOpener slideshows{navigator};
    qb::PairingServices services{clock,  prefs,  http,      endpoints, settings,  texts,
                                 saved,  power,  socket,    navigator, probes,    slideshows};
};

} // namespace qbtest
