#pragma once

#include "core/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qb {

// The animation controller of a slide transition: a value that runs from 0 to 1 over a duration
// on the injected clock. The value is computed from the clock whenever it is read, so a painter
// always sees the exact progress of the moment it paints; while running, `valueChanged` is
// emitted about every frame (16 ms) and `completed` once when the value reaches 1.
class TransitionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the slideshow")
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    static constexpr Duration kFrameInterval = std::chrono::milliseconds(16);

    // A new controller rests at value 1 (nothing to animate) with a duration of 1 s.
    explicit TransitionController(Clock& clock, QObject* parent = nullptr);
    ~TransitionController() override;

    Clock& clock() const { return m_clock; }

    Duration duration() const { return m_duration; }
    // A duration of zero or less makes every run complete at once.
    void setDuration(Duration duration);

    double value() const;
    bool isRunning() const { return m_running; }
    bool isCompleted() const { return !m_running && m_restValue >= 1.0; }

    // Stops and sets the value (clamped to 0..1); setting 1 completes the transition.
    void setValue(double value);
    // Stops at 0.
    void reset() { setValue(0.0); }
    // Runs from the current value to 1.
    void forward();
    // Stops where the value is now.
    void stop();

signals:
    void valueChanged(double value);
    void runningChanged(bool running);
    // The value reached 1: the end of a run, or a value of 1 set directly.
    void completed();

private:
    void tick();
    void finish();

    Clock& m_clock;
    Duration m_duration = std::chrono::seconds(1);
    bool m_running = false;
    double m_restValue = 1.0;     // the value while stopped
    double m_startValue = 0.0;    // the value a run started from
    qint64 m_startedAtMs = 0;
    ClockTimer m_frameTimer;
    ClockTimer m_endTimer;
};

} // namespace qb
