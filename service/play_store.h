#pragma once

#include "database.h"
#include "json_body.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qb::service {

class ServiceClock;

// One play count as it arrived: the screen it names ("uniqueid"), the counter path it was posted
// to, when it arrived and the record itself.
struct StoredPlay {
    qint64 id = 0;
    QString code;
    QString destination;
    QString receivedAt;
    Json record;
};

// How many plays share one value (a screen, a medium, a day or a destination).
struct PlayCount {
    QString key;
    qint64 plays = 0;
};

struct PlayCounts {
    qint64 total = 0;
    QList<PlayCount> screens;
    QList<PlayCount> media;
    QList<PlayCount> days; // "yyyy-MM-dd" of the play's start; "" when it has no readable start
    QList<PlayCount> destinations;
};

// The play counts the screens posted, per destination, each stored once: a record's key is its
// "record_id", or "medianame|startdate|enddate" when it has none, and a second record with the same
// screen, destination and key is a duplicate (also after a restart: the keys live in the database).
// Each screen keeps at most Store::recordCap / recordByteCap of kind "counter" (the oldest go).
class PlayStore {
public:
    PlayStore(Database& db, const ServiceClock& clock);

    // The statements that add the table, moving the play counts kept among the other records.
    static QStringList migration();

    static QString playKey(const Json& record);
    // The day of the record's "startdate" ("yyyy-MM-dd-HH:mm:ss", or that text in Base64 as older
    // players queued it); "" when it has no such date.
    static QString playDay(const Json& record);

    struct Added {
        int stored = 0;
        int duplicates = 0;
    };
    // Stores records (objects whose "uniqueid" names a known screen) posted to destination, all or
    // none: throws RecordTooLarge, before anything is stored, for a record above its size. Run it
    // inside a transaction.
    Added add(const QString& destination, const QList<Json>& records);

    // The plays of one screen (all screens when code is ""), oldest first.
    QList<StoredPlay> plays(const QString& code = {}) const;
    PlayCounts counts(const QString& code = {}) const;

private:
    void trim(const QString& code);
    QList<PlayCount> countBy(const char* column, const QString& code) const;

    Database& m_db;
    const ServiceClock& m_clock;
};

} // namespace qb::service
