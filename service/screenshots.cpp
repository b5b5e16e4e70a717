/*
 * Takes pictures posted by screens and keeps the newest few in one folder for each code. receive
 * checks the code, the access, the size and the first bytes, in that order, before it touches the
 * disk. newest finds the latest picture by file name alone, so both methods depend on names that
 * sort by arrival.
 */
#include "screenshots.h"

#include "device_auth.h"
#include "names.h"
#include "router.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

namespace qb::service {

Screenshots::Screenshots(QString dir, DeviceAccess& access)
    : m_dir(std::move(dir))
    , m_access(access) {}

void Screenshots::registerRoutes(Router& router) {
    router.add("POST", QStringLiteral("/tv_screenshot.php"), [this](const HttpRequest& r) { return receive(r); });
}

QString Screenshots::folderOf(const QString& code) const {
    // Codes are [A-Za-z0-9_-]{1,64}: always one plain folder name.
    return m_dir + u'/' + code;
}

HttpResponse Screenshots::receive(const HttpRequest& request) {
    const QString code = request.query.value(QStringLiteral("code"));
    // The code becomes part of a path below, so nothing is built from it before this check.
    if (!isValidCode(code))
        return HttpResponse::error(400, QStringLiteral("invalid code"));
    const DeviceAccess::Verdict access = m_access.check(code, request);
    if (!access.allowed())
        return DeviceAccess::refusal(access);
    if (request.body.size() > kMaxBytes)
        return HttpResponse::error(413, QStringLiteral("a screenshot is at most %1 bytes").arg(kMaxBytes));
    // These three bytes open a JPEG file; the rest of the picture is not decoded.
    if (!request.body.startsWith("\xFF\xD8\xFF"))
        return HttpResponse::error(415, QStringLiteral("a screenshot is a JPEG picture"));

    const QString folder = folderOf(code);
    if (!QDir().mkpath(folder))
        return HttpResponse::error(500, QStringLiteral("cannot keep the screenshot"));
    // Names sort by arrival: milliseconds, then a sequence for two in the same millisecond.
    const QString name = QStringLiteral("%1-%2.jpg")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(++m_sequence, 8, 10, QLatin1Char('0'));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial picture under the final name for newest to return.
    QSaveFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size() || !file.commit())
        return HttpResponse::error(500, QStringLiteral("cannot keep the screenshot"));
    // Ascending names put the oldest first, so with four files and kKept at 3 the first one is
    // removed.
    QStringList kept = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    while (kept.size() > kKept)
        QFile::remove(folder + u'/' + kept.takeFirst());
    qInfo().noquote() << QStringLiteral("📸 Screenshot from %1 (%2 bytes)").arg(code).arg(request.body.size());
    return HttpResponse::json(200, Json{{"ok", true}, {"bytes", request.body.size()}});
}

std::optional<QString> Screenshots::newest(const QString& code) const {
    if (!isValidCode(code))
        return std::nullopt;
    // A screen that has sent nothing has no folder; the list is then empty and the result is
    // nullopt.
    const QStringList files =
        QDir(folderOf(code)).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name | QDir::Reversed);
    if (files.isEmpty())
        return std::nullopt;
    return folderOf(code) + u'/' + files.first();
}

} // namespace qb::service
