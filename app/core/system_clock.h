#pragma once

#include "clock.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <unordered_map>

class QTimer;

namespace qb {

// Real time: QDateTime for the wall clock, QElapsedTimer for the monotonic reading and one QTimer per
// scheduled callback. Long delays are armed in slices of at most a day, so timers of weeks work too.
class SystemClock final : public QObject, public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    QDateTime now() const override;
    qint64 epochMs() const override;
    qint64 monotonicMs() const override;
    TimerId schedule(Duration delay, std::function<void()> fn, Duration interval = Duration::zero()) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

private:
    struct Entry;
    void arm(TimerId id);
    void fire(TimerId id);

    QElapsedTimer m_elapsed;
    TimerId m_nextId = 1;
    std::unordered_map<TimerId, std::unique_ptr<Entry>> m_entries;
};

} // namespace qb
