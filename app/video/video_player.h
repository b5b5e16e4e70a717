#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace qb {

class VideoFrames;

// Which player plays a video: libmpv (the general-purpose player) or Qt Multimedia (the platform
// player).
enum class PlayerKind { Mpv, QtMultimedia };

// The kind's name in the log and in live candidates: "mk" for libmpv, "exo" for Qt Multimedia.
QString playerKindName(PlayerKind kind);

// What a player opens: a file path or a network address, the request headers sent with every
// request of a network source, and extra options by name ("live", "demuxer", "cache").
struct VideoSource {
    QString source;
    bool local = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QMap<QString, QString> options;
};

// The last guard before an engine sees a source: what a player may hand its engine, or none.
// A network source must keep the one rule for media addresses (net/media_address.h) and is
// handed over in the checked form; a local one must be an absolute path (the media cache's
// files). Anything else (file: and other schemes, bare or relative paths given as addresses, the
// engines' own sources such as edl://, av:// or memory://) is refused by the player: one log line
// and failed().
struct OpenableSource {
    QString text; // for the engine: the checked address, or the path
    bool local = false;
};
std::optional<OpenableSource> openableSource(const VideoSource& source);

// One video player: one decoder, one picture. Opening starts playback; opened() comes once the
// first picture is ready to be drawn, failed() when the source cannot be played. The pictures go
// to frames(), which the view's VideoSurface draws.
//
// Thread rules: a player is made, used and released on the UI thread, and every signal reaches
// its receivers on the UI thread. frames() may be read from any thread.
class VideoPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~VideoPlayer() override = default;

    virtual PlayerKind kind() const = 0;
    // Opens the source and starts playing it; once per player.
    virtual void open(const VideoSource& source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Seconds; none until the player knows.
    virtual std::optional<double> duration() const = 0;
    virtual double position() const = 0;
    // 0 … 100.
    virtual void setVolume(int percent) = 0;
    // A frozen() report after this long without a new picture while playing; zero = never.
    virtual void setFreezeLimit(Duration limit) = 0;
    // The pictures of this player; shared with the view, which may hold them a little longer.
    virtual std::shared_ptr<VideoFrames> frames() const = 0;
    // Stops playback and frees the decoder; nothing is reported after it. Idempotent; the
    // destructor releases too.
    virtual void release() = 0;

Q_SIGNALS:
    void opened();
    void failed(const QString& error);
    // A problem the player reports while it goes on trying, e.g. a stream segment that cannot be
    // opened or an HTTP error; whether it ends anything is the listener's call (a live view).
    void errorMessage(const QString& message);
    void durationChanged(double seconds);
    void frozen();
    void ended();
    // The playback position in seconds, as it changes while playing.
    void positionChanged(double seconds);
};

// Makes the players of one kind each; the composition root owns the production one.
class VideoPlayerFactory {
public:
    virtual ~VideoPlayerFactory() = default;
    virtual std::unique_ptr<VideoPlayer> makePlayer(PlayerKind kind) = 0;
    // A player of `kind` will probably be made soon: load its engine in the background, once.
    // Never waits.
    virtual void prepare(PlayerKind kind) { Q_UNUSED(kind); }
};

// Awaits the first of opened() and failed() of a player that was just opened, for at most `limit`.
// Answers the error; an empty text when it opened. The player must outlive the wait or be
// released (then the limit ends the wait).
QCoro::Task<QString> waitUntilOpened(Clock& clock, VideoPlayer& player, Duration limit);

} // namespace qb
