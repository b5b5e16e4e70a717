/*
 * Puts off making the network and player backends until load() or first use, and finds the picture
 * a saved playlist opens with. Both wrappers run their factory at most once and forward to what it
 * made. The picture search goes from the saved text through the parsed slides to a file lookup,
 * and ends without a picture at the first of these that yields nothing.
 */
#include "startup_warmup.h"

#include "core/print.h"
#include "media/file_cache.h"
#include "media/media_cache.h"
#include "playlist/playlist_reading.h"
#include "playlist/playlist_records.h"
#include "playlist/saved_playlist.h"
#include "slideshow/slide_kind.h"

#include <QFileInfo>

#include <exception>

namespace qb {

DeferredConnectivity::DeferredConnectivity(std::function<std::unique_ptr<Connectivity>()> make, QObject* parent)
    : Connectivity(parent)
    , m_make(std::move(make))
{
}

void DeferredConnectivity::load()
{
    if (m_loaded || !m_make)
        return;
    // Set before m_make runs, so a factory that returns null is not tried again, and isLoaded() is
    // true even without a backend.
    m_loaded = true;
    m_inner = m_make();
    // Passes the backend's signal on as this object's own, so listeners connected before loading
    // hear it too.
    if (m_inner)
        connect(m_inner.get(), &Connectivity::changed, this, &Connectivity::changed);
}

QCoro::Task<std::optional<QStringList>> DeferredConnectivity::connectionTypes()
{
    load();
    if (!m_inner)
        co_return std::nullopt; // nothing can tell: callers treat it as online
    co_return co_await m_inner->connectionTypes();
}

DeferredPlayers::DeferredPlayers(std::function<std::unique_ptr<VideoPlayerFactory>()> make)
    : m_make(std::move(make))
{
}

void DeferredPlayers::load()
{
    if (m_loaded || !m_make)
        return;
    m_loaded = true;
    m_inner = m_make();
}

std::unique_ptr<VideoPlayer> DeferredPlayers::makePlayer(PlayerKind kind)
{
    load();
    return m_inner ? m_inner->makePlayer(kind) : nullptr;
}

void DeferredPlayers::prepare(PlayerKind kind)
{
    load();
    if (m_inner)
        m_inner->prepare(kind);
}

QCoro::Task<std::optional<SavedPicture>> firstSavedPicture(SavedPlaylist& saved, StoredFile storedFile)
{
    const std::optional<QString> body = saved.read();
    if (!body)
        co_return std::nullopt;
    const std::optional<Playlist> playlist = co_await PlaylistReading::readPlaylist(body->toUtf8(), false);
    if (!playlist)
        co_return std::nullopt;
    for (const nlohmann::ordered_json& slide : playlist->slides) {
        const QString url = PlaylistRecords::url(slide);
        const SlideKind kind = slideKindOf(PlaylistRecords::type(slide));
        if (url.isEmpty() || kind == SlideKind::None)
            continue;
        // The first playable slide decides: with an empty address, then a video, then a picture,
        // the result is none, not the picture.
        if (kind != SlideKind::Image)
            co_return std::nullopt;
        const std::optional<QString> file = storedFile ? storedFile(url) : std::nullopt;
        if (!file)
            co_return std::nullopt;
        co_return SavedPicture{url, *file};
    }
    co_return std::nullopt;
}

// Both functions are taken by value, so they live on in the coroutine while the playlist is read.
QCoro::Task<> decodeFirstSavedPicture(SavedPlaylist& saved, StoredFile storedFile,
                                      std::function<void(const SavedPicture&)> decode)
{
    const std::optional<SavedPicture> first = co_await firstSavedPicture(saved, std::move(storedFile));
    if (first && decode)
        decode(*first);
}

StoredFile storedFileIn(MediaCache& cache)
{
    // Captures the cache by reference: it must outlive every copy of the returned function.
    return [&cache](const QString& url) -> std::optional<QString> {
        try {
            const std::optional<FileRecord> record = cache.fileCache().getFileFromStore(url);
            if (record && QFileInfo::exists(record->path))
                return record->path;
        } catch (const std::exception& e) {
            appPrint(QStringLiteral("⚠️ Media cache lookup failed: ") + QString::fromUtf8(e.what()));
        }
        return std::nullopt;
    };
}

} // namespace qb
