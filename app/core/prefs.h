#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace qb {

// The player's small persistent key-value store. Typed getters answer std::nullopt when the key
// is absent or holds something of another type. Every write is persisted at once (a store may
// finish writing its long values in the background: they are on disk once it is destroyed).
class Prefs {
public:
    virtual ~Prefs() = default;

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    void setString(const QString& key, const QString& value) { write(key, value); }
    void setInt(const QString& key, qint64 value) { write(key, value); }
    void setDouble(const QString& key, double value) { write(key, value); }
    void setBool(const QString& key, bool value) { write(key, value); }
    void setStringList(const QString& key, const QStringList& value) { write(key, value); }

    virtual bool contains(const QString& key) const = 0;
    virtual void remove(const QString& key) = 0;
    // Why the store could not be read or written; empty when it works.
    virtual QString errorText() const = 0;

protected:
    virtual std::optional<QVariant> read(const QString& key) const = 0;
    virtual void write(const QString& key, const QVariant& value) = 0;
};

} // namespace qb
