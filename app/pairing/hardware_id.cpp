/*
 * Builds an id that differs even for equal times, since each call draws a new UUID.
 */
#include "hardware_id.h"

#include <QUuid>

namespace qb {

QString HardwareId::create(const QDateTime& now)
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-')
        + now.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace qb
