// The looping live HLS stream: the media playlist computed from the clock, the segments looping over
// the files made with ffmpeg, the relay address, the faults that break it and the demo's live slide.

#include "demo_content.h"
#include "live_playlist.h"
#include "live_streams.h"
#include "service_fixture.h"
#include "ts_timestamps.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <memory>

using namespace qbtest;
using qb::service::DemoContent;
using qb::service::DemoLiveSlide;
using qb::service::LivePlaylist;
using qb::service::LiveStreams;
using qb::service::LiveTimeline;
using qb::service::TsContinuity;
using qb::service::TsTimestamps;

namespace {

// A media playlist as a player reads it.
struct Parsed {
    bool valid = false;
    bool ended = false;
    int targetDuration = -1;
    qint64 mediaSequence = -1;
    QStringList uris;
};

Parsed parse(const QByteArray& text) {
    Parsed p;
    const QList<QByteArray> lines = text.split('\n');
    p.valid = !lines.isEmpty() && lines.first() == "#EXTM3U";
    bool pendingInf = false;
    for (const QByteArray& line : lines) {
        if (line.startsWith("#EXT-X-TARGETDURATION:"))
            p.targetDuration = line.mid(22).toInt();
        else if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:"))
            p.mediaSequence = line.mid(22).toLongLong();
        else if (line == "#EXT-X-ENDLIST")
            p.ended = true;
        else if (line.startsWith("#EXTINF:"))
            pendingInf = true;
        else if (!line.isEmpty() && !line.startsWith('#')) {
            p.valid = p.valid && pendingInf;
            pendingInf = false;
            p.uris.append(QString::fromUtf8(line));
        }
    }
    return p;
}

constexpr LiveTimeline kTimeline{1000, 3, 4};

void putTimestamp(QByteArray& b, int at, int prefix, qint64 ts) {
    b[at] = char((prefix << 4) | (((ts >> 30) & 7) << 1) | 1);
    b[at + 1] = char((ts >> 22) & 0xFF);
    b[at + 2] = char((((ts >> 15) & 0x7F) << 1) | 1);
    b[at + 3] = char((ts >> 7) & 0xFF);
    b[at + 4] = char(((ts & 0x7F) << 1) | 1);
}

// One 188-byte packet: with flags 2 or 3 a video PES header with PTS (and DTS), optionally a PCR in
// an adaptation field; with flags 0 a continuation packet of plain payload.
QByteArray tsPacket(int flags, bool pcr, qint64 pts, qint64 dts, qint64 pcrBase) {
    QByteArray b(TsTimestamps::kPacketSize, char(0xA5));
    b[0] = char(0x47);
    b[1] = char(flags ? 0x41 : 0x01);
    b[2] = char(0x00);
    int pos = 4;
    if (pcr) {
        b[3] = char(0x30);
        b[4] = char(7);
        b[5] = char(0x10);
        b[6] = char(pcrBase >> 25);
        b[7] = char(pcrBase >> 17);
        b[8] = char(pcrBase >> 9);
        b[9] = char(pcrBase >> 1);
        b[10] = char(((pcrBase & 1) << 7) | 0x7E);
        b[11] = char(0x21);
        pos = 12;
    } else {
        b[3] = char(0x10);
    }
    if (flags) {
        const QByteArray head = QByteArray::fromHex("000001e00000");
        for (int i = 0; i < head.size(); ++i)
            b[pos + i] = head[i];
        b[pos + 6] = char(0x80);
        b[pos + 7] = char(flags << 6);
        b[pos + 8] = char(flags == 3 ? 10 : 5);
        putTimestamp(b, pos + 9, flags == 3 ? 3 : 2, pts);
        if (flags == 3)
            putTimestamp(b, pos + 14, 1, dts);
    }
    return b;
}

// A packet of `pid` with counter `counter`: with payload, or (payload false) only an adaptation
// field, which does not step the counter.
QByteArray ccPacket(int pid, int counter, bool payload = true) {
    QByteArray b(TsTimestamps::kPacketSize, char(0xFF));
    b[0] = char(0x47);
    b[1] = char((pid >> 8) & 0x1F);
    b[2] = char(pid & 0xFF);
    b[3] = char((payload ? 0x10 : 0x20) | (counter & 0x0F));
    if (!payload)
        b[4] = char(183);
    return b;
}

// A loop file as ffmpeg writes one: each PID counting from 0 in every file. `layout` lists the
// packets' PIDs; a negative PID is a packet of -pid without payload.
QByteArray loopFile(const QList<int>& layout) {
    QHash<int, int> next;
    QByteArray data;
    for (int entry : layout) {
        const int pid = std::abs(entry);
        int& counter = next[pid];
        data += ccPacket(pid, entry < 0 ? (counter + 15) & 0x0F : counter, entry >= 0);
        if (entry >= 0)
            counter = (counter + 1) & 0x0F;
    }
    return data;
}

qb::service::ServiceOptions liveOptions() {
    qb::service::ServiceOptions options;
    options.liveStream = true;
    options.live.size = QSize(160, 90);
    options.live.fps = 10;
    options.live.bitrate = 100000;
    options.live.timeline = kTimeline;
    return options;
}

Json faultBody(const QString& path, const char* mode) {
    Json body = Json::object();
    body["path"] = path.toStdString();
    body["mode"] = mode;
    return body;
}

} // namespace

class TestLiveStream : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_fixture;
    LiveStreams* m_live = nullptr;

    Parsed fetchMedia(const QString& path) {
        const Reply reply = m_fixture->get(path);
        [&] {
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.header("content-type"), QByteArray("application/vnd.apple.mpegurl"));
        }();
        return parse(reply.body);
    }
    void shiftClock(int seconds) {
        Json body = Json::object();
        body["offset_seconds"] = seconds;
        [&] { QCOMPARE(m_fixture->admin("POST", QStringLiteral("/admin/clock"), body).status, 200); }();
    }
    QString folderOf(const QString& path) const { return path.left(path.lastIndexOf(u'/') + 1); }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg makes the stream's segments");
        m_fixture = std::make_unique<ServiceFixture>(liveOptions());
        QVERIFY(m_fixture->start());
        m_live = m_fixture->service().liveStreams();
        QVERIFY(m_live);
    }

    void init() {
        m_fixture->admin("DELETE", QStringLiteral("/admin/faults"));
        shiftClock(0);
    }

    void windowAdvancesWithTheClock_data() {
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<QString>("uris");
        // 1-s segments looping over 3 files, 4 listed: the one being made at nowMs is not.
        QTest::newRow("on a boundary") << qint64(10000) << qint64(6) << "media_6.ts media_7.ts media_8.ts media_9.ts";
        QTest::newRow("just before the next") << qint64(10999) << qint64(6) << "media_6.ts media_7.ts media_8.ts media_9.ts";
        QTest::newRow("one later") << qint64(11000) << qint64(7) << "media_7.ts media_8.ts media_9.ts media_10.ts";
        QTest::newRow("a day later") << qint64(86410000) << qint64(86406)
                                     << "media_86406.ts media_86407.ts media_86408.ts media_86409.ts";
    }
    void windowAdvancesWithTheClock() {
        QFETCH(qint64, nowMs);
        QFETCH(qint64, first);
        QFETCH(QString, uris);
        const Parsed p = parse(LivePlaylist::media(kTimeline, nowMs, QStringLiteral("media_")));
        QVERIFY(p.valid);
        QVERIFY(!p.ended);
        QCOMPARE(p.targetDuration, 1);
        QCOMPARE(p.mediaSequence, first);
        QCOMPARE(p.uris.join(u' '), uris);
    }

    void successivePlaylistsAgree() {
        // Every playlist over half a minute names each segment by its own sequence number, and a
        // segment keeps its place: the window only slides.
        qint64 previousFirst = -1;
        for (qint64 now = 0; now < 30000; now += 250) {
            const QByteArray text = LivePlaylist::media(kTimeline, now, QStringLiteral("media_"));
            QVERIFY(!text.contains("#EXT-X-DISCONTINUITY")); // the time stamps run on (see below)
            const Parsed p = parse(text);
            QCOMPARE(p.uris.size(), kTimeline.window);
            for (qsizetype i = 0; i < p.uris.size(); ++i)
                QCOMPARE(p.uris[i], QStringLiteral("media_%1.ts").arg(p.mediaSequence + i));
            QVERIFY(p.mediaSequence == previousFirst || p.mediaSequence == previousFirst + 1 || previousFirst < 0);
            previousFirst = p.mediaSequence;
        }
    }

    void timestampsAreShifted_data() {
        QTest::addColumn<int>("flags"); // 2 = PTS, 3 = PTS and DTS
        QTest::addColumn<bool>("pcr");
        QTest::addColumn<qint64>("pts");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("pts") << 2 << false << qint64(126000) << qint64(1080000);
        QTest::newRow("pts, dts and pcr") << 3 << true << qint64(129003) << qint64(90000);
        QTest::newRow("past the 33-bit wrap") << 3 << true << TsTimestamps::kWrap - 1000 << qint64(5000);
        QTest::newRow("a big shift") << 2 << true << qint64(1) << qint64(1620000000000);
    }
    void timestampsAreShifted() {
        QFETCH(int, flags);
        QFETCH(bool, pcr);
        QFETCH(qint64, pts);
        QFETCH(qint64, offset);
        const QByteArray packet = tsPacket(flags, pcr, pts, pts - 3003, pts - 6000);
        QByteArray data = packet + tsPacket(0, false, 0, 0, 0); // a continuation packet stays as it is
        QVERIFY(TsTimestamps::shift(data, offset));
        const auto expect = [&](qint64 t) { return (t + offset) % TsTimestamps::kWrap; };
        QCOMPARE(TsTimestamps::firstPts(data).value_or(-1), expect(pts));
        QCOMPARE(data.mid(TsTimestamps::kPacketSize), tsPacket(0, false, 0, 0, 0));
        QByteArray expected = tsPacket(flags, pcr, expect(pts), expect(pts - 3003), expect(pts - 6000));
        QCOMPARE(data.left(TsTimestamps::kPacketSize).toHex(), expected.toHex());

        QByteArray notTs = "#EXTM3U\n";
        QVERIFY(!TsTimestamps::shift(notTs, offset));
        QCOMPARE(notTs, QByteArray("#EXTM3U\n"));
    }

    // Segments played one after another, across the loop's wrap and from any sequence number on,
    // carry each PID's continuity counter on from the one before; a packet without payload repeats
    // the last counter. Loop files that each start at 0 are what made players report corrupt
    // packets once per loop.
    void continuityCountersCarryOn_data() {
        QTest::addColumn<qint64>("firstSequence");
        QTest::newRow("from the first segment") << qint64(0);
        QTest::newRow("across a wrap") << qint64(2);
        QTest::newRow("a clock's sequence") << qint64(885'000'001);
        QTest::newRow("sixteen loops on") << qint64(16 * 3 + 1);
    }
    void continuityCountersCarryOn() {
        QFETCH(qint64, firstSequence);
        const QList<QByteArray> files = {
            loopFile({0, 4096, 256, 256, -256, 256, 257, 256}),
            loopFile({0, 4096, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                      256, 256, 0x1FFF}),
            loopFile({0, 4096, -256, 256, 256, 257, 257, 256, 256}),
        };
        std::vector<TsContinuity::Counters> perFile;
        for (const QByteArray& file : files)
            perFile.push_back(TsContinuity::payloadPackets(file).value());
        QCOMPARE(perFile[0].value(256), 4);
        QCOMPARE(perFile[1].value(256), 18);
        QVERIFY(!perFile[1].contains(0x1FFF)); // stuffing has no counter to keep

        TsContinuity::Counters carried; // each PID's next counter, over the segments so far
        for (qint64 sequence = firstSequence; sequence < firstSequence + 8; ++sequence) {
            QByteArray segment = files[int(sequence % 3)];
            QVERIFY(TsContinuity::renumber(segment, TsContinuity::loopStart(perFile, sequence)));
            QCOMPARE(segment.size(), files[int(sequence % 3)].size());
            if (sequence == 0)
                QCOMPARE(segment, files[0]); // the first segment keeps ffmpeg's numbers
            const TsContinuity::Counters first = TsContinuity::firstCounters(segment);
            for (auto it = first.cbegin(); it != first.cend(); ++it) {
                if (carried.contains(it.key()))
                    QCOMPARE(it.value(), carried.value(it.key()));
            }
            carried.insert(TsContinuity::nextCounters(segment));
            // Inside the segment: every packet with payload one step on, one without repeats.
            QHash<int, int> last;
            for (qsizetype at = 0; at < segment.size(); at += TsTimestamps::kPacketSize) {
                const auto* p = reinterpret_cast<const unsigned char*>(segment.constData() + at);
                const int pid = ((p[1] & 0x1F) << 8) | p[2];
                if (pid == 0x1FFF)
                    continue;
                const int counter = p[3] & 0x0F;
                if (last.contains(pid))
                    QCOMPARE(counter, (p[3] & 0x10) ? (last[pid] + 1) & 0x0F : last[pid]);
                last[pid] = counter;
            }
        }

        QByteArray notTs = "#EXTM3U\n";
        QVERIFY(!TsContinuity::renumber(notTs, {}));
        QCOMPARE(notTs, QByteArray("#EXTM3U\n"));
        QVERIFY(!TsContinuity::payloadPackets(notTs));
    }

    void segmentNamesAreRead_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("sequence"); // -1 = not a segment name
        QTest::newRow("segment") << "media_898677336.ts" << qint64(898677336);
        QTest::newRow("zero") << "media_0.ts" << qint64(0);
        QTest::newRow("no number") << "media_.ts" << qint64(-1);
        QTest::newRow("sign") << "media_-1.ts" << qint64(-1);
        QTest::newRow("letters") << "media_1a.ts" << qint64(-1);
        QTest::newRow("other suffix") << "media_12.ts.bak" << qint64(-1);
        QTest::newRow("other prefix") << "gone_12.ts" << qint64(-1);
        QTest::newRow("too long") << "media_1234567890123456789.ts" << qint64(-1);
    }
    void segmentNamesAreRead() {
        QFETCH(QString, name);
        QFETCH(qint64, sequence);
        QCOMPARE(LivePlaylist::segmentSequence(name, QStringLiteral("media_")).value_or(-1), sequence);
    }

    void servedStreamLoopsAndAdvances() {
        // The master names the media playlist next to it.
        const Reply master = m_fixture->get(m_live->masterPlaylistPath());
        QCOMPARE(master.status, 200);
        QVERIFY(master.body.startsWith("#EXTM3U\n"));
        QVERIFY(master.body.contains("#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=160x90\n"));
        QVERIFY(master.body.endsWith('\n' + m_live->mediaPlaylistName().toUtf8() + '\n'));
        QCOMPARE(folderOf(m_live->masterPlaylistPath()), folderOf(m_live->mediaPlaylistPath()));

        const Parsed before = fetchMedia(m_live->mediaPlaylistPath());
        QVERIFY(before.valid);
        QVERIFY(!before.ended);
        QCOMPARE(before.uris.size(), kTimeline.window);

        // Every listed segment plays; with 4 listed over a loop of 3, the first and the last are
        // the same pictures, with time stamps one loop later: they run on across the loop's wrap
        // as a real stream's do.
        const QString folder = folderOf(m_live->mediaPlaylistPath());
        QList<QByteArray> bodies;
        for (const QString& uri : before.uris) {
            const Reply segment = m_fixture->get(folder + uri);
            QCOMPARE(segment.status, 200);
            QCOMPARE(segment.header("content-type"), QByteArray("video/mp2t"));
            QVERIFY(segment.body.size() > 1000);
            QCOMPARE(segment.body.at(0), char(0x47)); // an MPEG-TS sync byte
            bodies.append(segment.body);
        }
        for (int i = 1; i < 4; ++i) {
            const qint64 step = (*TsTimestamps::firstPts(bodies[i]) - *TsTimestamps::firstPts(bodies[i - 1]) +
                                 TsTimestamps::kWrap) % TsTimestamps::kWrap;
            QCOMPARE(step, qint64(90000));
        }
        // Each segment's continuity counters carry on from the one before, across the wrap too.
        for (int i = 1; i < 4; ++i) {
            const TsContinuity::Counters next = TsContinuity::nextCounters(bodies[i - 1]);
            const TsContinuity::Counters first = TsContinuity::firstCounters(bodies[i]);
            QVERIFY(!first.isEmpty());
            for (auto it = first.cbegin(); it != first.cend(); ++it)
                QCOMPARE(it.value(), next.value(it.key()));
        }
        QByteArray loopedBack = bodies[3];
        QVERIFY(TsTimestamps::shift(loopedBack, TsTimestamps::kWrap - 3 * 90000));
        QVERIFY(TsContinuity::renumber(loopedBack, TsContinuity::firstCounters(bodies[0])));
        QCOMPARE(loopedBack, bodies[0]);
        QVERIFY(bodies[1] != bodies[0] && bodies[2] != bodies[1]);

        // Segments not yet made, or long gone, are not there.
        const qint64 last = before.mediaSequence + kTimeline.window - 1;
        QCOMPARE(m_fixture->get(folder + QStringLiteral("media_%1.ts").arg(last + 5)).status, 404);
        QCOMPARE(m_fixture->get(folder + QStringLiteral("media_%1.ts").arg(last - 7200)).status, 404);
        QCOMPARE(m_fixture->get(folder + QStringLiteral("other.m3u8")).status, 404);
        QCOMPARE(m_fixture->get(QStringLiteral("/live/other/playlist.m3u8")).status, 404);

        // Ten seconds later the window has moved on by ten segments (eleven when a boundary passed
        // between the two requests).
        shiftClock(10);
        const Parsed after = fetchMedia(m_live->mediaPlaylistPath());
        QVERIFY(after.mediaSequence - before.mediaSequence >= 10);
        QVERIFY(after.mediaSequence - before.mediaSequence <= 11);

        // The relay serves the same stream at its own address.
        const Reply relay = m_fixture->get(m_live->relayMasterPath());
        QCOMPARE(relay.status, 200);
        QCOMPARE(relay.body, master.body);
        QVERIFY(fetchMedia(m_live->relayMediaPath()).mediaSequence >= after.mediaSequence);
    }

    void freezeStopsTheWindowUntilCleared() {
        const QString path = m_live->mediaPlaylistPath();
        QCOMPARE(m_fixture->admin("POST", QStringLiteral("/admin/faults"), faultBody(path, "freeze")).status, 200);
        const Reply frozen = m_fixture->get(path);
        shiftClock(10);
        // Still the same window: no new segments come.
        QCOMPARE(m_fixture->get(path).body, frozen.body);
        const Parsed window = parse(frozen.body);
        QVERIFY(!window.ended);
        // What it lists can still be fetched, so a player plays up to the end and then waits.
        const QString folder = folderOf(path);
        QCOMPARE(m_fixture->get(folder + window.uris.last()).status, 200);
        // The relay is not frozen.
        QVERIFY(fetchMedia(m_live->relayMediaPath()).mediaSequence >= window.mediaSequence + 10);

        // Cleared: back at the live edge.
        QCOMPARE(m_fixture->admin("DELETE", QStringLiteral("/admin/faults")).status, 200);
        QVERIFY(fetchMedia(path).mediaSequence >= window.mediaSequence + 10);
    }

    void freezeForACountOfRequestsThenMovesOn() {
        const QString path = m_live->mediaPlaylistPath();
        Json body = faultBody(path, "freeze");
        body["count"] = 2;
        QCOMPARE(m_fixture->admin("POST", QStringLiteral("/admin/faults"), body).status, 200);
        const Parsed first = fetchMedia(path);
        shiftClock(5);
        QCOMPARE(fetchMedia(path).mediaSequence, first.mediaSequence);
        QVERIFY(fetchMedia(path).mediaSequence >= first.mediaSequence + 5);
        // A new freeze starts where the stream is then, not where the old one stopped.
        QCOMPARE(m_fixture->admin("POST", QStringLiteral("/admin/faults"), faultBody(path, "freeze")).status, 200);
        QVERIFY(fetchMedia(path).mediaSequence >= first.mediaSequence + 5);
    }

    void deadSegmentsPointNowhere() {
        const QString path = m_live->mediaPlaylistPath();
        QCOMPARE(m_fixture->admin("POST", QStringLiteral("/admin/faults"), faultBody(path, "dead-segments")).status,
                 200);
        const Parsed broken = fetchMedia(path);
        QVERIFY(broken.valid);
        QCOMPARE(broken.uris.size(), kTimeline.window);
        const QString folder = folderOf(path);
        for (const QString& uri : broken.uris)
            QCOMPARE(m_fixture->get(folder + uri).status, 404);
        // The playlist still advances.
        shiftClock(3);
        QVERIFY(fetchMedia(path).mediaSequence >= broken.mediaSequence + 3);
    }

    void notFoundAndNotAPlaylist_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::newRow("404 stream") << "status:404" << 404;
        QTest::newRow("not video") << "body:<html>maintenance</html>" << 200;
    }
    void notFoundAndNotAPlaylist() {
        QFETCH(QString, mode);
        QFETCH(int, status);
        const QString path = m_live->mediaPlaylistPath();
        QCOMPARE(m_fixture->admin("POST", QStringLiteral("/admin/faults"), faultBody(path, qPrintable(mode))).status,
                 200);
        const Reply reply = m_fixture->get(path);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.body.startsWith("#EXTM3U"));
        QCOMPARE(fetchMedia(m_live->relayMediaPath()).valid, true);
    }

    void demoPlaysTheLiveSlideAfterTheVideos() {
        const QString base = QStringLiteral("http://127.0.0.1:1");
        const DemoLiveSlide live{QStringLiteral("/live/demo/chunklist_w1_b2000000.m3u8"),
                                 QStringLiteral("/relay/demo/playlist.m3u8"), 4};
        const Json playlist = DemoContent::playlist(
            base, {"demo-1.jpg", "demo-2.jpg", "demo-video-1.mp4", "demo-video-2.mp4", "demo-3.jpg"}, live);
        QCOMPARE(playlist.size(), size_t(7));
        const Json& slide = playlist[5];
        QCOMPARE(slide["type"].get<std::string>(), std::string("video/m3u8"));
        QCOMPARE(QString::fromStdString(slide["url"].get<std::string>()), base + live.url);
        QCOMPARE(QString::fromStdString(slide["relay_url"].get<std::string>()), base + live.relayUrl);
        QVERIFY(std::stoi(slide["data_timing"].get<std::string>()) > 0);
        QCOMPARE(playlist[4]["type"].get<std::string>(), std::string("video/mp4"));
        QCOMPARE(playlist[6]["medianame"].get<std::string>(), std::string("demo-3.jpg"));

        // A demo service with the stream: the slide's addresses answer (no videos here: after the
        // second picture).
        qb::service::ServiceOptions options = liveOptions();
        options.demo = true;
        ServiceFixture demo(options);
        QVERIFY(demo.start());
        const Json stored = demo.admin("GET", QStringLiteral("/admin/playlists/demo")).json();
        QCOMPARE(stored.size(), size_t(DemoContent::kPictureCount + 2));
        const Json& liveSlide = stored[3];
        QCOMPARE(liveSlide["type"].get<std::string>(), std::string("video/m3u8"));
        const QUrl url(QString::fromStdString(liveSlide["url"].get<std::string>()));
        const QUrl relay(QString::fromStdString(liveSlide["relay_url"].get<std::string>()));
        QVERIFY(url.path().contains(QLatin1String("/chunklist_")));
        QVERIFY(parse(demo.get(url.path()).body).valid);
        QVERIFY(demo.get(relay.path()).body.contains(".m3u8\n"));
    }
};

QTEST_GUILESS_MAIN(TestLiveStream)
#include "tst_live_stream.moc"
