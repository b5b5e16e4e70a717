/*
 * Turns a clock reading into HLS playlist text and segment numbers, keeping no state, so equal
 * input gives equal output. The slot number of nowMs decides which segments media() lists, and the
 * same number later picks the loop file and the time stamp shift. The divisions need a segmentMs
 * and loopFiles that are not zero, as LiveTimeline::isValid() demands.
 */
#include "live_playlist.h"

namespace qb::service {

namespace {

// Rounds down where C++ division rounds toward zero: -1 / 2000 gives -1 here, not 0, so slots stay
// equally long before the epoch.
qint64 floorDiv(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

qint64 LivePlaylist::sequenceAt(const LiveTimeline& timeline, qint64 nowMs) {
    return floorDiv(nowMs, timeline.segmentMs);
}

qint64 LivePlaylist::firstListed(const LiveTimeline& timeline, qint64 nowMs) {
    return sequenceAt(timeline, nowMs) - timeline.window;
}

int LivePlaylist::loopFile(const LiveTimeline& timeline, qint64 sequence) {
    const qint64 r = sequence % timeline.loopFiles;
    return int(r < 0 ? r + timeline.loopFiles : r);
}

qint64 LivePlaylist::timestampShift(const LiveTimeline& timeline, qint64 sequence) {
    // With 6 loop files, sequence 14 uses file 2, so two loops have passed: 12 * 2000 ms * 90 =
    // 2160000.
    return (sequence - loopFile(timeline, sequence)) * qint64(timeline.segmentMs) * 90;
}

QByteArray LivePlaylist::media(const LiveTimeline& timeline, qint64 nowMs, const QString& segmentPrefix) {
    const qint64 first = firstListed(timeline, nowMs);
    const QByteArray seconds = QByteArray::number(timeline.segmentMs / 1000.0, 'f', 3);
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n";
    // Rounded up to whole seconds, so 2500 ms is announced as 3.
    text += "#EXT-X-TARGETDURATION:" + QByteArray::number((timeline.segmentMs + 999) / 1000) + '\n';
    text += "#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(first) + '\n';
    for (qint64 s = first; s < first + timeline.window; ++s) {
        text += "#EXTINF:" + seconds + ",\n";
        text += segmentPrefix.toUtf8() + QByteArray::number(s) + ".ts\n";
    }
    return text;
}

QByteArray LivePlaylist::master(const QString& mediaName, int bandwidth, const QSize& resolution) {
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n";
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(bandwidth) + ",RESOLUTION=" +
            QByteArray::number(resolution.width()) + 'x' + QByteArray::number(resolution.height()) + '\n';
    text += mediaName.toUtf8() + '\n';
    return text;
}

std::optional<qint64> LivePlaylist::segmentSequence(const QString& fileName, const QString& segmentPrefix) {
    if (!fileName.startsWith(segmentPrefix) || !fileName.endsWith(QLatin1String(".ts")))
        return std::nullopt;
    const QString digits = fileName.mid(segmentPrefix.size(), fileName.size() - segmentPrefix.size() - 3);
    // Up to 18 digits fit in a qint64.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return digits.toLongLong();
}

} // namespace qb::service
