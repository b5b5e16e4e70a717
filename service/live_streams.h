#pragma once

#include "http_request.h"
#include "http_response.h"
#include "live_playlist.h"
#include "ts_timestamps.h"

#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qb::service {

class Router;

struct LiveStreamOptions {
    QSize size{1280, 720};
    int fps = 30;
    int bitrate = 2000000; // bits per second, also the variant's BANDWIDTH
    LiveTimeline timeline;
};

// The demo's live HLS stream: a loop of short H.264 segments made once with ffmpeg, served as a
// stream that never ends. The media playlist is computed from the service clock on every request,
// so its media sequence keeps increasing like a real live stream's. Each segment is served with its
// time stamps and continuity counters carried on from the segment before it, across the loop's
// wrap too, so a player sees one unbroken stream.
//
// Paths, for the stream "demo" (the same stream also answers under /relay/, a second address for
// the same pictures that faults on /live/ leave alone):
//   /live/demo/playlist.m3u8                    master playlist, one variant
//   /live/demo/chunklist_w1_b<bitrate>.m3u8     media playlist (the address the demo slide plays)
//   /live/demo/media_<sequence>.ts              segments; not yet made or an hour old: 404
//
// Faults on a media playlist's path that this class plays out itself:
//   "freeze"        the playlist stops advancing where it was at the first frozen request, and
//                   moves on again (at the live edge) with the first request without the fault;
//   "dead-segments" the playlist advances but names segments that do not exist (404).
class LiveStreams {
public:
    using NowMs = std::function<qint64()>;

    LiveStreams(QString segmentDir, LiveStreamOptions options, NowMs nowMs);

    // Makes the loop files with ffmpeg unless they exist; a half-made set never stays. False with
    // a reason in *error when ffmpeg is missing or fails.
    bool prepare(QString* error);
    void registerRoutes(Router& router);
    HttpResponse serve(const HttpRequest& request);

    const LiveStreamOptions& options() const { return m_options; }
    QString mediaPlaylistName() const;
    // Paths below the service's address.
    QString mediaPlaylistPath() const;
    QString masterPlaylistPath() const;
    QString relayMasterPath() const;
    QString relayMediaPath() const;

    static QStringList ffmpegArguments(const LiveStreamOptions& options, const QString& dir);

    static constexpr const char* kStreamName = "demo";
    static constexpr const char* kLivePrefix = "/live/";
    static constexpr const char* kRelayPrefix = "/relay/";
    static constexpr const char* kSegmentPrefix = "media_";
    static constexpr const char* kMissingSegmentPrefix = "gone_";
    static constexpr qint64 kSegmentsKeptMs = 3600 * 1000;

private:
    QString loopFilePath(int index) const;
    HttpResponse mediaPlaylist(const HttpRequest& request);
    HttpResponse segment(const QString& fileName);
    // Packets with payload per PID in each loop file, read once at the first segment served.
    const std::vector<TsContinuity::Counters>& loopCounters();

    QString m_dir;
    LiveStreamOptions m_options;
    NowMs m_nowMs;
    QHash<QString, qint64> m_frozenAtMs; // media playlist path → when its freeze began
    std::vector<TsContinuity::Counters> m_loopCounters;
};

} // namespace qb::service
