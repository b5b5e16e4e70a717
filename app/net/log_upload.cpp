/*
 * Packs the application's log lines into one form post and reports whether the server took them.
 * upload() raises a busy flag before it first suspends, so a second call during the transfer
 * returns false at once, and lowers it when the post has ended, well or badly.
 */
#include "log_upload.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/platform_info.h"
#include "core/print.h"
#include "endpoints.h"
#include "http_access.h"

#include <QPointer>

namespace qb {

LogUpload::LogUpload(AppLog& log, HttpAccess& http, const Endpoints& endpoints, const PlatformInfo& platform,
                     Clock& clock, QObject* parent)
    : QObject(parent)
    , m_log(log)
    , m_http(http)
    , m_endpoints(endpoints)
    , m_platform(platform)
    , m_clock(clock)
{
}

QString LogUpload::versionText()
{
    return QStringLiteral(QUILLBEAM_VERSION " (" QUILLBEAM_BUILD_NUMBER ")");
}

QCoro::Task<bool> LogUpload::upload(QString code)
{
    if (code.isEmpty() || m_uploading)
        co_return false;
    m_uploading = true;
    // This object may be destroyed while the post is awaited; the pointer is then null and the
    // flag is left alone.
    QPointer<LogUpload> self(this);

    // A copy, so the count printed later matches what was sent even if the log grows meanwhile.
    const QStringList lines = m_log.lines();
    const QString header = AppLog::uploadHeader(versionText(), m_platform.platformName(), code, m_log.firstLineAt(),
                                                m_clock.now());
    const HttpForm form{{QStringLiteral("log"), header + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))},
                        {QStringLiteral("v"), versionText()},
                        {QStringLiteral("p"), m_platform.platformName()}};
    bool delivered = false;
    try {
        const HttpResponse reply = co_await m_http.httpPost(m_endpoints.tvLog(code), form, {}, kTimeout);
        appPrint(QStringLiteral("📤 Log bheja (%1 lines): %2").arg(lines.size()).arg(reply.status));
        // Another success status, such as 204, counts as not delivered.
        delivered = reply.status == 200;
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("📤 Log nahi gaya: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        m_uploading = false;
    co_return delivered;
}

} // namespace qb
