/*
 * Reads the machine's clock on each call, so a changed offset applies at once.
 */
#include "service_clock.h"

namespace qb::service {

QDateTime ServiceClock::now() const {
    return QDateTime::currentDateTime().addSecs(m_offsetSeconds);
}

QString ServiceClock::stamp() const {
    return now().toString(QString::fromLatin1(kStampFormat));
}

} // namespace qb::service
