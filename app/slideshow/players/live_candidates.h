#pragma once

#include "video/video_player.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// Where a live-stream slide may be played from, and what is sent to its servers.

// The platform facts the candidate order depends on.
struct LivePlatform {
    bool tizen = false;
    bool desktop = false;
    bool lowRam = false;
};

// One way to play a live stream: the live view of a player kind (libmpv: MpvLiveView, Qt
// Multimedia: PlatformLiveView) on an address.
struct LiveCandidate {
    PlayerKind kind = PlayerKind::Mpv;
    QString address;

    // How the log names it: "mk|" or "exo|" and the address.
    QString text() const { return playerKindName(kind) + QLatin1Char('|') + address; }
    friend bool operator==(const LiveCandidate&, const LiveCandidate&) = default;
};
using LiveCandidates = QList<LiveCandidate>;

// The stream's master playlist for a chunk-list address ("…/chunklist_w123_b800.m3u8?q" →
// "…/playlist.m3u8?q"); none for any other address.
std::optional<QString> masterPlaylistUrl(const QString& url);

// The candidates of a live slide in the order they are tried, each address in the checked form of
// the rule for media addresses (net/media_address.h). Missing master or relay addresses, and any
// that is not http or https, leave their entries out.
LiveCandidates liveCandidates(const QString& url, const std::optional<QString>& relay, const LivePlatform& platform);

// "https://" and the registrable part of the address's host ("https://example.co.uk" for
// "live.cdn.example.co.uk"); none for numeric or IPv6 hosts and hosts of one label.
std::optional<QString> siteRoot(const QString& url);

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The headers of every request of a live view: a TV browser's User-Agent always; on odd attempts
// also "Referer" and "Origin" of the site root, so both variants are tried in turn.
HttpHeaders liveHeaders(const QString& url, int attempt);

} // namespace qb
