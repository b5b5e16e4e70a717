#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace qb {

// "yyyy-MM-dd HH:mm:ss.zzz", the form date-times take in log lines.
inline QString logTime(const QDateTime& time)
{
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace qb
