/*
 * Binds one screen and the shared services by reference, and takes the time from the server clock.
 */
#include "upkeep_part.h"

#include "net/server_clock.h"

namespace qb {

UpkeepPart::UpkeepPart(const PlaylistServiceParts& parts, PlaylistControl& screen, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_screen(screen)
{
}

QDateTime UpkeepPart::appNow() const
{
    return m_parts.serverClock.appNow();
}

} // namespace qb
