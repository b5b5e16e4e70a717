#pragma once

#include "http_request.h"
#include "http_response.h"
#include "store.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace qb::service {

class AdminRealtime;
class Faults;
class Router;
class ServiceClock;

// The operator's JSON API under "/admin/": playlists, pairing, schedules, everything a screen sent
// (the play counts also counted and as CSV), faults, the service clock and the documents. Every
// request needs "Authorization: Bearer KEY"; the key is compared in constant time.
class AdminApi {
public:
    AdminApi(Store& store, Faults& faults, ServiceClock& clock, QByteArray adminKey);

    void registerRoutes(Router& router);
    // The real-time and screenshot calls (AdminRealtime).
    void setRealtime(AdminRealtime* realtime) { m_realtime = realtime; }
    HttpResponse handle(const HttpRequest& request);
    bool isAuthorized(const HttpRequest& request) const;

    // A schedule list as PUT to "/admin/screens/CODE/schedules"; throws std::invalid_argument.
    QList<ScheduleEntry> parseSchedules(const QByteArray& body) const;

    static constexpr int kMaxSchedules = 500;
    static constexpr int kMaxSlides = 10000;
    static constexpr qint64 kMaxClockOffsetSecs = 10LL * 366 * 24 * 3600;

private:
    HttpResponse playlists(const QByteArray& method, const QStringList& parts, const HttpRequest& request);
    HttpResponse screens(const QByteArray& method, const QStringList& parts, const HttpRequest& request);
    HttpResponse faults(const QByteArray& method, const HttpRequest& request);
    HttpResponse clock(const QByteArray& method, const HttpRequest& request);
    HttpResponse documents(const QByteArray& method, const QStringList& parts, const HttpRequest& request);
    // "/admin/plays" (counts per screen, medium, day and destination) and "/admin/plays.csv"
    // (every play), both for one screen with "?code=CODE".
    HttpResponse plays(const QByteArray& method, const QString& area, const HttpRequest& request);

    Json screenView(const Screen& screen) const;
    Json schedulesJson(const QString& code) const;
    Json faultsJson() const;
    Json clockJson() const;

    Store& m_store;
    Faults& m_faults;
    ServiceClock& m_clock;
    QByteArray m_keyHash;
    AdminRealtime* m_realtime = nullptr;
};

} // namespace qb::service
