#pragma once

#include <QDateTime>
#include <QString>

namespace qb::service {

// The service's notion of "now": the machine's local time shifted by an offset that tests set, so
// that a player's clock synchronisation can be tried against a server whose clock differs.
class ServiceClock {
public:
    explicit ServiceClock(qint64 offsetSeconds = 0)
        : m_offsetSeconds(offsetSeconds) {}

    QDateTime now() const;
    // now() as "yyyy-MM-dd HH:mm:ss", the form in which the service stores its time stamps.
    QString stamp() const;

    qint64 offsetSeconds() const { return m_offsetSeconds; }
    void setOffsetSeconds(qint64 seconds) { m_offsetSeconds = seconds; }

    static constexpr const char* kStampFormat = "yyyy-MM-dd HH:mm:ss";

private:
    qint64 m_offsetSeconds;
};

} // namespace qb::service
