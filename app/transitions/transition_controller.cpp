/*
 * Turns clock time into the progress of a run and reports it through signals. forward() notes a
 * start time and value and arms an end timer; each frame of the followed window then takes its
 * progress in frameStarting, and once shown lets the pacer ask for the next. A run ends through
 * finish(), reached from a frame or from the timer, whichever comes first, and setValue() then
 * stops both timers. Progress is computed from the start time rather than added up, so late or
 * missing frames don't distort it.
 */
#include "transitions/transition_controller.h"

#include "core/print.h"

#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace qb {

TransitionController::TransitionController(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_endTimer(clock), m_pacer(clock, [this] {
          if (m_running)
              emit frameWanted();
      })
{
}

TransitionController::~TransitionController() = default;

void TransitionController::setDuration(Duration duration)
{
    m_duration = duration;
}

double TransitionController::valueAt(qint64 ms) const
{
    if (m_duration <= Duration::zero())
        return 1.0;
    const double elapsed = double(ms - m_startedAtMs);
    // The speed is that of a full run, so a run starting part way is shorter: from 0.25 with 1000
    // ms, 500 ms later the value is 0.75, and it reaches 1 after 750 ms.
    return std::clamp(m_startValue + elapsed / double(m_duration.count()), m_startValue, 1.0);
}

double TransitionController::value() const
{
    if (!m_running)
        return m_restValue;
    return valueAt(m_clock.monotonicMs());
}

void TransitionController::setValue(double value)
{
    // Checked before clamping because std::clamp passes NaN through.
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    const bool wasRunning = m_running;
    m_endTimer.stop();
    m_pacer.stop();
    // The state is settled before the signals go out, so a handler that reads value() or
    // isRunning() sees the stopped controller.
    m_running = false;
    m_restValue = v;
    if (wasRunning) {
        logFrames();
        emit runningChanged(false);
    }
    emit valueChanged(v);
    if (v >= 1.0)
        emit completed();
}

void TransitionController::forward()
{
    const double from = value();
    m_endTimer.stop();
    if (from >= 1.0 || m_duration <= Duration::zero()) {
        setValue(1.0);
        return;
    }
    // A restart during a run closes the old frame record before begin() below starts a new one;
    // runningChanged is not emitted again.
    if (m_running)
        logFrames();
    m_startValue = from;
    m_frameValue = from;
    m_startedAtMs = m_clock.monotonicMs();
    m_record.begin(m_startedAtMs);
    m_logged = false;
    const bool wasRunning = m_running;
    m_running = true;
    if (!wasRunning)
        emit runningChanged(true);
    // Rounded up so that the timer is not due before the value has reached 1.
    const auto left = Duration(qint64(std::ceil((1.0 - from) * double(m_duration.count()))));
    m_endTimer.start(left, [this] { endReached(); });
    emit valueChanged(from);
}

void TransitionController::stop()
{
    if (!m_running)
        return;
    // Read while m_running is still set; afterwards value() would return the old rest value.
    const double v = value();
    m_endTimer.stop();
    m_pacer.stop();
    m_running = false;
    m_restValue = v;
    logFrames();
    emit runningChanged(false);
    emit valueChanged(v);
}

void TransitionController::followFrames(QQuickWindow* window)
{
    if (m_window == window)
        return;
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_shownConnection);
    m_window = window;
    if (window) {
        // Emitted on the window's own thread once per frame, before the items are synchronised.
        m_frameConnection = connect(window, &QQuickWindow::afterAnimating, this, &TransitionController::frameStarting);
        // Emitted where the frame was rendered (perhaps a render thread): handled on this thread.
        m_shownConnection =
            connect(window, &QQuickWindow::frameSwapped, this, &TransitionController::frameShown, Qt::QueuedConnection);
        const qreal hz = window->screen() ? window->screen()->refreshRate() : 60.0;
        // A missing or zero refresh rate counts as 60 Hz, a period of about 16.7 ms; the limits
        // keep the period between about 4.2 and 41.7 ms.
        m_pacer.setPeriodMs(1000.0 / std::clamp<qreal>(hz > 0 ? hz : 60.0, 24.0, 240.0));
    }
}

void TransitionController::frameShown()
{
    // This call is queued, so it may belong to a frame begun before the run; it must not pace the
    // run until the run has a frame of its own.
    if (!m_running || m_record.frames() == 0)
        return;
    m_pacer.frameShown();
}

void TransitionController::frameStarting()
{
    if (!m_running)
        return;
    const qint64 now = m_clock.monotonicMs();
    m_record.frame(now);
    m_pacer.frameBegan(now);
    const double v = valueAt(now);
    if (v >= 1.0) {
        finish();
        return;
    }
    m_frameValue = v;
    emit valueChanged(v);
}

// The run's time is up. While frames arrive, the next one draws the end; without frames the
// run ends now.
void TransitionController::endReached()
{
    const qint64 now = m_clock.monotonicMs();
    const bool flowing = m_record.frames() > 0 && now - m_record.lastFrameMs() < kFramesFlowing.count();
    if (flowing) {
        // Normally frameStarting finishes the run first, and setValue then stops this timer; it
        // only fires if the expected frame does not come.
        m_endTimer.start(kLastFrameWait, [this] { finish(); });
        return;
    }
    finish();
}

void TransitionController::finish()
{
    m_frameValue = 1.0;
    setValue(1.0);
}

void TransitionController::logFrames()
{
    // Keeps a run to one log line, whichever of setValue, stop or a restart closes it.
    if (m_logged || m_record.frames() == 0)
        return;
    m_logged = true;
    m_record.end(m_clock.monotonicMs());
    appPrint(m_record.line(m_label));
}

} // namespace qb
