#pragma once

#include "file_record.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSqlQuery;

namespace qb {

// The metadata index of a file cache: one SQLite database (write-ahead log) with a row per cached
// address. The schema carries its version (PRAGMA user_version) and is brought up to date in one
// transaction when the index is opened. An index that is not a readable database (a torn or foreign
// file) is replaced by an empty one, with a log line, so that a damaged file never stops playback;
// the files it described become orphans that the media clean-up removes.
//
// Every operation opens the index when needed and throws FileCacheError when it fails.
class FileCacheIndex {
public:
    explicit FileCacheIndex(QString databasePath);
    ~FileCacheIndex();

    FileCacheIndex(const FileCacheIndex&) = delete;
    FileCacheIndex& operator=(const FileCacheIndex&) = delete;

    QString databasePath() const { return m_path; }
    bool isOpen() const { return m_open; }
    void open();
    void close();

    std::optional<FileRecord> find(const QString& url);
    // Inserts or replaces the row of record.url.
    void put(const FileRecord& record);
    void remove(const QString& url);
    // Removes the rows of all `urls` in one transaction.
    void remove(const QStringList& urls);
    void touch(const QString& url, qint64 touchedMs);
    QList<FileRecord> all();
    int count();
    // The sum of the rows' lengths.
    qint64 totalLength();
    // The rows to evict: those not touched since touchedBeforeMs, then, of the rest, the least
    // recently touched ones beyond `capacity`.
    QList<FileRecord> evictable(qint64 touchedBeforeMs, int capacity);

    static constexpr int kSchemaVersion = 1;

private:
    void openOnce();
    void migrate();
    void rebuild(const QString& why);
    QSqlQuery exec(const QString& sql, const QVariantList& values = {});
    [[noreturn]] void fail(const QString& what, const QSqlQuery& query);
    static bool isDamage(const QString& nativeCode);

    QString m_path;
    QString m_connection;
    QSqlDatabase m_db;
    bool m_open = false;
    std::optional<QString> m_rebuildReason; // damage seen by an operation, repaired by the next one
    std::unique_ptr<QSqlQuery> m_find;      // find()'s statement, prepared once per opening
};

} // namespace qb
