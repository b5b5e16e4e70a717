#pragma once

#include "playlist_records.h"

#include <QByteArray>
#include <QCoroTask>

#include <optional>

namespace qb {

// Reading playlist replies without holding the UI thread. A playlist of 100,000 slides is a body of
// about 7 MB: reading it takes a third of a second and its signature as long again, so a body past
// kInPlaceBytes is read on a worker (core/off_thread.h) while the screen goes on; a small one is
// read where it is, at once. Either way the slides' signature comes with them.
class PlaylistReading {
public:
    PlaylistReading() = delete;

    static constexpr qsizetype kInPlaceBytes = 256 * 1024;

    // PlaylistRecords::parsePlaylist's rule (a JSON array whose first element is an object),
    // with the signature filled in unless `withSignature` is false.
    static QCoro::Task<std::optional<Playlist>> readPlaylist(QByteArray body, bool withSignature = true);

    // A reply of the refresh paths: any JSON array counts as a list. Element 0 is the header when
    // it is an object; the slides are the elements after it (every element when there is none).
    struct Reply {
        bool isList = false;    // the body is a JSON array
        bool hasHeader = false; // and its element 0 is an object
        bool empty = true;      // the array has no element
        const char* typeName = "discarded"; // the JSON type of the body, for log lines
        Playlist playlist;      // header ({} without one), slides and their signature
    };
    // `reader` names the place in the log line of a refused body. Without `withSignature` the
    // reply's playlist has none (for readers that only fetch its media or settings).
    static QCoro::Task<Reply> readReply(QByteArray body, const char* reader = "playlist reply",
                                        bool withSignature = true);

    // The same two, here and now (what the tasks run, on whichever thread).
    static std::optional<Playlist> playlistNow(const QByteArray& body, bool withSignature = true);
    static Reply replyNow(const QByteArray& body, const char* reader = "playlist reply", bool withSignature = true);
};

} // namespace qb
