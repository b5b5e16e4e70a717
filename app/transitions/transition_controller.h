#pragma once

#include "core/clock.h"
#include "transitions/frame_pacing.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace qb {

// The animation controller of a slide transition: a value that runs from 0 to 1 over a duration
// on the injected clock. A run advances with the frames of the window it follows: at the start of
// every frame the progress is taken once from the clock (`frameValue`, what that frame draws) and
// `valueChanged` asks the layers for the next frame, so no frame is drawn twice or skipped and
// nothing ticks while nothing moves. The first frame at or after the end draws exactly 1 and
// completes the run; when no frames come (no window, or it is hidden), the run completes on the
// clock at its end. `value` is the progress of this moment, read from the clock. After each run
// that drew frames one log line gives its frames, fps and worst frame gap.
class TransitionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the slideshow")
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    // At the end of a run whose frames still arrive (one within this time), completion waits for
    // the next frame, at most `kLastFrameWait`.
    static constexpr Duration kFramesFlowing = std::chrono::milliseconds(100);
    static constexpr Duration kLastFrameWait = std::chrono::milliseconds(250);
    // A window shows its next frame about this long after it is asked for one (the platform's
    // update request), so the next frame is asked for this much before it is due.
    static constexpr qint64 kUpdateLatencyMs = FramePacer::kUpdateLatencyMs;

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

    // Frames of `window` pace the runs (the slide layers pass their window; null: none).
    void followFrames(QQuickWindow* window);
    // A frame is about to be made: takes its progress from the clock.
    void frameStarting();
    // The frame was shown: while running, the next one is asked for (`frameWanted`) one display
    // refresh after this one began, so frames come at the display's rate and no faster.
    void frameShown();
    void setFramePeriodMs(double ms) { m_pacer.setPeriodMs(ms); }
    // The display's refresh period of the window followed (60 Hz without one).
    double framePeriodMs() const { return m_pacer.periodMs(); }
    // The progress the frame being drawn shows.
    double frameValue() const { return m_running ? m_frameValue : m_restValue; }
    // The name the run's frame line is logged under (the transition being drawn).
    void setFrameLabel(const QString& label) { m_label = label; }
    // The frames of the current or the last run.
    const FrameRecord& frames() const { return m_record; }

signals:
    void valueChanged(double value);
    void runningChanged(bool running);
    // The value reached 1: the end of a run, or a value of 1 set directly.
    void completed();
    // A running transition wants its next frame drawn.
    void frameWanted();

private:
    double valueAt(qint64 ms) const;
    void endReached();
    void finish();
    void logFrames();

    Clock& m_clock;
    Duration m_duration = std::chrono::seconds(1);
    bool m_running = false;
    double m_restValue = 1.0;     // the value while stopped
    double m_startValue = 0.0;    // the value a run started from
    qint64 m_startedAtMs = 0;
    double m_frameValue = 0.0;
    FrameRecord m_record;
    bool m_logged = true;
    QString m_label;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_shownConnection;
    ClockTimer m_endTimer;
    FramePacer m_pacer;
};

} // namespace qb
