/*
 * Runs slideshow screens against an in-memory server whose playlists depend on the time of day. A
 * test sets the dashboard's public fields and moves the virtual clock; each answer is worked out
 * from those fields when its request arrives, so a change shows from the next request on, and the
 * requests are logged with their device time for the test to check. ScheduleWorld wires the
 * screens to that server. Its start() opens a screen, the navigator's signal then fills in
 * `controller`, and session(), mode(), playing() and onScreen() read through that pointer, so
 * start() has to come first.
 */
#pragma once

// A dashboard behind a fake transport, and slideshow screens with their real playlist services on
// a virtual clock. The dashboard answers like the service: the playlist (plain, or for a minute,
// which is the scheduled one when a window covers that minute), the per-minute status reply and
// the plan of the next two hours cut into segments; a window covers every minute it overlaps, and
// where windows overlap the one that starts last wins.

#include "app_shell.h"
#include "core/app_text.h"
#include "log_capture.h"
#include "net/endpoints.h"
#include "playlist/saved_playlist.h"
#include "schedule/schedule_windows.h"
#include "slideshow/ad_limit_counting.h"
#include "slideshow/upkeep/schedule_events.h"
#include "slideshow/upkeep/screen_playlist_services.h"
#include "slideshow/slideshow_controller.h"
#include "slideshow_fakes.h"

#include <QPointer>
#include <QUrlQuery>

namespace qbtest {

// Clients hold only a reference back to the dashboard, so it has to outlive every client it made.
class Dashboard final : public qb::HttpTransport {
public:
    // The end is exclusive, and both ends may carry seconds. `list` is a key into `lists`.
    struct Window {
        QDateTime start;
        QDateTime end;
        QString list;
    };
    // One logged request. The predicates sort by path and query; a status request that is not a
    // plan counts as a minute status.
    struct Seen {
        QDateTime at; // device time
        QUrl url;
        bool plan() const { return url.path() == QLatin1String("/status.php") && url.query().contains(QLatin1String("windows=1")); }
        bool minuteStatus() const { return url.path() == QLatin1String("/status.php") && !plan(); }
        bool playlist() const { return url.path() == QLatin1String("/function_slider.php"); }
        bool stamped() const { return playlist() && url.query().contains(QLatin1String("date=")); }
    };

    explicit Dashboard(qb::Clock& clock) : m_clock(clock) {}

    // A name that is missing here is answered with the JSON text "null", not with an error,
    // because value() then gives a default Json.
    QHash<QString, Json> lists;        // name -> playlist reply
    QString normal = QStringLiteral("normal");
    QList<Window> windows;
    bool statusDown = false;           // the status server does not answer
    bool appDown = false;              // the application server does not answer
    // Any value other than 200 is sent with an empty body and takes precedence over planBody.
    int planStatus = 200;
    // With this set all minutes compare equal, so a generated plan shrinks to a single segment of
    // two hours.
    std::optional<QByteArray> statusBody; // every status reply (and plan segment body) is this
    std::optional<QByteArray> planBody;   // the plan reply is this
    std::optional<QByteArray> plainPlaylistBody;   // every playlist reply without a minute is this
    std::optional<QByteArray> stampedPlaylistBody; // every playlist reply for a minute is this
    QList<Seen> seen;
    QList<QByteArray> counted; // the bodies posted to the counter address "/count.php", in order

    static QString stamp(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

    // The window covering the minute that starts at m.
    std::optional<Window> windowAt(const QDateTime& m) const
    {
        std::optional<Window> found;
        for (const Window& w : windows) {
            // A window from 10:00:30 to 10:05:10 covers the minutes 10:00 to 10:05, while one that
            // ends at 10:05:00 stops with 10:04. The strict comparison of starts means that of two
            // windows with the same start the earlier one in the list stays.
            if (w.start < m.addSecs(60) && m < w.end && (!found || found->start < w.start))
                found = w;
        }
        return found;
    }
    QByteArray statusFor(const QDateTime& m) const
    {
        if (statusBody)
            return *statusBody;
        Json body = Json::object();
        if (const auto w = windowAt(m)) {
            body["start_datetime"] = stamp(w->start).toStdString();
            body["end_datetime"] = stamp(w->end).toStdString();
        } else {
            // This reply names no time, so neighbouring uncovered minutes give identical bytes and
            // planFrom() can join them into one segment.
            body["no_data"] = "0";
        }
        return QByteArray::fromStdString(body.dump());
    }
    QByteArray planFrom(const QDateTime& from) const
    {
        if (planBody)
            return *planBody;
        const QString f = QStringLiteral("yyyy-MM-dd HH:mm");
        Json segments = Json::array();
        QDateTime m = from;
        const QDateTime to = from.addSecs(7200);
        // Neighbouring minutes with the same status body become one segment. From 10:00 with a
        // window from 10:30 to 11:00, the segments are 10:00-10:30, 10:30-11:00 and 11:00-12:00.
        // The inner loop also stops at `to`, so a window that lasts longer is cut off at the
        // two-hour limit.
        while (m < to) {
            const QByteArray body = statusFor(m);
            QDateTime next = m.addSecs(60);
            while (next < to && statusFor(next) == body)
                next = next.addSecs(60);
            // The body goes in as a string, not as a nested object, so it is the same text the
            // minute status would return, even when statusBody is not JSON.
            segments.push_back(Json{{"from", m.toString(f).toStdString()}, {"to", next.toString(f).toStdString()},
                                    {"body", body.toStdString()}});
            m = next;
        }
        return QByteArray::fromStdString(
            Json{{"from", from.toString(f).toStdString()}, {"to", to.toString(f).toStdString()}, {"segments", segments}}.dump());
    }

    // Counts the logged requests that match a Seen predicate, from `from` inclusive to `to`
    // exclusive. A default QDateTime is invalid and leaves that side open.
    int count(bool (Seen::*what)() const, const QDateTime& from = {}, const QDateTime& to = {}) const
    {
        int n = 0;
        for (const Seen& s : seen)
            n += (s.*what)() && (!from.isValid() || s.at >= from) && (!to.isValid() || s.at < to);
        return n;
    }
    QList<QDateTime> times(bool (Seen::*what)() const) const
    {
        QList<QDateTime> at;
        for (const Seen& s : seen) {
            if ((s.*what)())
                at << s.at;
        }
        return at;
    }

    qb::HttpResponse answer(const qb::HttpRequest& request)
    {
        const QUrl& url = request.url;
        // HEAD requests are answered before the log, so they never show up in `seen` or in the
        // counts, and the down flags do not affect them.
        if (request.method == "HEAD")
            return {200, {}, {}};
        // Logged before the down flags are looked at, so a refused request still counts as an
        // attempt.
        seen << Seen{m_clock.now(), url};
        if (url.path() == QLatin1String("/count.php")) {
            counted << request.body;
            return {200, {}, {}};
        }
        // "/n1.jpg" yields the bytes "pic:n1", which the fake decoder turns into a picture named
        // n1. Pictures are served even while appDown is set.
        if (url.path().endsWith(QLatin1String(".jpg")))
            return {200, pictureBytes(url.fileName().chopped(4)), {}};
        const QUrlQuery query(url);
        std::optional<QDateTime> minute;
        if (query.hasQueryItem(QStringLiteral("date"))) {
            // hour=9 and min=7 give 09:07:00, the whole minute that windowAt() expects. A missing
            // hour or min reads as 0.
            minute = QDateTime(QDate::fromString(query.queryItemValue(QStringLiteral("date")), QStringLiteral("yyyyMMdd")),
                               QTime(query.queryItemValue(QStringLiteral("hour")).toInt(),
                                     query.queryItemValue(QStringLiteral("min")).toInt()));
        }
        if (url.path() == QLatin1String("/function_slider.php")) {
            if (appDown)
                throw qb::HttpError(qb::HttpError::Kind::Transport, QStringLiteral("connection refused"));
            if (const auto& body = minute ? stampedPlaylistBody : plainPlaylistBody)
                return {200, *body, {}};
            QString name = normal;
            // Only a request that names a minute can get a scheduled list; a plain one gets
            // `normal` even while a window is running.
            if (minute) {
                if (const auto w = windowAt(*minute))
                    name = w->list;
            }
            return {200, QByteArray::fromStdString(lists.value(name).dump()), {}};
        }
        if (url.path() == QLatin1String("/status.php")) {
            if (statusDown)
                throw qb::HttpError(qb::HttpError::Kind::Transport, QStringLiteral("connection refused"));
            if (query.queryItemValue(QStringLiteral("windows")) == QLatin1String("1")) {
                if (planStatus != 200)
                    return {planStatus, {}, {}};
                // The plan starts at the minute in the query, not at the dashboard's own clock.
                return {200, planFrom(*minute), {}};
            }
            return {200, statusFor(*minute), {}};
        }
        return {404, {}, {}};
    }

    std::shared_ptr<qb::HttpTransportClient> createClient() override { return std::make_shared<Client>(*this); }

private:
    class Client final : public qb::HttpTransportClient {
    public:
        explicit Client(Dashboard& dashboard) : m_dashboard(dashboard) {}
        // Static and given the dashboard itself, the coroutine keeps nothing of this client, so
        // the client may go away before the task is finished with.
        QCoro::Task<qb::HttpResponse> send(qb::HttpRequest request) override { return reply(&m_dashboard, std::move(request)); }
        void close() override {}

    private:
        static QCoro::Task<qb::HttpResponse> reply(Dashboard* dashboard, qb::HttpRequest request)
        {
            // An exception from answer() is stored in the task and reaches whoever awaits it, as a
            // failed connection would.
            co_return dashboard->answer(request);
        }
        Dashboard& m_dashboard;
    };

    qb::Clock& m_clock;
};

// One recorder serves all screens of a world, so its list runs on across screen changes.
class RecordingEvents final : public qb::ScheduleEventRecorder {
public:
    QCoro::Task<> recordInOrder(std::vector<qb::ScheduleEvent> recorded) override
    {
        for (qb::ScheduleEvent& event : recorded)
            events << std::move(event);
        co_return;
    }
    QStringList names() const
    {
        QStringList out;
        for (const qb::ScheduleEvent& e : events)
            out << e.name;
        return out;
    }
    QList<qb::ScheduleEvent> events;
};

inline Json playlistReply(const QStringList& names, Json header = Json::object())
{
    // Element 0 is the header and the slides follow. Json::array makes the one-element array
    // explicit; start() relies on this layout.
    Json reply = Json::array({std::move(header)});
    for (const QString& name : names)
        reply.push_back(imageSlide(name));
    return reply;
}

// The slideshow's services over the dashboard, with the application shell that opens slideshow
// screens and the real playlist services of each screen.
struct ScheduleWorld : SlideshowWorld<Dashboard> {
    explicit ScheduleWorld(const QDateTime& start)
        : SlideshowWorld<Dashboard>(start)
    {
        prefs.setString(QStringLiteral("pairing_code"), code);
        services.makePlaylistServices = [this](qb::PlaylistControl& screen) -> std::unique_ptr<qb::PlaylistServices> {
            auto made = std::make_unique<qb::ScreenPlaylistServices>(parts, screen);
            // Noted before ownership passes to the caller. As a QPointer it turns null once the
            // services are destroyed, and it follows the most recently made ones.
            current = made.get();
            return made;
        };
        // The screens count plays against advertisement limits only; their schedule events are
        // recorded here.
        services.makePlayCounting = [this](qb::AdLimits& ads, qb::PlaylistControl&) -> std::unique_ptr<qb::PlayCounting> {
            return std::make_unique<qb::AdLimitCounting>(ads, &events);
        };
        appShell.setSlideshowServices(&services);
        QObject::connect(&navigator, &qb::Navigator::stackChange, &navigator,
                         [this](qb::Navigator::Op, int, const QString&, const QVariantMap& props) {
                             // A stack change whose props carry no controller leaves the pointer
                             // alone, so it stays on the last screen opened.
                             if (auto* c = props.value(QStringLiteral("controller")).value<qb::SlideshowController*>())
                                 controller = c;
                         });
        dashboard.lists.insert(QStringLiteral("normal"), playlistReply({QStringLiteral("n1"), QStringLiteral("n2")}));
        // This list and "other" are served only once a window, or `normal`, names them.
        dashboard.lists.insert(QStringLiteral("sched"), playlistReply({QStringLiteral("s1"), QStringLiteral("s2")}));
        dashboard.lists.insert(QStringLiteral("other"), playlistReply({QStringLiteral("o1")}));
    }

    // A slideshow screen opened from a pairing screen with the normal playlist, as at start-up.
    void start(const QString& list = QStringLiteral("normal"))
    {
        const int pairing = navigator.resetTo(QStringLiteral("PairingScreen"));
        // The name has to be in `lists`, since a missing one gives JSON null, which has no header
        // to read.
        const Json reply = dashboard.lists.value(list);
        qb::Playlist playlist;
        playlist.header = reply[0];
        playlist.slides.assign(reply.begin() + 1, reply.end());
        // The playlist is handed over directly, without a request. Opening with "other" shows o1,
        // yet later plain requests are still answered with the list that `normal` names.
        appShell.openSlideshow(pairing, qb::SlideshowRoute::fromPlaylist(code, playlist));
        qb::VirtualClock::drainEvents();
    }

    qb::SlideshowSession& session() { return controller->session(); }
    qb::ScheduleState mode() { return session().scheduleState(); }
    // The names of the slides the current screen plays.
    QStringList playing()
    {
        QStringList names;
        // A slide address ending in "/n1.jpg" gives "n1"; chopping four characters presumes a
        // three-letter extension.
        for (const Json& slide : session().slides())
            names << QUrl(qb::PlaylistRecords::url(slide)).fileName().chopped(4);
        return names;
    }
    QString onScreen() { return pictureName(controller->slideImage()); }
    // Stays on the clock's current day, so it cannot cross midnight: at 23:59, a target of 00:10
    // would lie in the past.
    void advanceTo(const QTime& t) { clock.advanceTo(QDateTime(clock.now().date(), t)); }
    QDateTime at(const QTime& t) const { return QDateTime(clock.now().date(), t); }

    Dashboard& dashboard = transport;
    QString code = QStringLiteral("482913");
    // The lambdas below read this at each call, so a test may flip it at any moment.
    bool live = false;
    LogCapture log;
    qb::AppText texts{prefs, QStringLiteral("example.test")};
    qb::AppShell appShell{navigator, texts};
    qb::Endpoints endpoints{settings};
    qb::SavedPlaylist saved{prefs};
    qb::ScheduleWindows windows{clock, serverClock, http, endpoints, [this] { return live; }};
    RecordingEvents events;
    // Members are built in the order they are declared, so this has to come after the saved
    // playlist, windows and shell it is given.
    qb::PlaylistServiceParts parts{clock, serverClock, http, endpoints, prefs, saved, windows, appShell, process,
                                   {}, [this] { return live; }};
    QPointer<qb::ScreenPlaylistServices> current;
    QPointer<qb::SlideshowController> controller;
};

} // namespace qbtest
