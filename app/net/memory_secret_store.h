#pragma once

#include "secret_store.h"

#include <QMap>
#include <QStringList>

namespace qb {

// Secrets held in memory only: for tests. Refuses the same keys as the real stores.
class MemorySecretStore final : public SecretStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        if (m_failing || !isValidKey(key))
            return std::nullopt;
        const auto it = m_values.constFind(key);
        return it == m_values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    bool write(const QString& key, const QString& value) override
    {
        if (m_failing || !isValidKey(key))
            return false;
        m_values.insert(key, value);
        ++m_writes;
        return true;
    }
    bool remove(const QString& key) override
    {
        if (m_failing || !isValidKey(key))
            return false;
        m_values.remove(key);
        return true;
    }

    // Tests: make the store behave as a broken one (nothing reads, nothing is written or removed).
    void setFailing(bool failing) { m_failing = failing; }
    QStringList keys() const { return m_values.keys(); }
    int writeCount() const { return m_writes; }

private:
    QMap<QString, QString> m_values;
    bool m_failing = false;
    int m_writes = 0;
};

} // namespace qb
