#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace qb {

// A counter that an owner advances whenever earlier asynchronous steps must stop mattering
// (a new slide change, a playlist swap, a reconnect).
class Generation {
public:
    quint64 value() const { return m_value; }
    quint64 advance() { return ++m_value; }

private:
    quint64 m_value = 0;
};

// Taken before an await and checked after it: the step is stale when its owner is gone, when the
// owner's generation moved on, or when the optional extra condition no longer holds. The
// generation and the condition must belong to the owner; they are only read while it is alive.
class StaleGuard {
public:
    explicit StaleGuard(const QObject* owner, const Generation* generation = nullptr,
                        std::function<bool()> stillWanted = {})
        : m_owner(owner)
        , m_generation(generation)
        , m_expected(generation ? generation->value() : 0)
        , m_stillWanted(std::move(stillWanted))
    {
    }

    bool isStale() const
    {
        if (!m_owner)
            return true;
        if (m_generation && m_generation->value() != m_expected)
            return true;
        return m_stillWanted && !m_stillWanted();
    }

    quint64 generation() const { return m_expected; }

private:
    QPointer<const QObject> m_owner;
    const Generation* m_generation;
    quint64 m_expected;
    std::function<bool()> m_stillWanted;
};

} // namespace qb
