/*
 * Plays a real slideshow session from a service at a given address and lets a test step through it
 * quickly. Player::open() fetches and parses the playlist, attaches the histories and starts the
 * session; run() then alternates between waiting in real time for outstanding work and moving the
 * virtual clock a little. The waiting relies on two wrappers, around the transport and the
 * decoder, that raise a counter when work starts and lower it when it ends or fails. `session` and
 * the histories are null until open() has succeeded.
 */
#pragma once

// A player's slideshow against the real reference service over loopback: the production transport
// and decoder, counted so that the virtual clock moves only while no request and no decode is
// under way, and minutes of slideshow pass in moments without racing the network.

#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "monitoring/screen_power.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/media_http_client.h"
#include "net/qt_http_transport.h"
#include "net/server_clock.h"
#include "pictures/slide_image_loader.h"
#include "pictures/threaded_image_decoder.h"
#include "playlist/playlist_records.h"
#include "shell/memory_and_input.h"
#include "shell/navigator.h"
#include "slideshow/bad_media_record.h"
#include "slideshow/slideshow_services.h"
#include "slideshow/slideshow_session.h"
#include "slideshow_fakes.h"
#include "task_probe.h"

#include <QtTest>

namespace qbtest {

using namespace qb;
using namespace std::chrono_literals;

inline void writePicture(const QString& path, const QColor& colour)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    // On failure QVERIFY marks the test as failed but returns only from this helper, so the caller
    // carries on.
    QVERIFY(image.save(path, "JPG"));
}

inline Json pictureSlide(const QString& url, int seconds)
{
    Json slide = Json::object();
    slide["url"] = url.toStdString();
    slide["type"] = "image/jpeg";
    // The time travels as text: 3 becomes "3".
    slide["data_timing"] = std::to_string(seconds);
    slide["transition"] = "crossfade";
    return slide;
}


// The production transport, counting the requests under way and recording what was asked when.
class TrackingTransport final : public qb::HttpTransport {
public:
    // Held by shared_ptr in the transport, its clients and each running request, so a request that
    // ends late still has a counter to lower.
    struct Shared {
        int pending = 0;
        QList<QPair<qint64, QString>> requests; // virtual ms, path
        QList<QPair<QString, QByteArray>> posted; // path, body of each POST
    };

    explicit TrackingTransport(Clock& clock) : m_clock(clock) {}

    std::shared_ptr<HttpTransportClient> createClient() override
    {
        // Each client wraps a fresh production client, but all of them report to the same Shared,
        // so pending() covers the whole transport.
        return std::make_shared<Client>(m_real.createClient(), m_shared, m_clock);
    }
    int pending() const { return m_shared->pending; }
    // The bodies posted to a path, in order.
    QList<QByteArray> postedTo(const QString& path) const
    {
        QList<QByteArray> bodies;
        for (const auto& [p, body] : m_shared->posted) {
            if (p == path)
                bodies << body;
        }
        return bodies;
    }
    // Whole virtual seconds, rounded down, so a request at 1999 ms is listed as 1. Requests of
    // every method are included.
    QList<qint64> secondsOf(const QString& path) const
    {
        QList<qint64> at;
        for (const auto& [ms, p] : m_shared->requests) {
            if (p == path)
                at << ms / 1000;
        }
        return at;
    }

private:
    class Client final : public HttpTransportClient {
    public:
        Client(std::shared_ptr<HttpTransportClient> real, std::shared_ptr<Shared> shared, Clock& clock)
            : m_real(std::move(real)), m_shared(std::move(shared)), m_clock(clock)
        {
        }
        QCoro::Task<HttpResponse> send(HttpRequest request) override
        {
            // Noted before sending, so requests that fail are listed too. Path and body have to be
            // copied here because the request is moved away below.
            m_shared->requests << qMakePair(m_clock.monotonicMs(), request.url.path());
            if (request.method == "POST")
                m_shared->posted << qMakePair(request.url.path(), request.body);
            // The coroutine takes its arguments by value and so keeps the real client and the
            // counter alive even if this wrapper is dropped during the request.
            return tracked(m_real, std::move(request), m_shared);
        }
        void close() override { m_real->close(); }

    private:
        static QCoro::Task<HttpResponse> tracked(std::shared_ptr<HttpTransportClient> real, HttpRequest request,
                                                 std::shared_ptr<Shared> shared)
        {
            // A QCoro task starts running at the call, so the counter is up before send() returns
            // and settle() cannot see a false zero in between.
            ++shared->pending;
            try {
                HttpResponse response = co_await real->send(std::move(request));
                --shared->pending;
                co_return response;
            } catch (...) {
                // The failure path has to lower the counter as well; otherwise one failed request
                // would make every later settle() time out.
                --shared->pending;
                throw;
            }
        }
        std::shared_ptr<HttpTransportClient> m_real;
        std::shared_ptr<Shared> m_shared;
        Clock& m_clock;
    };

    QtHttpTransport m_real;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    Clock& m_clock;
};

// The production decoder, counting the decodes under way.
class TrackingDecoder final : public ImageDecoder {
public:
    QCoro::Task<QImage> decode(ImageInput input, int width) override
    {
        // The real decode begins first and is counted within the same call, before the event loop
        // can run settle()'s check again.
        return tracked(m_real.decode(std::move(input), width), m_pending);
    }
    int pending() const { return *m_pending; }

private:
    static QCoro::Task<QImage> tracked(QCoro::Task<QImage> task, std::shared_ptr<int> pending)
    {
        ++*pending;
        try {
            QImage image = co_await task;
            --*pending;
            co_return image;
        } catch (...) {
            --*pending;
            throw;
        }
    }
    ThreadedImageDecoder m_real;
    std::shared_ptr<int> m_pending = std::make_shared<int>(0);
};

// Takes the address by value so that it lives in the coroutine while the request runs; `http` is a
// reference and has to outlive the task.
inline QCoro::Task<HttpResponse> get(HttpAccess& http, QUrl url)
{
    co_return co_await http.httpGet(url);
}

// A player's slideshow pointed at a running service.
struct Player {
    // Application and status requests both go to the one service under test.
    explicit Player(const QString& baseUrl)
    {
        settings.appServerBase = baseUrl;
        settings.statusServerBase = baseUrl;
        settings.serviceDomain = QStringLiteral("127.0.0.1");
    }

    VirtualClock clock;
    MemoryPrefs prefs;
    DeploymentSettings settings;
    FakeConnectivity connectivity;
    TrackingTransport transport{clock};
    HttpAccess http{clock, transport, settings, connectivity};
    Endpoints endpoints{settings};
    ServerClock serverClock{clock, prefs, http, settings};
    MemoryAndInput shell{clock};
    PlatformInfo platform{PlatformProbe::pretend(QStringLiteral("linux"))};
    ScreenPower power{platform};
    Navigator navigator;
    BadMediaRecord badMedia{clock};
    TrackingDecoder decoder;
    MediaHttpClient mediaHttp{clock, transport, http};
    SlideImageLoader images{mediaHttp, decoder, shell, [] { return std::optional<QSizeF>(QSizeF(1280, 720)); }};
    RecordingRestarter restarter;
    SlideshowProcessState process;
    SlideshowServices services{clock, serverClock, http, connectivity, shell, power, navigator,
                               badMedia, images, restarter, process};
    // Declared last, so the histories are destroyed first, then the session, and only then the
    // services it uses.
    std::unique_ptr<SlideshowSession> session;
    std::unique_ptr<SlideHistory> history;
    std::unique_ptr<StageHistory> stageHistory;

    // Waits (in real time) until no request and no decode is under way.
    bool settle()
    {
        // Waiting runs the event loop, which lets replies and decoded pictures arrive. Gives false
        // if work is still under way after 15 real seconds.
        return QTest::qWaitFor([this] { return transport.pending() == 0 && decoder.pending() == 0; }, 15000);
    }
    // Lets `total` of slideshow time pass in small steps, each after the network and decoder settled.
    bool run(Duration total, Duration step = 100ms)
    {
        // The last step is shortened to land exactly on the total: 250 ms in steps of 100 ms
        // advances by 100, 100 and 50. The step has to be above zero or the loop never ends.
        for (Duration passed = Duration::zero(); passed < total; passed += step) {
            if (!settle())
                return false;
            clock.advance(std::min(step, total - passed));
        }
        // Finishes the work that the last step set off, so the caller sees its result.
        return settle();
    }

    // The playlist of the code, as the player fetches it, opened in a slideshow screen.
    bool open(const QString& code)
    {
        TaskProbe<HttpResponse> reply(get(http, endpoints.functionSlider(code)));
        // Waits in real time while the virtual clock stands still. A timeout, a failed request or,
        // below, an unreadable playlist gives false and leaves any earlier session in place.
        if (!QTest::qWaitFor([&] { return reply.isDone(); }, 15000) || reply.hasFailed())
            return false;
        const std::optional<Playlist> playlist = PlaylistRecords::parsePlaylist(reply.value().body);
        if (!playlist)
            return false;
        const int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
        session = std::make_unique<SlideshowSession>(services, SlideshowRoute::fromPlaylist(code, *playlist), routeId);
        // Both histories listen before start(), otherwise the signals of the first slide could be
        // missed.
        history = std::make_unique<SlideHistory>(session->sequencer());
        stageHistory = std::make_unique<StageHistory>(session->stage());
        session->start();
        return true;
    }
};

} // namespace qbtest
