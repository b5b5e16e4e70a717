// The mk player on real libmpv against the reference service's looping live HLS stream: it plays
// (the position moves) from the chunk list, the master playlist and the relay; a frozen playlist
// stops the position and it moves on once the freeze is cleared; a 404 stream, a playlist whose segments are gone and a body that is no
// playlist fail with a reason. Waits are capped polls of libmpv's real answers, never fixed sleeps.

#include "core/system_clock.h"
#include "video/mpv_handles.h"
#include "video/mpv_player.h"
#include "video/mpv_renderer.h"
#include "video/video_frames.h"

#include "faults.h"
#include "live_streams.h"
#include "service.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qb;
using qb::service::FaultMode;
using qb::service::FaultRule;

namespace {

// Generous for a loaded 2-core machine: the stream's first segments, libmpv's probing and the
// first decoded picture.
constexpr int kOpenCapMs = 30000;

VideoSource liveSource(const QString& url)
{
    VideoSource source;
    source.source = url;
    source.headers = {{"User-Agent", "Mozilla/5.0 (Linux; Android 12; SMART-TV)"}, {"Accept", "*/*"},
                      {"Connection", "keep-alive"}};
    source.options = {{QStringLiteral("live"), QStringLiteral("1")},
                      {QStringLiteral("demuxer"), QStringLiteral("hls")},
                      {QStringLiteral("cache"), QStringLiteral("no")}};
    return source;
}

} // namespace

class TstMpvLive : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    SystemClock m_clock;
    std::unique_ptr<qb::service::Service> m_service;
    qb::service::LiveStreams* m_live = nullptr;

    QString url(const QString& path) const { return m_service->baseUrl() + path; }

    void setFault(const QString& path, const char* mode)
    {
        QString error;
        const std::optional<FaultMode> parsed = FaultMode::parse(QString::fromLatin1(mode), &error);
        QVERIFY2(parsed, qPrintable(error));
        QVERIFY2(m_service->faults().add(FaultRule{path, *parsed, std::nullopt}, &error), qPrintable(error));
    }

    // Opens and waits for the first answer: empty when it opened, else the error.
    static QString openAndWait(MpvPlayer& player, const VideoSource& source)
    {
        QSignalSpy opened(&player, &VideoPlayer::opened);
        QSignalSpy failed(&player, &VideoPlayer::failed);
        player.open(source);
        if (!QTest::qWaitFor([&] { return !opened.isEmpty() || !failed.isEmpty(); }, kOpenCapMs))
            return QStringLiteral("no answer");
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    // True once the position has moved by more than `seconds` from where it is now, within capMs.
    static bool positionMoves(MpvPlayer& player, double seconds, int capMs)
    {
        const double from = player.position();
        return QTest::qWaitFor([&] { return player.position() > from + seconds; }, capMs);
    }

    // True once the position has stayed put for stillMs (polled), within capMs.
    static bool positionStops(MpvPlayer& player, int stillMs, int capMs)
    {
        QElapsedTimer total;
        total.start();
        QElapsedTimer still;
        still.start();
        double last = player.position();
        while (total.elapsed() < capMs) {
            QTest::qWait(100);
            const double now = player.position();
            if (now != last) {
                last = now;
                still.restart();
            } else if (still.elapsed() >= stillMs) {
                return true;
            }
        }
        return false;
    }

    void waitForCoresToEnd()
    {
        QTRY_COMPARE_WITH_TIMEOUT(mpvLiveCounts().cores, 0, 10000);
        QCOMPARE(mpvLiveCounts().renderContexts, 0);
        QTRY_COMPARE_WITH_TIMEOUT(MpvRenderer::runningThreads(), 0, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed to make the stream's segments");
        qb::service::ServiceOptions options;
        options.dataDir = m_dir.filePath(QStringLiteral("service"));
        options.adminKey = "live-test-admin-key-0123456789";
        options.liveStream = true;
        options.live.size = QSize(320, 180);
        options.live.fps = 25;
        options.live.bitrate = 300000;
        options.live.timeline = {1000, 4, 4};
        m_service = std::make_unique<qb::service::Service>(options);
        QString error;
        QVERIFY2(m_service->start(&error), qPrintable(error));
        m_live = m_service->liveStreams();
        QVERIFY(m_live);
    }

    void cleanup()
    {
        m_service->faults().clear();
        waitForCoresToEnd();
    }

    void playsTheLiveStream_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("chunk list") << m_live->mediaPlaylistPath();
        QTest::newRow("master playlist") << m_live->masterPlaylistPath();
        QTest::newRow("relay") << m_live->relayMasterPath();
    }
    void playsTheLiveStream()
    {
        QFETCH(QString, path);
        MpvPlayer player(m_clock, MpvPlayer::Options{false});
        QCOMPARE(openAndWait(player, liveSource(url(path))), QString());
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player.frames()->latest().size(), QSize(320, 180), 5000);
        // It keeps going past the end of the first window (4 one-second segments) and across the
        // loop's wrap to its first file.
        QVERIFY2(positionMoves(player, 6.0, 30000), qPrintable(QString::number(player.position())));
        player.release();
    }

    void freezeStopsThePosition()
    {
        MpvPlayer player(m_clock, MpvPlayer::Options{false});
        QSignalSpy failed(&player, &VideoPlayer::failed);
        QCOMPARE(openAndWait(player, liveSource(url(m_live->mediaPlaylistPath()))), QString());
        QVERIFY(positionMoves(player, 1.0, 15000));

        // The playlist stops advancing: what it lists plays out, then the picture stands still.
        setFault(m_live->mediaPlaylistPath(), "freeze");
        QVERIFY2(positionStops(player, 3000, 30000), qPrintable(QString::number(player.position())));
        const double stopped = player.position();
        QVERIFY(!positionMoves(player, 0.5, 2000));
        QCOMPARE(player.position(), stopped);
        QVERIFY(failed.isEmpty());

        // Cleared: the playlist is back at the live edge and the same player plays on.
        m_service->faults().clear();
        QVERIFY2(positionMoves(player, 1.0, 30000), qPrintable(QString::number(player.position())));
        QVERIFY(failed.isEmpty());
        player.release();
    }

    void brokenStreamsFailWithAReason_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("404 stream") << QStringLiteral("status:404");
        QTest::newRow("not a playlist") << QStringLiteral("body:<html><body>maintenance</body></html>");
    }
    void brokenStreamsFailWithAReason()
    {
        QFETCH(QString, mode);
        setFault(m_live->mediaPlaylistPath(), qPrintable(mode));
        MpvPlayer player(m_clock, MpvPlayer::Options{false});
        const QString error = openAndWait(player, liveSource(url(m_live->mediaPlaylistPath())));
        QVERIFY2(!error.isEmpty() && error != QLatin1String("no answer"), qPrintable(error));
        QVERIFY(!player.frames()->hasPicture());
        player.release();
    }

    void segmentsThatAreGoneAreReported()
    {
        // libmpv keeps asking for the playlist and never fails by itself; it reports each segment
        // it cannot open, which a live view takes as a failed start.
        setFault(m_live->mediaPlaylistPath(), "dead-segments");
        MpvPlayer player(m_clock, MpvPlayer::Options{false});
        QSignalSpy opened(&player, &VideoPlayer::opened);
        QStringList messages;
        connect(&player, &VideoPlayer::errorMessage, this, [&messages](const QString& m) { messages.append(m); });
        player.open(liveSource(url(m_live->mediaPlaylistPath())));
        const auto reported = [&] {
            for (const QString& m : std::as_const(messages)) {
                if (m.toLower().contains(QLatin1String("failed to open")))
                    return true;
            }
            return false;
        };
        QVERIFY2(QTest::qWaitFor(reported, kOpenCapMs), qPrintable(messages.join(u'|')));
        QVERIFY(opened.isEmpty());
        QVERIFY(!player.frames()->hasPicture());
        player.release();
    }
};

QTEST_MAIN(TstMpvLive)
#include "tst_mpv_live.moc"
