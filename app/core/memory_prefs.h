#pragma once

#include "prefs.h"

#include <QVariantMap>

namespace qb {

// Preferences held in memory only: for tests and for a store that could not be opened.
class MemoryPrefs final : public Prefs {
public:
    bool contains(const QString& key) const override { return m_values.contains(key); }
    void remove(const QString& key) override { m_values.remove(key); }
    QString errorText() const override { return m_error; }

    // Tests: make the store behave as an unreadable one.
    void setErrorText(const QString& error) { m_error = error; }
    int writeCount() const { return m_writes; }

protected:
    std::optional<QVariant> read(const QString& key) const override
    {
        const auto it = m_values.constFind(key);
        return it == m_values.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
    }
    void write(const QString& key, const QVariant& value) override
    {
        m_values.insert(key, value);
        ++m_writes;
    }

private:
    QVariantMap m_values;
    QString m_error;
    int m_writes = 0;
};

} // namespace qb
