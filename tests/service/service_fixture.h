#pragma once

#include "json_body.h"
#include "service.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qbtest {

using qb::service::Json;

// One answer as a test reads it.
struct Reply {
    int status = 0; // 0 = no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    bool finished = false;

    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
    Json json() const;
};

// A service in a temporary data folder, listening on a free loopback port, and a client for it.
class ServiceFixture {
public:
    static constexpr const char* kAdminKey = "test-admin-key-0123456789";

    explicit ServiceFixture(qb::service::ServiceOptions options = {});
    ~ServiceFixture();

    // Starts (or, after stop(), starts again on the same folder). False when the service refused.
    bool start();
    void stop();
    bool restart();

    qb::service::Service& service() { return *m_service; }
    QString dataDir() const { return m_dir.path(); }
    QString url(const QString& pathAndQuery) const;

    // Starts a request; finish() waits for its answer (at most kWaitMs).
    QNetworkReply* send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                        const QList<QPair<QByteArray, QByteArray>>& headers = {}, int transferTimeoutMs = 0);
    Reply finish(QNetworkReply* reply);
    Reply request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {}, int transferTimeoutMs = 0);
    Reply get(const QString& pathAndQuery, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Reply postForm(const QString& path, const QList<QPair<QString, QString>>& fields,
                   const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Reply postJson(const QString& path, const Json& body);
    // A request from another loopback address (127.0.0.2 and the like: another client as the
    // service counts them), sent over a socket bound to it, with "Connection: close".
    Reply from(const QHostAddress& source, const QByteArray& method, const QString& pathAndQuery,
               const QByteArray& body = {}, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // A request to the admin API with the right key.
    Reply admin(const QByteArray& method, const QString& path, const QByteArray& body = {});
    Reply admin(const QByteArray& method, const QString& path, const Json& body);

    // Shortcuts for the common set-up through the admin API; each QVERIFY-fails on an error answer.
    QString newCode();
    void putPlaylist(const QString& name, const Json& reply);
    void pair(const QString& code, const QString& playlist);
    void putSchedules(const QString& code, const Json& schedules);
    Json screen(const QString& code);

    static Json playlistReply(const QString& tag, int slides = 2);

    static constexpr int kWaitMs = 30000; // a 2-MB report takes seconds in a debug build on a busy machine

private:
    QTemporaryDir m_dir;
    qb::service::ServiceOptions m_options;
    std::unique_ptr<qb::service::Service> m_service;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace qbtest
