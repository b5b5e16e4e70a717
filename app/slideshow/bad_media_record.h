#pragma once

#include "core/clock.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

class MediaFileRemover;

// Which media addresses failed and until when they are skipped: one record for the whole process,
// so it outlives the slideshow screens that replace each other, but not a restart. Each failure
// waits longer (10, 20, … 60 minutes; live streams 1 … 5 minutes); a successful play forgets the
// address. An address is bad while its skip time lies in the future; the first reader that finds
// an expired skip time removes it and keeps the failure count, so the next failure waits longer.
class BadMediaRecord : public QObject {
    Q_OBJECT
    Q_PROPERTY(int badMediaCount READ badMediaCount NOTIFY badMediaCountChanged)

public:
    // Past this many addresses in the failure map, a new mark first drops what has expired.
    static constexpr int kHousekeepingThreshold = 200;

    explicit BadMediaRecord(Clock& clock, QObject* parent = nullptr);

    // The media cache, once there is one, deletes the files of failed media; not owned.
    void setFileRemover(MediaFileRemover* remover) { m_remover = remover; }

    // Records one failure and logs it. deleteFile also removes the cached file (not for live
    // streams).
    void markBadMedia(const QString& url, bool deleteFile = false, bool live = false);
    // Forgets the address after a successful play.
    void clearBadMedia(const QString& url);

    // The time before which the address is skipped, expired or not; none when it has none.
    std::optional<QDateTime> skipUntil(const QString& url) const;
    // Whether the address is to be skipped now. An expired skip time is removed here.
    bool isBad(const QString& url);
    // Removes the skip time and keeps the failure count (the skip time has passed).
    void dropSkipTime(const QString& url);
    // Brings the skip time forward to `latest` when it lies later.
    void bringForward(const QString& url, const QDateTime& latest);
    int failCount(const QString& url) const { return m_fails.value(url, 0); }

    // The number of skip times, as of the last mark or clear (reported by the health report).
    int badMediaCount() const { return m_badMediaCount; }

    // Minutes an address is skipped after its fails-th failure.
    static int waitMinutes(int fails, bool live);

Q_SIGNALS:
    void badMediaCountChanged(int count);

private:
    void updateCount();

    Clock& m_clock;
    MediaFileRemover* m_remover = nullptr;
    QHash<QString, int> m_fails;
    QHash<QString, QDateTime> m_until;
    int m_badMediaCount = 0;
};

} // namespace qb
