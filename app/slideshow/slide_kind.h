#pragma once

#include "playlist/playlist_records.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb {

// What a slide plays, by its "type" compared in lower case: "image/…" is a picture, the live type
// "video/m3u8" a live stream, any other "video/…" a video; everything else cannot be played.
enum class SlideKind { None, Image, Video, Live };

inline SlideKind slideKindOf(const QString& type)
{
    if (PlaylistRecords::isImageType(type))
        return SlideKind::Image;
    if (PlaylistRecords::isLiveType(type))
        return SlideKind::Live;
    if (PlaylistRecords::isVideoType(type))
        return SlideKind::Video;
    return SlideKind::None;
}

inline SlideKind slideKindOf(const std::optional<nlohmann::ordered_json>& slide)
{
    return slide ? slideKindOf(PlaylistRecords::type(*slide)) : SlideKind::None;
}

// The catalogue name of a slide's "transition" (the fallback for none or an unknown name).
QString transitionKeyOf(const nlohmann::ordered_json& slide);

} // namespace qb
