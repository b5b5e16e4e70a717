/*
 * Keeps the most recent printed messages in memory as time-stamped lines and builds the header
 * that goes above them in an upload. add() stamps and shortens a message before it takes the
 * mutex, then appends it and drops lines from the front; the readers take the same mutex and
 * return copies. The static helpers touch no member and so need no lock.
 */
#include "app_log.h"

#include "clock.h"

#include <QLocale>
#include <QMutexLocker>

#include <cstdlib>

namespace qb {

namespace {

// Local wall time as written in the upload header, without an offset (the offset follows separately).
QString isoLocal(const QDateTime& at)
{
    return QLocale::c().toString(at, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString utcOffsetText(const QDateTime& at)
{
    // An offset of -12600 seconds gives UTC-03:30. The sign is taken apart first, because quotient
    // and remainder of a negative number would each bring their own minus.
    const int offsetSecs = at.offsetFromUtc();
    const int absSecs = std::abs(offsetSecs);
    return QStringLiteral("UTC%1%2:%3")
        .arg(offsetSecs < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(absSecs / 3600, 2, 10, QLatin1Char('0'))
        .arg((absSecs % 3600) / 60, 2, 10, QLatin1Char('0'));
}

} // namespace

AppLog::AppLog(Clock& clock)
    : m_clock(clock)
{
}

void AppLog::add(const QString& message)
{
    try {
        // Read the clock outside the lock: nothing that could print runs while the ring is held.
        const QDateTime now = m_clock.now();
        QString line = QLocale::c().toString(now.time(), QStringLiteral("HH:mm:ss"));
        line += QLatin1Char(' ');
        line += cutMessage(message, kMaxMessageLength);

        const QMutexLocker lock(&m_mutex);
        // Set once and kept when that first line later drops out of the ring.
        if (!m_firstLineAt)
            m_firstLineAt = now;
        m_lines.push_back(std::move(line));
        while (m_lines.size() > static_cast<size_t>(kMaxLines))
            m_lines.pop_front();
    } catch (...) {
        // Logging must never break the caller.
    }
}

QStringList AppLog::lines() const
{
    const QMutexLocker lock(&m_mutex);
    QStringList out;
    out.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const QString& line : m_lines)
        out.append(line);
    return out;
}

int AppLog::lineCount() const
{
    const QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_lines.size());
}

std::optional<QDateTime> AppLog::firstLineAt() const
{
    const QMutexLocker lock(&m_mutex);
    return m_firstLineAt;
}

QString AppLog::cutMessage(const QString& message, qsizetype limit)
{
    // A limit of zero or less means no cut, which also keeps the index keep - 1 in range.
    if (limit <= 0 || message.size() <= limit)
        return message;
    qsizetype keep = limit;
    if (message.at(keep - 1).isHighSurrogate())
        --keep;
    // The suffix comes on top of the limit: 900 units cut at 700 end in "… (900 chars)".
    return message.left(keep) + QStringLiteral("… (%1 chars)").arg(message.size());
}

QString AppLog::uploadHeader(const QString& version, const QString& platformName, const QString& code,
                             const std::optional<QDateTime>& firstLineAt, const QDateTime& now)
{
    const QString sep = QStringLiteral(" · ");
    return QStringLiteral("Quillbeam ") + version + sep + platformName + sep + QStringLiteral("code ") + code
        + sep + QStringLiteral("app started ") + isoLocal(firstLineAt.value_or(now)) + sep
        + QStringLiteral("sent ") + isoLocal(now) + QStringLiteral(" (TV clock, ") + utcOffsetText(now)
        + QLatin1Char(')');
}

} // namespace qb
