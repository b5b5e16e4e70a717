#pragma once

#include "core/json_reader.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace qb {

// A playlist as the server delivers it: the header object (element 0 of the reply) and the slide
// records (elements 1 … n, in play order). Records stay JSON objects, so keys this player does not
// know pass through unchanged; the readers of PlaylistRecords take the values they need.
struct Playlist {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::vector<nlohmann::ordered_json> slides;
    // PlaylistRecords::playlistSig(slides) when it is already known (worked out where the list was
    // read); whoever changes `slides` sets it again or clears it.
    std::optional<QString> signature;
};

// Reading playlist replies and records. Every reader accepts any JSON value (a record that is not
// an object reads as an empty one) and answers its default instead of throwing.
//
// Values may arrive as numbers or as texts:
// - Text: a string gives its content; a number or a boolean gives its JSON text (12.5 → "12.5");
//   null, objects and arrays count as absent.
// - Integer: the text form above, trimmed, must be an optional sign followed by ASCII digits
//   (" 7 " → 7, "+7" → 7, "-3" → -3); 7.5, 7.0, "7s", true and "" do not parse. A value outside the
//   range of int does not parse either (no saturation): the reader falls back to its default.
class PlaylistRecords {
public:
    using Json = nlohmann::ordered_json;

    PlaylistRecords() = delete;

    // Nesting deeper than this (arrays and objects inside each other) is not a playlist.
    static constexpr int kMaxDepth = JsonLimits::kMaxDepth;

    // The reply as a playlist: a JSON array whose first element is an object. Anything else —
    // invalid JSON, another shape, the plain words of the pairing replies, an empty body — gives
    // none. Malformed UTF-8 inside the body is read as U+FFFD, as it is once the body has been kept
    // as text.
    static std::optional<Playlist> parsePlaylist(const QByteArray& body);

    // The value rules above, on one value and on a record's key.
    static std::optional<QString> textOf(const Json& value);
    static std::optional<int> integerOf(const Json& value);
    static std::optional<QString> textAt(const Json& record, std::string_view key);
    static std::optional<int> integerAt(const Json& record, std::string_view key);

    // Header.
    static QString orientation(const Json& header);      // "orientation", default "H"
    static int orientationDegrees(const Json& header);   // 0 for "H", any other value 90
    static int globalAutorefresh(const Json& header);    // seconds; 0 or less = not set
    static int defaultAutorefresh(const Json& header);   // seconds, default 900
    static int autorefreshMinutes(const Json& header);   // "autorefresh"; 0 = off
    static bool counterEnabled(const Json& header);      // "counter" is exactly "yes"
    static QString counterUrl(const Json& header);       // default ""
    static QString accountType(const Json& header);
    static QString providerId(const Json& header);
    static QString city(const Json& header);
    static QString country(const Json& header);
    static QString longitude(const Json& header);
    static QString latitude(const Json& header);
    static bool isExpired(const Json& header);           // "expire_date" is "yes" in any letter case
    static std::optional<Json> player(const Json& header); // the "player" value when it is an object

    // Slide.
    static QString url(const Json& slide);   // default ""
    static QString type(const Json& slide);  // default ""
    static int dataTiming(const Json& slide); // seconds; absent or unparsable → 10; held within ±86400
    static std::optional<QString> transition(const Json& slide);
    static std::optional<QString> medianame(const Json& slide);
    static std::optional<QString> mediaId(const Json& slide);
    static std::optional<QString> ad(const Json& slide);
    static std::optional<int> impressionsLeft(const Json& slide); // none when absent, null or unparsable
    static std::optional<QString> slideCounterUrl(const Json& slide);
    static std::optional<QString> relayUrl(const Json& slide);

    // Media types, on a slide's "type" (absent = ""), compared in lower case.
    static bool isImageType(const QString& type); // "image/…"
    static bool isVideoType(const QString& type); // "video/…" except the live type
    static bool isLiveType(const QString& type);  // "video/m3u8"

    // The identity of a slide list: its compact JSON text, keys in received order, with each slide
    // object copied without "impressions_left" and "relay_url" (other elements unchanged). Lists
    // with equal signatures are the same playlist, so changed impression counts or relay addresses
    // alone never count as a new playlist.
    static QString playlistSig(const std::vector<Json>& slides);
};

} // namespace qb
