/*
 * Answers a restart request with one log line giving the reason and whether it was forced.
 */
#include "logging_app_restarter.h"

#include "core/print.h"

namespace qb {

void LoggingAppRestarter::hardRestartApp(const QString& reason, bool force)
{
    appPrint(QStringLiteral("🔁 Restart requested (") + reason + (force ? QStringLiteral(", forced") : QString())
             + QStringLiteral("); restarting is not part of this build"));
}

} // namespace qb
