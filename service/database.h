#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>
#include <type_traits>

namespace qb::service {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One step of the schema: the statements that take a database from version - 1 to version.
struct Migration {
    int version;
    QStringList statements;
};

// An SQLite file with a versioned schema (PRAGMA user_version). Each migration runs in its own
// transaction together with the version bump, so a failed step leaves the previous version intact.
class Database {
public:
    explicit Database(QString filePath);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the file and applies the migrations it has not seen yet. A file written by a newer
    // schema than the migrations know is refused. False with a reason in *error on failure.
    bool open(const QList<Migration>& migrations, QString* error);
    bool isOpen() const { return m_db.isOpen(); }
    int schemaVersion() const;

    // Runs one statement with positional values bound to its "?" placeholders. Throws DbError.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {}) const;

    // Runs fn inside a transaction: committed when fn returns, rolled back when it throws.
    template <typename Fn> auto transaction(Fn&& fn) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                commit();
            } else {
                auto result = fn();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void begin();
    void commit();
    void rollback();

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
};

} // namespace qb::service
