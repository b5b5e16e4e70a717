/*
 * Answers a menu request with one log line naming the pairing code; no callback is used.
 */
#include "logging_menu_handler.h"

#include "core/print.h"

namespace qb {

void LoggingMenuHandler::showMenu(const MenuRequest& request)
{
    appPrint(QStringLiteral("☰ Menu requested on screen ") + request.pairingCode
             + QStringLiteral(" (the operator menu is not part of this build)"));
}

} // namespace qb
