/*
 * Makes a set of looping MPEG-TS segment files once and answers HLS requests from them as an
 * endless stream. prepare() has to succeed first, because segment() only reads the files it leaves
 * behind. A request passes through serve(), which picks the master playlist, the media playlist or
 * a segment by file name; the playlist and segment paths both work out the current sequence from
 * the same clock, so a listed segment is also one that can be fetched. State that outlasts a
 * request is limited to the freeze times per path and the cached packet counters.
 */
#include "live_streams.h"

#include "demo_video.h"
#include "router.h"
#include "ts_timestamps.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qb::service {

namespace {

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

// The media playlist's text changes as the clock moves, so clients and proxies are told to check
// back before reusing a stored copy.
HttpResponse playlistResponse(const QByteArray& text) {
    HttpResponse response;
    response.status = 200;
    response.contentType = kPlaylistType;
    response.body = text;
    response.withHeader("Cache-Control", "no-cache");
    return response;
}

} // namespace

LiveStreams::LiveStreams(QString segmentDir, LiveStreamOptions options, NowMs nowMs)
    : m_dir(std::move(segmentDir))
    , m_options(std::move(options))
    , m_nowMs(std::move(nowMs)) {}

// The bit rate is part of the name, so changing it changes the stream's address. serve() compares
// requests with this same function, which keeps both in step.
QString LiveStreams::mediaPlaylistName() const {
    return QStringLiteral("chunklist_w1_b%1.m3u8").arg(m_options.bitrate);
}

QString LiveStreams::mediaPlaylistPath() const {
    return QLatin1String(kLivePrefix) + QLatin1String(kStreamName) + u'/' + mediaPlaylistName();
}

QString LiveStreams::masterPlaylistPath() const {
    return QLatin1String(kLivePrefix) + QLatin1String(kStreamName) + QStringLiteral("/playlist.m3u8");
}

QString LiveStreams::relayMasterPath() const {
    return QLatin1String(kRelayPrefix) + QLatin1String(kStreamName) + QStringLiteral("/playlist.m3u8");
}

QString LiveStreams::relayMediaPath() const {
    return QLatin1String(kRelayPrefix) + QLatin1String(kStreamName) + u'/' + mediaPlaylistName();
}

// Must match the seg%d.ts pattern given to ffmpeg, which numbers its files from 0.
QString LiveStreams::loopFilePath(int index) const {
    return m_dir + QStringLiteral("/seg%1.ts").arg(index);
}

QStringList LiveStreams::ffmpegArguments(const LiveStreamOptions& options, const QString& dir) {
    const LiveTimeline& t = options.timeline;
    // Frames in one segment, used as the key frame distance: 30 fps * 2000 ms / 1000 = 60. At 1
    // fps and 500 ms the division gives 0, so the result is raised to 1.
    const int gop = std::max(1, options.fps * t.segmentMs / 1000);
    // The source runs for exactly one loop: 6 files of 2000 ms make 12 seconds.
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                               .arg(options.size.width())
                               .arg(options.size.height())
                               .arg(options.fps)
                               .arg(double(t.segmentMs) * t.loopFiles / 1000.0);
    const QString rate = QString::number(options.bitrate);
    // A key frame at every segment start, so that each file plays on its own and in any order.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-nostdin"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
            QStringLiteral("-vf"), QStringLiteral("hue=h=270:s=1.2,format=yuv420p"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-profile:v"), QStringLiteral("high"),
            QStringLiteral("-g"), QString::number(gop), QStringLiteral("-keyint_min"), QString::number(gop),
            QStringLiteral("-sc_threshold"), QStringLiteral("0"),
            QStringLiteral("-b:v"), rate, QStringLiteral("-maxrate"), rate,
            QStringLiteral("-bufsize"), QString::number(options.bitrate * 2),
            QStringLiteral("-f"), QStringLiteral("hls"),
            QStringLiteral("-hls_time"), QString::number(t.segmentMs / 1000.0),
            QStringLiteral("-hls_list_size"), QStringLiteral("0"),
            QStringLiteral("-hls_segment_type"), QStringLiteral("mpegts"),
            QStringLiteral("-hls_segment_filename"), dir + QStringLiteral("/seg%d.ts"),
            dir + QStringLiteral("/made.m3u8")};
}

// Returns true without running ffmpeg when the files are there already. On failure the reason is
// written through error, which must not be null.
bool LiveStreams::prepare(QString* error) {
    // Besides rejecting unusable encoder settings, this keeps zero out of the later divisions by
    // segmentMs and loopFiles.
    if (!m_options.timeline.isValid() || m_options.size.isEmpty() || m_options.fps < 1 || m_options.bitrate < 1000) {
        *error = QStringLiteral("invalid live stream settings");
        return false;
    }
    // QFileInfo reports size 0 for a file that does not exist, so one test finds both missing and
    // empty files.
    bool complete = true;
    for (int i = 0; i < m_options.timeline.loopFiles; ++i)
        complete = complete && QFileInfo(loopFilePath(i)).size() > 0;
    if (complete)
        return true;
    // ffmpeg writes to a sibling folder that takes the final name only after all checks pass, so
    // an interrupted run cannot leave a partial set under m_dir. Leftovers of such a run are
    // cleared first, or their files could be counted as new ones.
    const QString partial = m_dir + QStringLiteral(".part");
    QDir(partial).removeRecursively();
    if (!QDir().mkpath(partial)) {
        *error = QStringLiteral("cannot create %1").arg(partial);
        return false;
    }
    QString reason;
    bool made = DemoVideo::runFfmpeg(ffmpegArguments(m_options, partial), &reason);
    // ffmpeg cuts at key frames only: one file too few or too many would break the loop's timing.
    for (int i = 0; made && i <= m_options.timeline.loopFiles; ++i) {
        // The loop goes one index past the end: with 6 loop files, seg0 to seg5 must exist and
        // seg6 must not.
        const bool exists = QFileInfo::exists(partial + QStringLiteral("/seg%1.ts").arg(i));
        made = i < m_options.timeline.loopFiles ? exists : !exists;
        if (!made)
            reason = QStringLiteral("not %1 segments").arg(m_options.timeline.loopFiles);
    }
    if (!made) {
        QDir(partial).removeRecursively();
        *error = QStringLiteral("ffmpeg could not make the live stream's segments: %1").arg(reason);
        return false;
    }
    // The old folder has to go first, since the rename does not replace an existing one.
    QDir(m_dir).removeRecursively();
    if (!QDir().rename(partial, m_dir)) {
        QDir(partial).removeRecursively();
        *error = QStringLiteral("cannot write %1").arg(m_dir);
        return false;
    }
    return true;
}

void LiveStreams::registerRoutes(Router& router) {
    // The handlers capture this, so the object must stay alive and in place for as long as the
    // router may call them.
    router.addPrefix(QLatin1String(kLivePrefix), [this](const HttpRequest& r) { return serve(r); });
    router.addPrefix(QLatin1String(kRelayPrefix), [this](const HttpRequest& r) { return serve(r); });
}

HttpResponse LiveStreams::serve(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::error(405, QStringLiteral("method not allowed")).withHeader("Allow", "GET, HEAD");
    const QString prefix = request.path.startsWith(QLatin1String(kLivePrefix)) ? QLatin1String(kLivePrefix)
                                                                              : QLatin1String(kRelayPrefix);
    // Exactly a stream name and a file name are accepted: "demo/playlist.m3u8" gives two parts,
    // while "demo" gives one and "demo/a/b" three, both answered with 404.
    const QStringList parts = request.path.mid(prefix.size()).split(u'/');
    if (parts.size() != 2 || parts[0] != QLatin1String(kStreamName))
        return HttpResponse::error(404, QStringLiteral("no such stream"));
    const QString& file = parts[1];
    if (file == QLatin1String("playlist.m3u8"))
        return playlistResponse(LivePlaylist::master(mediaPlaylistName(), m_options.bitrate, m_options.size));
    if (file == mediaPlaylistName())
        return mediaPlaylist(request);
    return segment(file);
}

// Freezing works by replacing the clock value: the playlist is still computed each time, but from
// the stored moment. The key is the request path, so the /live/ and /relay/ addresses freeze
// independently.
HttpResponse LiveStreams::mediaPlaylist(const HttpRequest& request) {
    qint64 now = m_nowMs();
    if (request.streamFault == StreamFault::Freeze) {
        if (!m_frozenAtMs.contains(request.path))
            m_frozenAtMs.insert(request.path, now);
        now = m_frozenAtMs.value(request.path);
    } else {
        // Forgetting the moment lets a later freeze start from its own first request and not from
        // the old one.
        m_frozenAtMs.remove(request.path);
    }
    // segment() accepts only kSegmentPrefix, so names with the other prefix end in its 404.
    const bool dead = request.streamFault == StreamFault::DeadSegments;
    const QString segmentPrefix = QLatin1String(dead ? kMissingSegmentPrefix : kSegmentPrefix);
    return playlistResponse(LivePlaylist::media(m_options.timeline, now, segmentPrefix));
}

// An empty result means that a file could not be read or counted. The list is built locally and
// stored only when complete, so the cache holds either nothing or one entry per loop file, in loop
// order.
const std::vector<TsContinuity::Counters>& LiveStreams::loopCounters() {
    if (!m_loopCounters.empty())
        return m_loopCounters;
    std::vector<TsContinuity::Counters> counters;
    for (int i = 0; i < m_options.timeline.loopFiles; ++i) {
        QFile file(loopFilePath(i));
        std::optional<TsContinuity::Counters> counted;
        if (file.open(QIODevice::ReadOnly))
            counted = TsContinuity::payloadPackets(file.readAll());
        if (!counted)
            return m_loopCounters; // tried again with the next segment
        counters.push_back(*counted);
    }
    m_loopCounters = std::move(counters);
    return m_loopCounters;
}

HttpResponse LiveStreams::segment(const QString& fileName) {
    const std::optional<qint64> sequence = LivePlaylist::segmentSequence(fileName, QLatin1String(kSegmentPrefix));
    if (!sequence)
        return HttpResponse::error(404, QStringLiteral("no such segment"));
    const qint64 now = m_nowMs();
    const qint64 current = LivePlaylist::sequenceAt(m_options.timeline, now);
    // An hour of 2000 ms segments is 1800. If the current sequence is 10000, 8200 to 9999 are
    // served; 10000 itself is still being made.
    const qint64 kept = kSegmentsKeptMs / m_options.timeline.segmentMs;
    if (*sequence >= current || *sequence < current - kept)
        return HttpResponse::error(404, QStringLiteral("segment not available"));
    QFile file(loopFilePath(LivePlaylist::loopFile(m_options.timeline, *sequence)));
    if (!file.open(QIODevice::ReadOnly))
        return HttpResponse::error(404, QStringLiteral("segment not available"));
    QByteArray bytes = file.readAll();
    // The shift is applied to the copy in memory. The loop file stays as ffmpeg wrote it, ready
    // for the next pass with a different shift.
    if (!TsTimestamps::shift(bytes, LivePlaylist::timestampShift(m_options.timeline, *sequence))) {
        qWarning().noquote() << "⚠️ Live segment" << file.fileName() << "is not a transport stream";
        return HttpResponse::error(500, QStringLiteral("segment unreadable"));
    }
    // The continuity counters depend on the payload packets of the whole loop, not just of this
    // file, so every loop file must have been counted before one segment can go out.
    const std::vector<TsContinuity::Counters>& counters = loopCounters();
    if (counters.empty()) {
        qWarning().noquote() << "⚠️ Live loop files unreadable in" << m_dir;
        return HttpResponse::error(500, QStringLiteral("segment unreadable"));
    }
    TsContinuity::renumber(bytes, TsContinuity::loopStart(counters, *sequence));
    HttpResponse response;
    response.contentType = "video/mp2t";
    response.body = std::move(bytes);
    return response;
}

} // namespace qb::service
