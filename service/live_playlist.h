#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace qb::service {

// The time line of a looping live stream: a few segment files made once, played as an endless
// stream. Segment s (counted from the Unix epoch in whole segment lengths) is finished at the end
// of its time slot and uses loop file s mod loopFiles, so the media sequence keeps increasing as
// the clock moves while the pictures repeat. The segments' time stamps are shifted by whole loops
// when they are served (timestampShift), so they run on without a jump like a real stream's.
struct LiveTimeline {
    int segmentMs = 2000;
    int loopFiles = 6;
    int window = 5; // finished segments a media playlist lists

    bool isValid() const { return segmentMs >= 500 && loopFiles >= 1 && window >= 1; }
};

// Media and master playlists of such a stream, as HLS text.
class LivePlaylist {
public:
    // The segment being made at nowMs; the playlist lists the `window` ones before it.
    static qint64 sequenceAt(const LiveTimeline& timeline, qint64 nowMs);
    static qint64 firstListed(const LiveTimeline& timeline, qint64 nowMs);

    // The media playlist at nowMs: no end tag, segment URIs `segmentPrefix` + sequence + ".ts"
    // relative to the playlist.
    static QByteArray media(const LiveTimeline& timeline, qint64 nowMs, const QString& segmentPrefix);
    // A master playlist with one variant, the media playlist `mediaName` next to it.
    static QByteArray master(const QString& mediaName, int bandwidth, const QSize& resolution);

    // The sequence number in a segment file name `segmentPrefix` + digits + ".ts"; none otherwise.
    static std::optional<qint64> segmentSequence(const QString& fileName, const QString& segmentPrefix);
    static int loopFile(const LiveTimeline& timeline, qint64 sequence);
    // What segment `sequence` adds to the time stamps of its loop file (90-kHz units, not wrapped).
    static qint64 timestampShift(const LiveTimeline& timeline, qint64 sequence);
};

} // namespace qb::service
