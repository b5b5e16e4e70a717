/*
 * Parses a playlist body into header, slides and an optional signature, in place or on a worker
 * depending on its size. The tasks run the same playlistNow() and replyNow() on either route, so
 * the result does not depend on the thread. playlistNow() refuses a body that does not start with
 * an object, while replyNow() takes any array and reports what it found through flags.
 */
#include "playlist_reading.h"

#include "core/json_reader.h"
#include "core/off_thread.h"

#include <iterator>
#include <utility>

namespace qb {

std::optional<Playlist> PlaylistReading::playlistNow(const QByteArray& body, bool withSignature)
{
    std::optional<Playlist> playlist = PlaylistRecords::parsePlaylist(body);
    if (playlist && withSignature)
        playlist->signature = PlaylistRecords::playlistSig(playlist->slides);
    return playlist;
}

PlaylistReading::Reply PlaylistReading::replyNow(const QByteArray& body, const char* reader, bool withSignature)
{
    using Json = PlaylistRecords::Json;
    Reply reply;
    Json list = JsonReader::parse(body, reader);
    // Set before the early return, so that a body that is no array can still be named.
    reply.typeName = list.type_name();
    if (!list.is_array())
        return reply;
    reply.isList = true;
    reply.empty = list.empty();
    // front() is undefined on an empty array, hence the test before it.
    reply.hasHeader = !list.empty() && list.front().is_object();
    auto slide = list.begin();
    // Steps past the header only when there is one: [{},1,2] gives the slides 1 and 2, [3,1,2]
    // gives all three.
    if (reply.hasHeader)
        reply.playlist.header = std::move(*slide++);
    reply.playlist.slides.reserve(size_t(std::distance(slide, list.end())));
    for (; slide != list.end(); ++slide)
        reply.playlist.slides.push_back(std::move(*slide));
    if (withSignature)
        reply.playlist.signature = PlaylistRecords::playlistSig(reply.playlist.slides);
    return reply;
}

QCoro::Task<std::optional<Playlist>> PlaylistReading::readPlaylist(QByteArray body, bool withSignature)
{
    if (body.size() <= kInPlaceBytes)
        co_return playlistNow(body, withSignature);
    // The work is a named object: a lambda made inside the co_await expression is destroyed twice
    // by GCC 12.
    auto work = [body = std::move(body), withSignature] { return playlistNow(body, withSignature); };
    std::optional<Playlist> playlist = co_await offThread(std::move(work));
    co_return playlist;
}

QCoro::Task<PlaylistReading::Reply> PlaylistReading::readReply(QByteArray body, const char* reader, bool withSignature)
{
    if (body.size() <= kInPlaceBytes)
        co_return replyNow(body, reader, withSignature);
    // `reader` crosses to the worker as a bare pointer, so its text must last until the work is
    // done, as a string literal does.
    auto work = [body = std::move(body), reader, withSignature] { return replyNow(body, reader, withSignature); };
    Reply reply = co_await offThread(std::move(work));
    co_return reply;
}

} // namespace qb
