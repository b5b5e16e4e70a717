#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qb {

// The one rule for every address a slide hands on: to a player (video, live, each live candidate
// and relay), to the picture fetch or to the media downloader, and for every redirect they follow.
// Only http and https with a host are taken; anything else (file:, a bare path, edl://, av://,
// lavfi, memory://, data:, …) could make a player or Qt open or write local things.
bool isWebMediaAddress(const QUrl& url);

// The address parsed as Qt parses any address, or none when it breaks the rule.
std::optional<QUrl> webMediaAddress(const QString& text);

// The text to hand a player for an address that keeps the rule: the parsed address fully encoded
// (blanks around it gone, scheme and host in lower case), so that the player reads exactly the
// address the rule saw; none when it breaks the rule.
std::optional<QString> webMediaAddressText(const QString& text);

} // namespace qb
