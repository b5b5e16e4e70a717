#pragma once

#include <QCoroTask>
#include <QString>

namespace qb {

class PlatformInfo;

// Keeps the display and the system awake while the player runs. On Linux desktops it asks the
// session's screen saver for an inhibition over D-Bus; Windows keeps awake through its native call
// at start-up. Answers the reason when it could not, an empty text when it did.
QCoro::Task<QString> enableWakeLock(const PlatformInfo& platform);

} // namespace qb
