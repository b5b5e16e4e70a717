#pragma once

#include "core/clock.h"

#include <QtGlobal>

#include <optional>

namespace qb {

// The slow zoom of a "kenBurns" slide: from 1 to 1.08 over the slide's display time (at least
// 2 s, at most an hour), measured on the clock from the moment it starts. It is keyed: asking for
// the same key again keeps the running zoom (a repaint or a rebuild of the same slide), a new key
// starts a new one.
class KenBurns {
public:
    static constexpr double kZoom = 0.08;
    static constexpr int kMinSeconds = 2;
    static constexpr int kMaxSeconds = 3600;

    // How long the zoom of a slide shown for `seconds` runs.
    static Duration zoomDuration(int seconds);

    // Starts the zoom for `key` unless it is already the running one.
    void ensure(quint64 key, int seconds, qint64 nowMs);
    // Forgets the zoom (the slide left).
    void clear() { m_key.reset(); }

    bool isActive() const { return m_key.has_value(); }
    // 0 … 1: how far the zoom has run; 0 when there is none.
    double progress(qint64 nowMs) const;
    // The picture's scale: 1 + 0.08 × progress.
    double scale(qint64 nowMs) const { return 1.0 + kZoom * progress(nowMs); }
    bool isFinished(qint64 nowMs) const { return progress(nowMs) >= 1.0; }

private:
    std::optional<quint64> m_key;
    qint64 m_startedAtMs = 0;
    Duration m_duration = std::chrono::seconds(kMinSeconds);
};

} // namespace qb
