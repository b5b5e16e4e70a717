#pragma once

#include "core/clock.h"
#include "video/video_frames.h"
#include "video/video_player.h"

#include <QHash>
#include <QImage>
#include <QStringList>

#include <memory>
#include <vector>
#include <optional>

namespace qbtest {

// How a fake player behaves once opened, per source.
struct PlayerScript {
    qb::Duration openDelay = std::chrono::milliseconds(200); // until the first picture (or the error)
    QString error;                                           // non-empty: opening fails with it
    bool hang = false;                                       // neither opens nor fails
    std::optional<double> duration;                          // seconds, known from the first picture
    qb::Duration durationDelay = qb::Duration::zero();       // the duration comes this much later
    // A stream: once opened its position moves by one second every second (positionChanged) …
    bool moves = false;
    // … until this long after opening, when it freezes (none = never).
    std::optional<qb::Duration> freezeAfter;
    // The first picture comes this much after the opening instead of with it (the position may
    // move before it, as a real renderer can lag behind the decoder).
    qb::Duration pictureAfter = qb::Duration::zero();
    // Error messages of the running player (errorMessage()), this long after open().
    QList<QPair<qb::Duration, QString>> messages;
};

// What the fake players of one test did, shared by the factory and its players.
struct PlayerLedger {
    QHash<QString, PlayerScript> scripts; // by source (file path or address)
    PlayerScript fallback;
    QStringList opened;                   // sources, in order
    QList<qb::PlayerKind> kinds;
    int made = 0;
    int alive = 0;   // made and not yet released
    int maxAlive = 0;
    int released = 0;
    QList<qb::VideoSource> sources;  // what each open() got, in order
    int liveAlive = 0;   // players opened with the "live" option and not yet released
    int maxLiveAlive = 0;
    QList<qb::PlayerKind> prepared; // the kinds the factory was asked to load ahead, in order
};

// A player on the virtual clock: its first picture carries the source as its text "src".
class FakeVideoPlayer final : public qb::VideoPlayer {
public:
    FakeVideoPlayer(qb::Clock& clock, qb::PlayerKind kind, std::shared_ptr<PlayerLedger> ledger)
        : m_clock(clock), m_kind(kind), m_ledger(std::move(ledger)), m_frames(qb::VideoFrames::makeShared()),
          m_timer(clock), m_durationTimer(clock), m_positionTimer(clock)
    {
        ++m_ledger->made;
        m_ledger->maxAlive = std::max(m_ledger->maxAlive, ++m_ledger->alive);
    }
    ~FakeVideoPlayer() override { release(); }

    qb::PlayerKind kind() const override { return m_kind; }
    void open(const qb::VideoSource& source) override
    {
        m_source = source;
        m_ledger->opened << source.source;
        m_ledger->kinds << m_kind;
        m_ledger->sources << source;
        if (source.options.contains(QStringLiteral("live"))) {
            m_live = true;
            m_ledger->maxLiveAlive = std::max(m_ledger->maxLiveAlive, ++m_ledger->liveAlive);
        }
        const PlayerScript script = m_ledger->scripts.value(source.source, m_ledger->fallback);
        for (const auto& [after, text] : script.messages) {
            auto timer = std::make_unique<qb::ClockTimer>(m_clock);
            timer->start(after, [this, text] { Q_EMIT errorMessage(text); });
            m_messageTimers.push_back(std::move(timer));
        }
        if (script.hang)
            return;
        m_timer.start(script.openDelay, [this, script] {
            if (!script.error.isEmpty()) {
                Q_EMIT failed(script.error);
                return;
            }
            QImage picture(4, 2, QImage::Format_RGB32);
            picture.fill(Qt::darkBlue);
            picture.setText(QStringLiteral("src"), m_source.source);
            if (script.pictureAfter > qb::Duration::zero())
                m_pictureTimer.start(script.pictureAfter, [this, picture] { m_frames->publish(picture); });
            else
                m_frames->publish(picture);
            m_playing = true;
            if (script.duration && script.durationDelay <= qb::Duration::zero())
                m_duration = script.duration;
            if (script.moves) {
                const qint64 openedAt = m_clock.monotonicMs();
                m_positionTimer.startPeriodic(std::chrono::seconds(1), [this, script, openedAt] {
                    if (script.freezeAfter && m_clock.monotonicMs() - openedAt >= script.freezeAfter->count())
                        return;
                    m_position += 1.0;
                    Q_EMIT positionChanged(m_position);
                });
            }
            Q_EMIT opened();
            if (script.duration && script.durationDelay > qb::Duration::zero()) {
                m_durationTimer.start(script.durationDelay, [this, script] {
                    m_duration = script.duration;
                    Q_EMIT durationChanged(*script.duration);
                });
            }
        });
    }
    void play() override { m_playing = true; }
    void pause() override { m_playing = false; }
    std::optional<double> duration() const override { return m_duration; }
    double position() const override { return m_position; }
    void setVolume(int) override {}
    void setFreezeLimit(qb::Duration) override {}
    std::shared_ptr<qb::VideoFrames> frames() const override { return m_frames; }
    void release() override
    {
        if (m_released)
            return;
        m_released = true;
        m_timer.stop();
        m_durationTimer.stop();
        m_positionTimer.stop();
        m_pictureTimer.stop();
        m_messageTimers.clear();
        if (m_live)
            --m_ledger->liveAlive;
        --m_ledger->alive;
        ++m_ledger->released;
    }

    bool playing() const { return m_playing; }
    bool released() const { return m_released; }

private:
    qb::Clock& m_clock;
    qb::PlayerKind m_kind;
    std::shared_ptr<PlayerLedger> m_ledger;
    std::shared_ptr<qb::VideoFrames> m_frames;
    qb::ClockTimer m_timer;
    qb::ClockTimer m_durationTimer;
    qb::ClockTimer m_positionTimer;
    qb::ClockTimer m_pictureTimer{m_clock};
    std::vector<std::unique_ptr<qb::ClockTimer>> m_messageTimers;
    double m_position = 0;
    bool m_live = false;
    qb::VideoSource m_source;
    std::optional<double> m_duration;
    bool m_playing = false;
    bool m_released = false;
};

class FakeVideoPlayers final : public qb::VideoPlayerFactory {
public:
    FakeVideoPlayers(qb::Clock& clock, std::shared_ptr<PlayerLedger> ledger)
        : m_clock(clock), m_ledger(std::move(ledger))
    {
    }
    std::unique_ptr<qb::VideoPlayer> makePlayer(qb::PlayerKind kind) override
    {
        return std::make_unique<FakeVideoPlayer>(m_clock, kind, m_ledger);
    }
    void prepare(qb::PlayerKind kind) override { m_ledger->prepared << kind; }

private:
    qb::Clock& m_clock;
    std::shared_ptr<PlayerLedger> m_ledger;
};

// The source a video layer's pictures came from ("" when there is none).
inline QString videoLayerSource(const std::shared_ptr<qb::VideoFrames>& frames)
{
    return frames ? frames->latest().text(QStringLiteral("src")) : QString();
}

} // namespace qbtest
