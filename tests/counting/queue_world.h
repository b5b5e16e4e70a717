#pragma once

#include "core/completion.h"
#include "core/virtual_clock.h"
#include "counting/counter_queue.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

namespace qbtest {

// The outcome of one queue operation, awaited to its end.
template<typename T>
struct Answer {
    bool done = false;
    std::optional<T> value;
    QString error;
    bool ok() const { return done && error.isEmpty(); }
};

namespace detail {

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Answer<T>> answer)
{
    try {
        answer->value.emplace(co_await std::move(task));
    } catch (const std::exception& e) {
        answer->error = QString::fromUtf8(e.what());
    }
    answer->done = true;
}

inline QCoro::Task<> captureDone(QCoro::Task<> task, std::shared_ptr<Answer<qb::Done>> answer)
{
    try {
        co_await std::move(task);
        answer->value.emplace();
    } catch (const std::exception& e) {
        answer->error = QString::fromUtf8(e.what());
    }
    answer->done = true;
}

inline void runUntil(const bool& done)
{
    for (int i = 0; i < 100000 && !done; ++i)
        qb::VirtualClock::drainEvents();
}

} // namespace detail

// Starts the operation now and lets it run to its end (the queue's workers and the event loop).
template<typename T>
Answer<T> answerOf(QCoro::Task<T> task)
{
    auto answer = std::make_shared<Answer<T>>();
    detail::capture(std::move(task), answer);
    detail::runUntil(answer->done);
    return *answer;
}

inline Answer<qb::Done> answerOf(QCoro::Task<> task)
{
    auto answer = std::make_shared<Answer<qb::Done>>();
    detail::captureDone(std::move(task), answer);
    detail::runUntil(answer->done);
    return *answer;
}

// Starts an operation and answers later: for several operations called before any has ended.
template<typename T>
class Pending {
public:
    explicit Pending(QCoro::Task<T> task) : m_answer(std::make_shared<Answer<T>>())
    {
        detail::capture(std::move(task), m_answer);
    }
    explicit Pending(QCoro::Task<> task) requires std::is_same_v<T, qb::Done> : m_answer(std::make_shared<Answer<T>>())
    {
        detail::captureDone(std::move(task), m_answer);
    }
    const Answer<T>& answer() const
    {
        detail::runUntil(m_answer->done);
        return *m_answer;
    }
    bool isDone() const { return m_answer->done; }

private:
    std::shared_ptr<Answer<T>> m_answer;
};

// A play record as the play tracking writes it, told apart by its "record_id".
inline qb::CounterRecord playRecord(const QString& id, const QString& start = QStringLiteral("2026-03-02-09:00:00"),
                                    const QString& ad = QString())
{
    qb::CounterRecord record = qb::CounterRecord::object();
    record["medianame"] = "spring.jpg";
    record["apptype"] = "linux";
    record["startdate"] = start.toStdString();
    record["enddate"] = start.toStdString();
    record["record_id"] = id.toStdString();
    if (!ad.isEmpty())
        record["ad"] = ad.toStdString();
    return record;
}

inline QString idOf(const qb::CounterRecord& record)
{
    const auto it = record.find("record_id");
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

inline QStringList idsOf(const qb::CounterRecords& records)
{
    QStringList ids;
    for (const qb::CounterRecord& record : records)
        ids << idOf(record);
    return ids;
}

// The ids of the records a file's text holds, in order.
inline QStringList idsIn(const QByteArray& text)
{
    return idsOf(qb::parseCounterRecords(text).records);
}

inline qb::CounterRecords recordsOf(const QStringList& ids)
{
    qb::CounterRecords records;
    for (const QString& id : ids)
        records.push_back(playRecord(id));
    return records;
}

} // namespace qbtest
