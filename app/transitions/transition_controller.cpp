#include "transitions/transition_controller.h"

#include <algorithm>
#include <cmath>

namespace qb {

TransitionController::TransitionController(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_frameTimer(clock), m_endTimer(clock)
{
}

TransitionController::~TransitionController() = default;

void TransitionController::setDuration(Duration duration)
{
    m_duration = duration;
}

double TransitionController::value() const
{
    if (!m_running)
        return m_restValue;
    if (m_duration <= Duration::zero())
        return 1.0;
    const double elapsed = double(m_clock.monotonicMs() - m_startedAtMs);
    return std::clamp(m_startValue + elapsed / double(m_duration.count()), m_startValue, 1.0);
}

void TransitionController::setValue(double value)
{
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    const bool wasRunning = m_running;
    m_frameTimer.stop();
    m_endTimer.stop();
    m_running = false;
    m_restValue = v;
    if (wasRunning)
        emit runningChanged(false);
    emit valueChanged(v);
    if (v >= 1.0)
        emit completed();
}

void TransitionController::forward()
{
    const double from = value();
    m_frameTimer.stop();
    m_endTimer.stop();
    if (from >= 1.0 || m_duration <= Duration::zero()) {
        setValue(1.0);
        return;
    }
    m_startValue = from;
    m_startedAtMs = m_clock.monotonicMs();
    const bool wasRunning = m_running;
    m_running = true;
    if (!wasRunning)
        emit runningChanged(true);
    const auto left = Duration(qint64(std::ceil((1.0 - from) * double(m_duration.count()))));
    m_endTimer.start(left, [this] { finish(); });
    m_frameTimer.startPeriodic(kFrameInterval, [this] { tick(); });
    emit valueChanged(from);
}

void TransitionController::stop()
{
    if (!m_running)
        return;
    const double v = value();
    m_frameTimer.stop();
    m_endTimer.stop();
    m_running = false;
    m_restValue = v;
    emit runningChanged(false);
    emit valueChanged(v);
}

void TransitionController::tick()
{
    if (m_running)
        emit valueChanged(value());
}

void TransitionController::finish()
{
    setValue(1.0);
}

} // namespace qb
