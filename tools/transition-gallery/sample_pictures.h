#pragma once

#include <QImage>
#include <QSize>

namespace qb::tools {

// Two recognisable pictures for looking at transitions: the outgoing one warm with a grid and a
// big "A", the incoming one cool with rings and a big "B", so every piece shows where it belongs.
QImage outgoingSample(QSize size);
QImage incomingSample(QSize size);
// What lies under an over-static or out-only frame (the player layer): dark with "VIDEO".
QImage playerSample(QSize size);

} // namespace qb::tools
