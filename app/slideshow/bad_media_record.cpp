/*
 * Keeps two maps by address, failure counts and skip times, which may drift apart: an expired skip
 * time goes while the count stays. markBadMedia writes both and clearBadMedia empties both, while
 * isBad, dropSkipTime and bringForward change only the skip time.
 */
#include "bad_media_record.h"

#include "core/print.h"
#include "media_file_remover.h"

#include <algorithm>

namespace qb {

BadMediaRecord::BadMediaRecord(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

int BadMediaRecord::waitMinutes(int fails, bool live)
{
    // Live streams: 3 failures give 3 minutes, 8 give 5. Other media: 3 give 30, 8 give 60.
    return live ? std::min(fails, 5) : std::min(10 * fails, 60);
}

void BadMediaRecord::markBadMedia(const QString& url, bool deleteFile, bool live)
{
    const QDateTime now = m_clock.now();
    if (m_fails.size() > kHousekeepingThreshold) {
        for (auto it = m_until.begin(); it != m_until.end();) {
            if (it.value() <= now)
                it = m_until.erase(it);
            else
                ++it;
        }
        // Runs after the expired skip times are gone, so an address without one loses its count as
        // well and its next failure starts again at the shortest wait.
        for (auto it = m_fails.begin(); it != m_fails.end();) {
            if (!m_until.contains(it.key()))
                it = m_fails.erase(it);
            else
                ++it;
        }
    }

    const int fails = m_fails.value(url, 0) + 1;
    m_fails.insert(url, fails);
    const int minutes = waitMinutes(fails, live);
    m_until.insert(url, now.addSecs(qint64(minutes) * 60));
    updateCount();
    appPrint(QStringLiteral("🚫 Media failed (") + QString::number(fails) + QStringLiteral(" x), skipping for ")
             + QString::number(minutes) + QStringLiteral(" min: ") + url);

    if (deleteFile && !live && m_remover)
        m_remover->removeCachedFile(url);
}

void BadMediaRecord::clearBadMedia(const QString& url)
{
    m_fails.remove(url);
    m_until.remove(url);
    updateCount();
}

std::optional<QDateTime> BadMediaRecord::skipUntil(const QString& url) const
{
    const auto it = m_until.constFind(url);
    if (it == m_until.constEnd())
        return std::nullopt;
    return *it;
}

bool BadMediaRecord::isBad(const QString& url)
{
    const auto it = m_until.find(url);
    if (it == m_until.end())
        return false;
    // The skip time is the moment from which the address is tried again.
    if (m_clock.now() < it.value())
        return true;
    m_until.erase(it);
    return false;
}

void BadMediaRecord::dropSkipTime(const QString& url)
{
    m_until.remove(url);
}

void BadMediaRecord::bringForward(const QString& url, const QDateTime& latest)
{
    const auto it = m_until.find(url);
    // Can only shorten a wait: an earlier skip time stays as it is, and an address without one
    // gets none.
    if (it != m_until.end() && it.value() > latest)
        it.value() = latest;
}

void BadMediaRecord::updateCount()
{
    const int count = static_cast<int>(m_until.size());
    // Another failure of an address that already has a skip time leaves the size unchanged, so no
    // signal goes out.
    if (count == m_badMediaCount)
        return;
    m_badMediaCount = count;
    Q_EMIT badMediaCountChanged(count);
}

} // namespace qb
