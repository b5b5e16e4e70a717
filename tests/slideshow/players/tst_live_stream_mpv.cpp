// The live view on the real libmpv player against a small HLS stream made with ffmpeg and
// served over loopback: it plays and reports ready with the live request headers, and a missing
// address ends its attempt on the player's own error words instead of waiting for the time limit.
// Real players answer in real time, so this test runs on the system clock.

#include "core/platform_info.h"
#include "core/system_clock.h"
#include "log_capture.h"
#include "monitoring/screen_power.h"
#include "shell/navigator.h"
#include "slideshow/players/mpv_live_view.h"
#include "slideshow/screen_scope.h"
#include "video/media_players.h"
#include "video/mpv_handles.h"
#include "video/mpv_renderer.h"
#include "video/video_frames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;

// initTestCase() makes the stream files and starts the server once, and the tests then share the
// port, the clock, the navigator and the growing list of user agents. Each run of a test builds
// its own players, scope and view, and finishes in waitForCoresToEnd(), so the next one starts
// with no player core or render thread left over.
class TstLiveStreamMpv : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QHttpServer m_server;
    // Stays 0 until the server listens, so address() gives a usable address only after
    // initTestCase().
    quint16 m_port = 0;
    // One entry for each request that reaches the route, in order of arrival and kept across
    // tests; requests answered with 404 are in it too.
    QStringList m_userAgents;
    SystemClock m_clock;
    PlatformInfo m_platform{PlatformProbe::pretend(QStringLiteral("linux"))};
    // Built from m_platform, so it has to stay declared after it.
    ScreenPower m_power{m_platform};
    Navigator m_navigator;

    QString address(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }

    // The counts are polled for up to 10 s each, since they need not be 0 at the moment a view is
    // gone. Call it after the block that holds the view has closed.
    void waitForCoresToEnd()
    {
        QTRY_COMPARE_WITH_TIMEOUT(mpvLiveCounts().cores, 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(MpvRenderer::runningThreads(), 0, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // A skip inside initTestCase() skips all the tests of this class, so none of them runs
        // without its stream.
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is needed to make the test stream");
        // Six 1-s segments in a list without an end mark: the player takes it for a live stream.
        const int rc = QProcess::execute(
            ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=25:duration=6"),
                     QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-f"),
                     QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
                     QStringLiteral("-hls_list_size"), QStringLiteral("0"), QStringLiteral("-hls_flags"),
                     QStringLiteral("omit_endlist"), m_dir.filePath(QStringLiteral("live.m3u8"))});
        // A process that cannot start or crashes gives a negative code, so 0 means ffmpeg ran to
        // its end. At 25 frames a second, -g 25 puts a key frame at each second, which is where
        // the 1-s segments can be cut.
        QCOMPARE(rc, 0);
        // A playlist whose segments are nowhere.
        QFile nowhere(m_dir.filePath(QStringLiteral("nowhere.m3u8")));
        QVERIFY(nowhere.open(QIODevice::WriteOnly));
        // The list itself is served normally; only gone0.ts and gone1.ts, which are never created,
        // answer 404. It has no end mark either, so it also counts as live.
        nowhere.write("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                      "#EXTINF:1.0,\ngone0.ts\n#EXTINF:1.0,\ngone1.ts\n");
        nowhere.close();

        const QString root = m_dir.path();
        // The handler runs in this thread's event loop, so the server answers only while a test
        // waits in a QTRY macro.
        m_server.route(QStringLiteral("/<arg>"), [this, root](const QString& name, const QHttpServerRequest& request) {
            m_userAgents << QString::fromUtf8(request.value("User-Agent"));
            QFile file(QDir(root).filePath(name));
            // gone.m3u8 gets its 404 here, because opening a file that does not exist for reading
            // fails.
            if (name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            const QByteArray type = name.endsWith(QLatin1String(".m3u8")) ? "application/vnd.apple.mpegurl" : "video/mp2t";
            return QHttpServerResponse(type, file.readAll());
        });
        // With no port given the system picks a free one; 0 means that listening failed.
        m_port = m_server.listen(QHostAddress::LocalHost);
        QVERIFY(m_port != 0);
    }

    void playsAndReportsReadyOnce()
    {
        qbtest::LogCapture log;
        MediaPlayers players(m_clock);
        const int routeId = m_navigator.resetTo(QStringLiteral("SlideShowScreen"));
        ScreenScope scope(m_clock, m_navigator, routeId);
        {
            MpvLiveView view(LiveView::Parts{m_clock, players, m_power, scope, [] { return false; }},
                                  address(QStringLiteral("live.m3u8")), 2);
            // Both spies are attached before start(), so no early signal is missed.
            QSignalSpy ready(&view, &LiveView::ready);
            QSignalSpy failed(&view, &LiveView::failed);
            view.start();
            QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 12000);
            QVERIFY(view.picture());
            // Ready does not have to mean that a picture has arrived, so this has its own wait.
            QTRY_VERIFY_WITH_TIMEOUT(view.picture()->hasPicture(), 5000);
            QCOMPARE(failed.count(), 0);
            QVERIFY(!m_userAgents.isEmpty());
            QVERIFY(m_userAgents.last().contains(QLatin1String("SMART-TV")));
            view.dispose();
        }
        waitForCoresToEnd();
    }

    void missingStreamEndsItsAttemptOnTheErrorWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("byTimeLimit");
        QTest::newRow("404 address") << QStringLiteral("gone.m3u8") << false;
        // The player's warning about the missing segments ends it too, before the limit.
        QTest::newRow("playlist pointing nowhere") << QStringLiteral("nowhere.m3u8") << false;
    }
    void missingStreamEndsItsAttemptOnTheErrorWords()
    {
        QFETCH(QString, name);
        QFETCH(bool, byTimeLimit);
        qbtest::LogCapture log;
        MediaPlayers players(m_clock);
        const int routeId = m_navigator.resetTo(QStringLiteral("SlideShowScreen"));
        ScreenScope scope(m_clock, m_navigator, routeId);
        const QString url = address(name);
        {
            MpvLiveView view(LiveView::Parts{m_clock, players, m_power, scope, [] { return false; }}, url, 1);
            QSignalSpy failed(&view, &LiveView::failed);
            QElapsedTimer started;
            // Set in the same emission that raises the spy's count, so it holds a real time once
            // the wait below has passed.
            qint64 failedAfterMs = -1;
            connect(&view, &LiveView::failed, this, [&] { failedAfterMs = started.elapsed(); });
            started.start();
            view.start();
            // Waits 2 s longer than the 15-s limit, so an attempt ended by the limit is still seen
            // and then fails on its time. A failure after 300 ms gives 300 >= 15000, which is
            // false, as both rows expect.
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 17000);
            // Before the 15-s limit of its attempt unless the limit was what ended it.
            QCOMPARE(failedAfterMs >= std::chrono::milliseconds(LiveView::kStartLimit).count(), byTimeLimit);
            view.dispose();
        }
        waitForCoresToEnd();
    }
};

QTEST_GUILESS_MAIN(TstLiveStreamMpv)
#include "tst_live_stream_mpv.moc"
