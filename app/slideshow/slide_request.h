#pragma once

#include "core/stale_guard.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace qb {

// One slide change handed by the sequencer to the handler of the slide's kind: "show this slide
// for this change". The guard turns stale when the change is superseded (a newer change, a
// playlist swap, the stand-by halt) or the screen ends.
struct SlideRequest {
    nlohmann::ordered_json slide;
    QString url;
    QString type;
    int index = 0;                // the slide's position in the playlist
    int seconds = 10;             // "data_timing" as read (0 and negative values included)
    std::optional<QString> file;  // the cached file, none = from the network
    QDateTime startAt;            // server-corrected
    QDateTime endAt;
    StaleGuard guard{nullptr};
    // The handler made progress while the slide prepares (a live stream starting, another
    // candidate tried): the watchdog allows `seconds` until the next mark. Empty: not told.
    std::function<void(int seconds)> markProgress;

    quint64 generation() const { return guard.generation(); }
};

// What a handler answers. Shown: the slide is on screen (or playing) and ends after `seconds`;
// countPlay says whether this showing is a play to count. Failed: it could not be shown (reason
// for the log); the sequencer moves on to the next slide. Superseded: a newer slide change took
// over while it was prepared; the sequencer ignores the answer.
struct SlideOutcome {
    enum class Kind { Shown, Failed, Superseded };
    Kind kind = Kind::Superseded;
    int seconds = 10;
    bool countPlay = false;
    QString reason;

    static SlideOutcome shown(int seconds, bool countPlay)
    {
        return SlideOutcome{Kind::Shown, seconds, countPlay, {}};
    }
    static SlideOutcome failed(QString reason) { return SlideOutcome{Kind::Failed, 0, false, std::move(reason)}; }
    static SlideOutcome superseded() { return SlideOutcome{}; }
};

} // namespace qb
