// A playlist reply as the pairing flow, the refresh and the saved playlist read it, and every value
// reader run over its header and slides, as the slideshow does.

#include "fuzz_check.h"
#include "playlist/playlist_records.h"

#include <cstddef>
#include <cstdint>

using qb::PlaylistRecords;
using Json = PlaylistRecords::Json;

// libFuzzer calls this once before the first input, so the message handler is in place before
// anything is parsed.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return qbfuzz::quietQt();
}

// Results cast to void are not judged: those readers run so that a crash or a sanitizer report on
// odd values surfaces. Where a result has a fixed range, a check aborts the run instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // QByteArray copies the input, which libFuzzer hands over read-only and without a terminating
    // NUL.
    const std::optional<qb::Playlist> playlist =
        PlaylistRecords::parsePlaylist(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // A refused reply is a valid outcome, not a failure; returning 0 still lets libFuzzer keep the
    // input in its corpus.
    if (!playlist)
        return 0;
    const Json& header = playlist->header;
    QB_FUZZ_CHECK(header.is_object());
    const int degrees = PlaylistRecords::orientationDegrees(header);
    QB_FUZZ_CHECK(degrees == 0 || degrees == 90);
    (void)PlaylistRecords::orientation(header);
    (void)PlaylistRecords::globalAutorefresh(header);
    (void)PlaylistRecords::defaultAutorefresh(header);
    (void)PlaylistRecords::autorefreshMinutes(header);
    (void)PlaylistRecords::counterEnabled(header);
    (void)PlaylistRecords::counterUrl(header);
    (void)PlaylistRecords::accountType(header);
    (void)PlaylistRecords::providerId(header);
    (void)PlaylistRecords::city(header);
    (void)PlaylistRecords::country(header);
    (void)PlaylistRecords::longitude(header);
    (void)PlaylistRecords::latitude(header);
    (void)PlaylistRecords::isExpired(header);
    if (const auto player = PlaylistRecords::player(header))
        QB_FUZZ_CHECK(player->is_object());
    // Runs both converters on whatever JSON types the input put in the header, under any key.
    for (const auto& [key, value] : header.items()) {
        (void)PlaylistRecords::textOf(value);
        (void)PlaylistRecords::integerOf(value);
    }
    for (const Json& slide : playlist->slides) {
        const QString type = PlaylistRecords::type(slide);
        (void)PlaylistRecords::url(slide);
        const int timing = PlaylistRecords::dataTiming(slide);
        // Both ends are allowed, and so are negative values.
        QB_FUZZ_CHECK(timing >= -86400 && timing <= 86400);
        (void)PlaylistRecords::transition(slide);
        (void)PlaylistRecords::medianame(slide);
        (void)PlaylistRecords::mediaId(slide);
        (void)PlaylistRecords::ad(slide);
        (void)PlaylistRecords::impressionsLeft(slide);
        (void)PlaylistRecords::slideCounterUrl(slide);
        (void)PlaylistRecords::relayUrl(slide);
        // Each bool counts as 0 or 1: a type no predicate knows sums to 0 and passes, one claimed
        // by two sums to 2 and aborts.
        QB_FUZZ_CHECK(int(PlaylistRecords::isImageType(type)) + int(PlaylistRecords::isVideoType(type))
                          + int(PlaylistRecords::isLiveType(type))
                      <= 1);
    }
    const QString signature = PlaylistRecords::playlistSig(playlist->slides);
    // The copied slides live at other addresses, so an equal signature shows that it depends on
    // their content alone.
    std::vector<Json> copied = playlist->slides;
    QB_FUZZ_CHECK(PlaylistRecords::playlistSig(copied) == signature);
    return 0;
}
