#pragma once

#include "core/clock.h"

#include <QObject>

namespace qb {

// Tells the pairing screen's spinner when to animate: always during the first 65 seconds, then
// for 5 seconds in every minute, so the picture stays alive without a constant redraw. A tick every
// 5 s; after ticks 1…11 it runs, after later ticks only on multiples of 12. runningChanged fires
// only when the state flips.
class CalmSpinner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    static constexpr Duration kTick = std::chrono::seconds(5);
    static constexpr int kTicksPerMinute = 12;

    explicit CalmSpinner(Clock& clock, QObject* parent = nullptr);

    bool running() const { return m_running; }
    int ticks() const { return m_ticks; }

Q_SIGNALS:
    void runningChanged();

private:
    void tick();

    ClockTimer m_timer;
    int m_ticks = 0;
    bool m_running = true;
};

} // namespace qb
