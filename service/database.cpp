#include "database.h"

#include <QSqlError>
#include <QUuid>

namespace qb::service {

Database::Database(QString filePath)
    : m_path(std::move(filePath))
    , m_connectionName(QStringLiteral("quillbeam-service-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

Database::~Database() {
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool Database::open(const QList<Migration>& migrations, QString* error) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(m_path);
    if (!m_db.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_path, m_db.lastError().text());
        return false;
    }
    try {
        exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
        // A write-ahead log, synced at checkpoints rather than at every commit: a write costs
        // well under a millisecond instead of several, so that the time a request takes tells
        // little about whether it named a screen that exists (the request log is written for
        // those only). A crash of the machine may lose the last commits, never the database.
        exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        const int current = schemaVersion();
        int latest = 0;
        for (const Migration& migration : migrations)
            latest = std::max(latest, migration.version);
        if (current > latest) {
            *error = QStringLiteral("%1 has schema version %2, newer than this service knows (%3)")
                         .arg(m_path)
                         .arg(current)
                         .arg(latest);
            m_db.close();
            return false;
        }
        for (const Migration& migration : migrations) {
            if (migration.version <= current)
                continue;
            transaction([&] {
                for (const QString& statement : migration.statements)
                    exec(statement);
                exec(QStringLiteral("PRAGMA user_version = %1").arg(migration.version));
            });
        }
    } catch (const DbError& e) {
        *error = QString::fromUtf8(e.what());
        m_db.close();
        return false;
    }
    return true;
}

int Database::schemaVersion() const {
    QSqlQuery query = exec(QStringLiteral("PRAGMA user_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

QSqlQuery Database::exec(const QString& sql, const QVariantList& values) const {
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        throw DbError(
            QStringLiteral("SQL prepare failed (%1): %2").arg(sql, query.lastError().text()).toStdString());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DbError(QStringLiteral("SQL failed (%1): %2").arg(sql, query.lastError().text()).toStdString());
    return query;
}

void Database::begin() {
    if (!m_db.transaction())
        throw DbError("cannot begin transaction: " + m_db.lastError().text().toStdString());
}

void Database::commit() {
    if (!m_db.commit())
        throw DbError("cannot commit: " + m_db.lastError().text().toStdString());
}

void Database::rollback() {
    m_db.rollback();
}

} // namespace qb::service
