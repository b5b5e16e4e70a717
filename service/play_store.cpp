/*
 * Turns posted play count records into rows of the plays table and answers listings and grouped
 * totals from them. add() serialises and measures the whole batch, then inserts record by record
 * and lets the unique index on screen, destination and key decide what is a duplicate. Screens
 * that gained a row are trimmed afterwards to their row and byte limits. The reading methods take
 * an empty code to mean all screens. The table and its indexes come from migration(), which has to
 * run before anything else here.
 */
#include "play_store.h"

#include "report_endpoints.h"
#include "service_clock.h"
#include "store.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace qb::service {

namespace {

const QString kCounterKind = QLatin1String(Store::kCounter);

// The text of a key, "" (never a null text, which SQL would store as NULL) when absent.
QString field(const Json& record, const char* key) {
    // A record that is not an object gives "" for every key, so callers need not check its type
    // first.
    const QString text = record.is_object() && record.contains(key) ? jsonText(record[key]) : QString();
    return text.isNull() ? QString(u""_s) : text;
}

// Checks the shape only, not the calendar; the fixed digit widths are what let playDay() cut the
// day off by position.
bool isPlayDate(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}-\\d{2}:\\d{2}:\\d{2}$"));
    return pattern.match(text).hasMatch();
}

// A plain start date is never taken for Base64, because "-" and ":" lie outside this alphabet.
bool isBase64(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
    return !text.isEmpty() && text.size() % 4 == 0 && pattern.match(text).hasMatch();
}

} // namespace

PlayStore::PlayStore(Database& db, const ServiceClock& clock)
    : m_db(db)
    , m_clock(clock) {}

QStringList PlayStore::migration() {
    // What older versions kept among the records moves here, under the header's counter path (the
    // only one there was); a repeated record without an id is kept once, as the key now says.
    const QString text = QStringLiteral("COALESCE(json_extract(data, '$.%1'), '')");
    // Without the COALESCE in this expression one missing field would turn the whole joined key
    // into NULL, since || with NULL yields NULL.
    const QString medianame = text.arg(QLatin1String("medianame"));
    const QString startdate = text.arg(QLatin1String("startdate"));
    const QString enddate = text.arg(QLatin1String("enddate"));
    // The order matters: the unique index must exist before the copy, because INSERT OR IGNORE
    // relies on it to drop repeats, and the old rows go only after the copy. Copying by id keeps
    // the first of equal records and preserves the age order that trim() works by.
    return {
        QStringLiteral("CREATE TABLE plays ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, destination TEXT NOT NULL,"
                       " play_key TEXT NOT NULL, medianame TEXT NOT NULL, day TEXT NOT NULL,"
                       " received_at TEXT NOT NULL, data TEXT NOT NULL)"),
        QStringLiteral("CREATE UNIQUE INDEX plays_once ON plays(code, destination, play_key)"),
        QStringLiteral("CREATE INDEX plays_by_code ON plays(code, id)"),
        QStringLiteral(
            "INSERT OR IGNORE INTO plays (code, destination, play_key, medianame, day, received_at, data)"
            " SELECT code, '%1', COALESCE(NULLIF(dedupe_key, ''), %2 || '|' || %3 || '|' || %4), %2,"
            " CASE WHEN %3 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-*' THEN substr(%3, 1, 10)"
            " ELSE '' END, received_at, data"
            " FROM records WHERE kind = 'counter' AND json_valid(data) ORDER BY id")
            .arg(QLatin1String(ReportEndpoints::kCounterPath), medianame, startdate, enddate),
        QStringLiteral("DELETE FROM records WHERE kind = 'counter'"),
    };
}

// An empty "record_id" counts as none. A record with only the medianame "a.mp4" gets the key
// "a.mp4||", as missing parts stay as empty text.
QString PlayStore::playKey(const Json& record) {
    const QString id = field(record, "record_id");
    if (!id.isEmpty())
        return id;
    return field(record, "medianame") + u'|' + field(record, "startdate") + u'|' + field(record, "enddate");
}

// The Base64 form of "2024-03-01-08:00:00" is decoded first, then passes the date check like a
// plain one, and its first ten characters give "2024-03-01".
QString PlayStore::playDay(const Json& record) {
    QString start = field(record, "startdate");
    if (isBase64(start)) {
        const auto decoded =
            QByteArray::fromBase64Encoding(start.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A failed decoding leaves start empty, which the check below turns into the day "".
        start = decoded ? QString::fromUtf8(*decoded).trimmed() : QString();
    }
    return isPlayDate(start) ? start.left(10) : u""_s;
}

PlayStore::Added PlayStore::add(const QString& destination, const QList<Json>& records) {
    const qint64 limit = Store::recordByteLimit(kCounterKind);
    // Keeps the measured texts, index for index with records, so the bytes checked here are the
    // ones stored below.
    QList<QByteArray> texts;
    for (const Json& record : records) {
        texts.append(dumpJson(record));
        if (texts.last().size() > limit)
            throw RecordTooLarge(
                QStringLiteral("a play count record may take at most %1 bytes").arg(limit).toStdString());
    }
    Added added;
    QSet<QString> codes;
    const QString now = m_clock.stamp();
    for (qsizetype i = 0; i < records.size(); ++i) {
        const Json& record = records[i];
        const QString code = field(record, "uniqueid");
        const QSqlQuery insert = m_db.exec(
            QStringLiteral(
                "INSERT INTO plays (code, destination, play_key, medianame, day, received_at, data)"
                " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (code, destination, play_key) DO NOTHING"),
            {code, destination, playKey(record), field(record, "medianame"), playDay(record), now,
             QString::fromUtf8(texts[i])});
        // A conflict inserts nothing and reports no affected row, so a repeat within the same
        // batch is counted as a duplicate too.
        if (insert.numRowsAffected() == 1) {
            ++added.stored;
            codes.insert(code);
        } else {
            ++added.duplicates;
        }
    }
    // One trim per screen after all inserts is enough; stored still counts rows that are removed
    // again here.
    for (const QString& code : codes)
        trim(code);
    return added;
}

// Cuts by row count first, then by size, both from the newest id down. A removed play takes its
// key along, so the same record posted later is stored as new.
void PlayStore::trim(const QString& code) {
    m_db.exec(QStringLiteral("DELETE FROM plays WHERE code = ? AND id NOT IN"
                             " (SELECT id FROM plays WHERE code = ? ORDER BY id DESC LIMIT ?)"),
              {code, code, Store::recordCap(kCounterKind)});
    // Sums sizes from the newest play backwards and deletes where the sum passes the cap: with a
    // cap of 100 and sizes 40, 50, 30 the sums are 40, 90, 120, so the third goes. The cast to
    // BLOB makes length() count bytes instead of characters.
    m_db.exec(QStringLiteral(
                  "DELETE FROM plays WHERE id IN (SELECT id FROM (SELECT id, SUM(length(CAST(data AS BLOB)))"
                  " OVER (ORDER BY id DESC) AS kept FROM plays WHERE code = ?) WHERE kept > ?)"),
              {code, Store::recordByteCap(kCounterKind)});
}

QList<StoredPlay> PlayStore::plays(const QString& code) const {
    const QString select = QStringLiteral("SELECT id, code, destination, received_at, data FROM plays");
    QSqlQuery query = code.isEmpty()
                          ? m_db.exec(select + QStringLiteral(" ORDER BY id"))
                          : m_db.exec(select + QStringLiteral(" WHERE code = ? ORDER BY id"), {code});
    QList<StoredPlay> result;
    while (query.next()) {
        StoredPlay play;
        play.id = query.value(0).toLongLong();
        play.code = query.value(1).toString();
        play.destination = query.value(2).toString();
        play.receivedAt = query.value(3).toString();
        // A stored text that does not parse still yields its row, with an empty Json as the
        // record.
        play.record = parseJson(query.value(4).toString().toUtf8(), "stored play").value_or(Json());
        result.append(std::move(play));
    }
    return result;
}

// A column name cannot be bound as an SQL parameter, so it goes into the text, while code stays
// bound. Sorting by the key puts days in calendar order, with "" first.
QList<PlayCount> PlayStore::countBy(const char* column, const QString& code) const {
    // column is one of this file's own column names, never outside input.
    const QString sql =
        QStringLiteral("SELECT %1, COUNT(*) FROM plays%2 GROUP BY %1 ORDER BY %1")
            .arg(QLatin1String(column), code.isEmpty() ? QString() : QStringLiteral(" WHERE code = ?"));
    QSqlQuery query = code.isEmpty() ? m_db.exec(sql) : m_db.exec(sql, {code});
    QList<PlayCount> result;
    while (query.next())
        result.append({query.value(0).toString(), query.value(1).toLongLong()});
    return result;
}

PlayCounts PlayStore::counts(const QString& code) const {
    PlayCounts counts;
    counts.screens = countBy("code", code);
    counts.media = countBy("medianame", code);
    counts.days = countBy("day", code);
    counts.destinations = countBy("destination", code);
    // Every play has exactly one screen code, so the screen groups add up to the total without
    // another query.
    for (const PlayCount& screen : counts.screens)
        counts.total += screen.plays;
    return counts;
}

} // namespace qb::service
