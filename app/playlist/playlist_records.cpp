/*
 * Reads playlist JSON whose fields may be missing or of an unexpected type. parsePlaylist() splits
 * a body into header and slides, which stay raw JSON. Field accessors such as url() and
 * dataTiming() go through textAt() or integerAt(), where a record that is no object, an absent key
 * and an unusable value all come out as nothing, and then apply their own default. playlistSig()
 * writes the slides out again as one text, including fields that have no accessor.
 */
#include "playlist_records.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace qb {

namespace {

using Json = PlaylistRecords::Json;

constexpr int kDefaultOrientationDegrees = 0;
constexpr int kTurnedOrientationDegrees = 90;
constexpr int kDefaultAutorefreshSeconds = 900;
constexpr int kDefaultDataTimingSeconds = 10;
// A slide shows for a day at most; what lies beyond (or as far below zero) is held there, so that
// adding to the value never runs over.
constexpr int kMaxDataTimingSeconds = 86400;
const QString kLandscape = QStringLiteral("H");
// Has to stay lowercase, because it is compared with types already turned to lowercase.
const QString kLiveType = QStringLiteral("video/m3u8");

QString compactText(const Json& value)
{
    // Strings built by this program may hold malformed UTF-8; replace it instead of throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The fallback stands in only for a missing or unusable value; an empty string that is present
// comes back empty.
QString textOr(const Json& record, std::string_view key, const QString& fallback)
{
    return PlaylistRecords::textAt(record, key).value_or(fallback);
}

} // namespace

std::optional<Playlist> PlaylistRecords::parsePlaylist(const QByteArray& body)
{
    try {
        // Malformed UTF-8 reads as U+FFFD, as it does once the body has been kept as text.
        JsonLimits limits;
        limits.utf8 = JsonLimits::Utf8::Replace;
        Json reply = JsonReader::parse(body, "playlist", limits);
        // The order matters: front() may be asked only of an array known to have an element.
        if (reply.is_discarded() || !reply.is_array() || reply.empty() || !reply.front().is_object())
            return std::nullopt;
        Playlist playlist;
        playlist.header = std::move(reply.front());
        // The moved-from header still counts in size(), hence one less.
        playlist.slides.reserve(reply.size() - 1);
        for (auto it = std::next(reply.begin()); it != reply.end(); ++it)
            playlist.slides.push_back(std::move(*it));
        return playlist;
    } catch (...) {
        // Whatever was thrown, even a failed allocation, ends as no playlist, so callers have a
        // single failure to handle.
        return std::nullopt;
    }
}

// Numbers and booleans get their JSON spelling, so 5 reads as "5" and true as "true"; null, arrays
// and objects give nothing.
std::optional<QString> PlaylistRecords::textOf(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    if (value.is_number() || value.is_boolean())
        return compactText(value);
    return std::nullopt;
}

std::optional<int> PlaylistRecords::integerOf(const Json& value)
{
    // Tested first because is_number_integer() is true for unsigned values as well:
    // 18446744073709551615 read as a signed 64-bit number would turn into -1 and pass the range
    // check below.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(n);
    }
    // Strings, fractions and booleans are judged by their text: " 12 " gives 12, while 12.0,
    // "12.5" and true give nothing.
    const auto text = textOf(value);
    if (!text)
        return std::nullopt;
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text->trimmed();
    if (!integer.match(trimmed).hasMatch())
        return std::nullopt;
    // Text can fit the pattern and still exceed an int, such as 2147483648; toInt() reports that
    // through `ok`.
    bool ok = false;
    const int n = trimmed.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// A key that holds null is found but refused by textOf(), so it counts the same as an absent one.
std::optional<QString> PlaylistRecords::textAt(const Json& record, std::string_view key)
{
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find(key);
    return it == record.end() ? std::nullopt : textOf(*it);
}

std::optional<int> PlaylistRecords::integerAt(const Json& record, std::string_view key)
{
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find(key);
    return it == record.end() ? std::nullopt : integerOf(*it);
}

QString PlaylistRecords::orientation(const Json& header)
{
    return textOr(header, "orientation", kLandscape);
}

int PlaylistRecords::orientationDegrees(const Json& header)
{
    // Any text other than an exact "H" means turned, a lowercase "h" and an empty string included;
    // a missing or unusable value has already become "H".
    return orientation(header) == kLandscape ? kDefaultOrientationDegrees : kTurnedOrientationDegrees;
}

int PlaylistRecords::globalAutorefresh(const Json& header)
{
    return integerAt(header, "global_autorefresh").value_or(0);
}

int PlaylistRecords::defaultAutorefresh(const Json& header)
{
    // 900 stands in only for a missing or unusable value; 0 and negative numbers are passed on as
    // they are.
    return integerAt(header, "default_autorefresh").value_or(kDefaultAutorefreshSeconds);
}

int PlaylistRecords::autorefreshMinutes(const Json& header)
{
    return integerAt(header, "autorefresh").value_or(0);
}

bool PlaylistRecords::counterEnabled(const Json& header)
{
    // The match is exact: "Yes" does not count, and a JSON true reads as "true" and does not
    // either. isExpired() differs in ignoring case.
    return textAt(header, "counter") == QLatin1String("yes");
}

QString PlaylistRecords::counterUrl(const Json& header)
{
    return textOr(header, "counter_url", {});
}

QString PlaylistRecords::accountType(const Json& header)
{
    return textOr(header, "account_type", {});
}

QString PlaylistRecords::providerId(const Json& header)
{
    return textOr(header, "provider_id", {});
}

QString PlaylistRecords::city(const Json& header)
{
    return textOr(header, "city", {});
}

QString PlaylistRecords::country(const Json& header)
{
    return textOr(header, "country", {});
}

QString PlaylistRecords::longitude(const Json& header)
{
    return textOr(header, "longitude", {});
}

QString PlaylistRecords::latitude(const Json& header)
{
    return textOr(header, "latitude", {});
}

bool PlaylistRecords::isExpired(const Json& header)
{
    // The field is read as a yes/no word, not as a date: "YES" means expired, while a calendar
    // date or a missing key does not.
    return textOr(header, "expire_date", {}).toLower() == QLatin1String("yes");
}

std::optional<PlaylistRecords::Json> PlaylistRecords::player(const Json& header)
{
    if (!header.is_object())
        return std::nullopt;
    const auto it = header.find("player");
    if (it == header.end() || !it->is_object())
        return std::nullopt;
    // A copy, so the result does not depend on the header staying alive.
    return *it;
}

QString PlaylistRecords::url(const Json& slide)
{
    return textOr(slide, "url", {});
}

QString PlaylistRecords::type(const Json& slide)
{
    return textOr(slide, "type", {});
}

int PlaylistRecords::dataTiming(const Json& slide)
{
    const int seconds = integerAt(slide, "data_timing").value_or(kDefaultDataTimingSeconds);
    // 100000 becomes 86400 and -100000 becomes -86400, while 0 stays 0; callers can therefore get
    // zero or a negative number. A fraction such as 7.5 is no integer and gives the default of 10.
    return std::clamp(seconds, -kMaxDataTimingSeconds, kMaxDataTimingSeconds);
}

// No default from here down to relayUrl(): nothing means that the slide has no usable value, which
// callers can tell from an empty text.
std::optional<QString> PlaylistRecords::transition(const Json& slide)
{
    return textAt(slide, "transition");
}

std::optional<QString> PlaylistRecords::medianame(const Json& slide)
{
    return textAt(slide, "medianame");
}

std::optional<QString> PlaylistRecords::mediaId(const Json& slide)
{
    return textAt(slide, "media_id");
}

std::optional<QString> PlaylistRecords::ad(const Json& slide)
{
    return textAt(slide, "ad");
}

std::optional<int> PlaylistRecords::impressionsLeft(const Json& slide)
{
    return integerAt(slide, "impressions_left");
}

std::optional<QString> PlaylistRecords::slideCounterUrl(const Json& slide)
{
    return textAt(slide, "counter_url");
}

std::optional<QString> PlaylistRecords::relayUrl(const Json& slide)
{
    return textAt(slide, "relay_url");
}

bool PlaylistRecords::isImageType(const QString& type)
{
    return type.toLower().startsWith(QLatin1String("image/"));
}

bool PlaylistRecords::isVideoType(const QString& type)
{
    const QString lower = type.toLower();
    // The live type also starts with "video/", so it is excluded here to keep isVideoType() and
    // isLiveType() from both being true for one type.
    return lower.startsWith(QLatin1String("video/")) && lower != kLiveType;
}

bool PlaylistRecords::isLiveType(const QString& type)
{
    return type.toLower() == kLiveType;
}

// Lists that differ only in the slides' own impressions_left or relay_url get the same signature;
// a change in another field or in the order of differing slides alters it.
QString PlaylistRecords::playlistSig(const std::vector<Json>& slides)
{
    // The compact text of the list, written element by element: only a slide that holds one of
    // the volatile keys is copied to drop it.
    std::string text = "[";
    for (const Json& slide : slides) {
        // The text starts as "[", so a length above 1 means a slide has been written: two slides
        // give [a,b] and an empty list gives [].
        if (text.size() > 1)
            text += ',';
        if (slide.is_object() && (slide.contains("impressions_left") || slide.contains("relay_url"))) {
            Json copy = slide;
            // Erasing an absent key does nothing, so a slide with just one of the two is handled
            // as well. Only top-level keys go; the same names deeper inside a slide remain.
            copy.erase("impressions_left");
            copy.erase("relay_url");
            text += copy.dump(-1, ' ', false, Json::error_handler_t::replace);
        } else {
            // Both branches have to dump with the same settings, or a slide's text would depend on
            // whether it had carried a volatile key.
            text += slide.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
    }
    text += ']';
    return QString::fromStdString(text);
}

} // namespace qb
