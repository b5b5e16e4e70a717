#pragma once

// What the player does while the splash shows: the work the first picture does not need is moved
// off the way to the splash, and the first picture itself is decoded before its screen asks.

#include "net/connectivity.h"
#include "video/video_player.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class MediaCache;
class SavedPlaylist;

// The operating system's network facts, with their backend (a plugin that may ask the system bus)
// loaded by load() or at the first question, whichever comes first.
class DeferredConnectivity final : public Connectivity {
    Q_OBJECT

public:
    explicit DeferredConnectivity(std::function<std::unique_ptr<Connectivity>()> make, QObject* parent = nullptr);

    void load();
    bool isLoaded() const { return m_loaded; }

    QCoro::Task<std::optional<QStringList>> connectionTypes() override;

private:
    std::function<std::unique_ptr<Connectivity>()> m_make;
    std::unique_ptr<Connectivity> m_inner;
    bool m_loaded = false;
};

// The video players, made by load() or at the first player asked for, whichever comes first (the
// production factory asks the audio system for its outputs when it is made).
class DeferredPlayers final : public VideoPlayerFactory {
public:
    explicit DeferredPlayers(std::function<std::unique_ptr<VideoPlayerFactory>()> make);

    void load();
    bool isLoaded() const { return m_loaded; }

    std::unique_ptr<VideoPlayer> makePlayer(PlayerKind kind) override;
    void prepare(PlayerKind kind) override;

private:
    std::function<std::unique_ptr<VideoPlayerFactory>()> m_make;
    std::unique_ptr<VideoPlayerFactory> m_inner;
    bool m_loaded = false;
};

struct SavedPicture {
    QString url;
    QString file;
};

// The picture a start from the saved playlist opens with: the first slide the slideshow would play
// (slides without an address or of no known kind are passed over, as the slideshow does), when it
// is a picture whose file `storedFile` finds on disk. None without a saved playlist, when a video
// or live stream comes first, or when the picture is not downloaded yet. A long saved playlist is
// read off the UI thread.
using StoredFile = std::function<std::optional<QString>(const QString& url)>;
QCoro::Task<std::optional<SavedPicture>> firstSavedPicture(SavedPlaylist& saved, StoredFile storedFile);

// firstSavedPicture, then `decode` with the picture when there is one.
QCoro::Task<> decodeFirstSavedPicture(SavedPlaylist& saved, StoredFile storedFile,
                                      std::function<void(const SavedPicture&)> decode);

// The file of an address in the media store when it is there on disk, looked up without marking it
// used; a store that cannot be read is one log line and no file.
StoredFile storedFileIn(MediaCache& cache);

} // namespace qb
