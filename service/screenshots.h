#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <optional>

namespace qb::service {

class DeviceAccess;
class Router;

// Screenshots the screens send when asked ("screenshot" command): POST "/tv_screenshot.php?code=CODE"
// with a JPEG body and the screen's device headers (only the screen itself may post for its code).
// The last kKept of each screen are kept as files in the data folder; the admin API hands out the
// newest.
class Screenshots {
public:
    Screenshots(QString dir, DeviceAccess& access);

    void registerRoutes(Router& router);
    // The newest screenshot of a screen, as a file.
    std::optional<QString> newest(const QString& code) const;

    static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;
    static constexpr int kKept = 3;

private:
    HttpResponse receive(const HttpRequest& request);
    QString folderOf(const QString& code) const;

    QString m_dir;
    DeviceAccess& m_access;
    quint64 m_sequence = 0;
};

} // namespace qb::service
