/*
 * Keeps one SQLite row per cached address and replaces a damaged database by an empty one.
 * Operations that touch the database first call open(), which returns at once when it is ready and
 * otherwise connects, checks and migrates. Failed statements go through fail(), which tells damage
 * from other errors. Damage met while opening is cured within the same open(); damage met later is
 * noted in m_rebuildReason and cured by the next one.
 */
#include "file_cache_index.h"

#include "core/print.h"
#include "file_cache_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <utility>

namespace qb {

namespace {

// The schema, one list of statements per version step. Step i brings version i to version i + 1.
const QList<QStringList> kMigrations = {
    {
        QStringLiteral("CREATE TABLE files ("
                       " url TEXT PRIMARY KEY NOT NULL,"
                       " file_name TEXT NOT NULL,"
                       " valid_till INTEGER NOT NULL DEFAULT 0,"
                       " etag TEXT NOT NULL DEFAULT '',"
                       " length INTEGER NOT NULL DEFAULT 0,"
                       " touched INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX files_touched ON files (touched)"),
    },
};

// The order matters: recordOf() reads these columns by position and put() binds its values in the
// same order.
const QString kColumns = QStringLiteral("url, file_name, valid_till, etag, length, touched");

// The query must already stand on a row. FileRecord::path has no column and stays empty here.
FileRecord recordOf(const QSqlQuery& q)
{
    FileRecord r;
    r.url = q.value(0).toString();
    r.fileName = q.value(1).toString();
    r.validTillMs = q.value(2).toLongLong();
    r.eTag = q.value(3).toString();
    r.length = q.value(4).toLongLong();
    r.touchedMs = q.value(5).toLongLong();
    return r;
}

// Marks the failures that a fresh database cures, so that open() can catch them apart from the
// rest. Callers see a FileCacheError.
class DamagedIndex : public FileCacheError {
public:
    using FileCacheError::FileCacheError;
};

} // namespace

// Qt keeps connections by name, so the object's address in the name stops two living indexes from
// sharing one. Nothing is opened yet.
FileCacheIndex::FileCacheIndex(QString databasePath)
    : m_path(std::move(databasePath))
    , m_connection(QStringLiteral("qb-file-cache-%1").arg(reinterpret_cast<quintptr>(this), 0, 16))
{
}

FileCacheIndex::~FileCacheIndex()
{
    close();
}

void FileCacheIndex::close()
{
    // The prepared statement refers to the connection and has to go before it.
    m_find.reset();
    if (!m_db.isValid())
        return;
    m_db.close();
    // removeDatabase() expects no handle left on the connection, so the member is emptied first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    m_open = false;
}

bool FileCacheIndex::isDamage(const QString& nativeCode)
{
    // SQLITE_CORRUPT (11) and SQLITE_NOTADB (26), also as extended codes (low byte).
    bool ok = false;
    const int code = nativeCode.toInt(&ok);
    // For example, 267 & 0xff is 11, so the extended code 267 counts as damage. A text that is not
    // a number does not.
    return ok && ((code & 0xff) == 11 || (code & 0xff) == 26);
}

void FileCacheIndex::open()
{
    // The reason is taken out before rebuild() runs, so one sighting of damage leads to one
    // rebuild. That closes the index, and the code below opens it anew.
    if (m_rebuildReason) {
        const QString why = *std::exchange(m_rebuildReason, std::nullopt);
        rebuild(why);
    }
    if (m_open)
        return;
    // There is one second try: if the fresh database counts as damaged too, the exception reaches
    // the caller.
    try {
        openOnce();
    } catch (const DamagedIndex& e) {
        rebuild(e.message());
        openOnce();
    }
}

// Makes one attempt and sets m_open only after the checks and the migration have passed. A failed
// attempt leaves the index closed.
void FileCacheIndex::openOnce()
{
    close();
    const QString dir = QFileInfo(m_path).absolutePath();
    // SQLite creates a missing database file, but not its folder.
    if (!QDir().mkpath(dir))
        throw FileCacheError(QStringLiteral("cannot create %1").arg(dir));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(m_path);
    if (!m_db.open()) {
        // Copied out first, since close() drops the connection the error is read from.
        const QSqlError error = m_db.lastError();
        close();
        if (isDamage(error.nativeErrorCode()))
            throw DamagedIndex(error.text());
        throw FileCacheError(QStringLiteral("cannot open the media index: %1").arg(error.text()));
    }
    try {
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        exec(QStringLiteral("PRAGMA busy_timeout=1000")); // another player on the same folder
        // A sound database answers with the single row "ok". No row at all leaves the verdict
        // empty and counts as damage too.
        QSqlQuery check = exec(QStringLiteral("PRAGMA quick_check"));
        const QString verdict = check.next() ? check.value(0).toString() : QString();
        if (verdict != QLatin1String("ok"))
            throw DamagedIndex(QStringLiteral("integrity check: %1").arg(verdict));
        migrate();
        // The rows must read as this version expects them.
        exec(QStringLiteral("SELECT %1 FROM files LIMIT 1").arg(kColumns));
    } catch (const FileCacheError&) {
        // Unwinding has already destroyed the query above, so no statement is left on the
        // connection. The bare throw keeps the DamagedIndex type that open() looks for.
        close();
        throw;
    }
    m_open = true;
}

// A new database reports version 0, SQLite's default, and runs the steps from there: with
// kSchemaVersion 1 that is kMigrations[0] alone. The list needs an entry for each version below
// kSchemaVersion.
void FileCacheIndex::migrate()
{
    QSqlQuery versionQuery = exec(QStringLiteral("PRAGMA user_version"));
    const int version = versionQuery.next() ? versionQuery.value(0).toInt() : 0;
    versionQuery.finish();
    if (version == kSchemaVersion)
        return;
    // There are no steps downwards, so a higher version is handled like damage and open() starts
    // over with an empty index.
    if (version > kSchemaVersion || version < 0)
        throw DamagedIndex(QStringLiteral("unknown index version %1").arg(version));
    if (!m_db.transaction())
        throw FileCacheError(QStringLiteral("cannot start a transaction: %1").arg(m_db.lastError().text()));
    try {
        for (int step = version; step < kSchemaVersion; ++step) {
            for (const QString& statement : kMigrations[step])
                exec(statement);
        }
        // Written inside the transaction, so that tables and version number change together or not
        // at all.
        exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        if (!m_db.commit())
            throw FileCacheError(QStringLiteral("cannot commit the index schema: %1").arg(m_db.lastError().text()));
    } catch (...) {
        m_db.rollback();
        throw;
    }
}

void FileCacheIndex::rebuild(const QString& why)
{
    appPrint(QStringLiteral("⚠️ Media cache index unreadable (%1) — rebuilding it empty").arg(why));
    close();
    // The side files go too: a log or journal left behind belongs to the deleted database, not to
    // the new one of the same name.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        const QString file = m_path + suffix;
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw FileCacheError(QStringLiteral("cannot remove the damaged index %1").arg(file));
    }
}

// Binds the values to the ? marks in order. A returned query has succeeded and stands before its
// first row, so callers need next() to read.
QSqlQuery FileCacheIndex::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        fail(QStringLiteral("prepare"), query);
    for (const QVariant& v : values)
        query.addBindValue(v);
    if (!query.exec())
        fail(QStringLiteral("query"), query);
    return query;
}

// While opening, m_open is still false and no rebuild is noted, because open() catches the
// DamagedIndex itself.
void FileCacheIndex::fail(const QString& what, const QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    const QString message = QStringLiteral("media index %1 failed: %2").arg(what, error.text());
    if (isDamage(error.nativeErrorCode())) {
        // This operation fails; the next one replaces the index by an empty, working one.
        if (m_open)
            m_rebuildReason = error.text();
        throw DamagedIndex(message);
    }
    throw FileCacheError(message);
}

std::optional<FileRecord> FileCacheIndex::find(const QString& url)
{
    open();
    // The most frequent question (every slide of a playlist walk) keeps its prepared statement.
    if (!m_find) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        if (!query->prepare(QStringLiteral("SELECT %1 FROM files WHERE url = ?").arg(kColumns)))
            fail(QStringLiteral("prepare"), *query);
        m_find = std::move(query);
    }
    QSqlQuery& q = *m_find;
    q.bindValue(0, url);
    if (!q.exec()) {
        // Moved out so that its error can still be read once m_find is empty; the next find()
        // prepares a new statement.
        const QSqlQuery failed = std::move(q);
        m_find.reset();
        fail(QStringLiteral("query"), failed);
    }
    std::optional<FileRecord> record;
    if (q.next())
        record = recordOf(q);
    // Ends the read but keeps the statement prepared for the next call.
    q.finish();
    return record;
}

void FileCacheIndex::put(const FileRecord& r)
{
    open();
    exec(QStringLiteral("INSERT OR REPLACE INTO files (%1) VALUES (?, ?, ?, ?, ?, ?)").arg(kColumns),
         {r.url, r.fileName, r.validTillMs, r.eTag, r.length, r.touchedMs});
}

void FileCacheIndex::remove(const QString& url)
{
    open();
    exec(QStringLiteral("DELETE FROM files WHERE url = ?"), {url});
}

void FileCacheIndex::remove(const QStringList& urls)
{
    if (urls.isEmpty())
        return;
    open();
    if (!m_db.transaction())
        throw FileCacheError(QStringLiteral("cannot start a transaction: %1").arg(m_db.lastError().text()));
    // A failure at one address rolls back the rows already deleted. An address without a row
    // deletes nothing and is no error.
    try {
        QSqlQuery q(m_db);
        if (!q.prepare(QStringLiteral("DELETE FROM files WHERE url = ?")))
            fail(QStringLiteral("prepare"), q);
        for (const QString& url : urls) {
            q.bindValue(0, url);
            if (!q.exec())
                fail(QStringLiteral("query"), q);
        }
        q.finish();
        if (!m_db.commit())
            throw FileCacheError(QStringLiteral("cannot commit the removals: %1").arg(m_db.lastError().text()));
    } catch (...) {
        m_db.rollback();
        throw;
    }
}

// An address without a row is left out; no row is created for it.
void FileCacheIndex::touch(const QString& url, qint64 touchedMs)
{
    open();
    exec(QStringLiteral("UPDATE files SET touched = ? WHERE url = ?"), {touchedMs, url});
}

QList<FileRecord> FileCacheIndex::all()
{
    open();
    QSqlQuery q = exec(QStringLiteral("SELECT %1 FROM files ORDER BY touched").arg(kColumns));
    QList<FileRecord> out;
    while (q.next())
        out.append(recordOf(q));
    return out;
}

int FileCacheIndex::count()
{
    open();
    QSqlQuery q = exec(QStringLiteral("SELECT COUNT(*) FROM files"));
    return q.next() ? q.value(0).toInt() : 0;
}

qint64 FileCacheIndex::totalLength()
{
    open();
    // A negative length counts as 0, and COALESCE turns the NULL that SUM gives for an empty table
    // into 0.
    QSqlQuery q = exec(QStringLiteral("SELECT COALESCE(SUM(MAX(length, 0)), 0) FROM files"));
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Only chooses rows and deletes nothing. With touched times 10, 20, 30 and 40, touchedBeforeMs 15
// and capacity 2, the first pass takes 10 and keeps three; the excess is 1, so the second pass
// takes 20.
QList<FileRecord> FileCacheIndex::evictable(qint64 touchedBeforeMs, int capacity)
{
    const QList<FileRecord> rows = all(); // least recently touched first
    QList<FileRecord> out;
    qsizetype kept = 0;
    for (const FileRecord& r : rows) {
        if (r.touchedMs < touchedBeforeMs)
            out.append(r);
        else
            ++kept;
    }
    // Beyond the capacity, the oldest of the kept rows go as well.
    qsizetype excess = kept - capacity;
    // Relies on the order of all(): the first kept rows met are those unused the longest.
    for (const FileRecord& r : rows) {
        if (excess <= 0)
            break;
        if (r.touchedMs >= touchedBeforeMs) {
            out.append(r);
            --excess;
        }
    }
    return out;
}

} // namespace qb
