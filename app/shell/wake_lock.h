#pragma once

#include <QCoroTask>
#include <QString>

namespace qb {

class PlatformInfo;

// Keeps the display and the system awake while the player runs. On Linux desktops it asks the
// session's screen saver for an inhibition over D-Bus; on Windows the start-up's native keep-awake
// call does it instead (the start-up tells whether that call ran). Answers the reason when it
// could not, an empty text when it did.
QCoro::Task<QString> enableWakeLock(const PlatformInfo& platform);

} // namespace qb
