#pragma once

#include <QDebug>
#include <QString>

namespace qb {

// Prints one log line. Like every other line printed through Qt's message functions, it reaches the
// console and the in-memory application log through the print hook installed at start-up.
inline void appPrint(const QString& line)
{
    qInfo().noquote() << line;
}

} // namespace qb
