#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace qb {

class AppLog;
class Clock;
class Endpoints;
class HttpAccess;
class PlatformInfo;

// Sends the whole application log to the server on request ("sendlog"), with a header line that
// names the device, its version and its clock. One upload at a time; nothing is retried.
class LogUpload : public QObject {
    Q_OBJECT

public:
    static constexpr auto kTimeout = std::chrono::seconds(40);

    LogUpload(AppLog& log, HttpAccess& http, const Endpoints& endpoints, const PlatformInfo& platform,
              Clock& clock, QObject* parent = nullptr);

    // True when the server answered 200.
    QCoro::Task<bool> upload(QString code);
    bool isUploading() const { return m_uploading; }

    // The installed version as "1.2.3 (45)".
    static QString versionText();

private:
    AppLog& m_log;
    HttpAccess& m_http;
    const Endpoints& m_endpoints;
    const PlatformInfo& m_platform;
    Clock& m_clock;
    bool m_uploading = false;
};

} // namespace qb
