// The mk player on real libmpv: small clips made with ffmpeg, opened from disk and over HTTP. It
// waits for libmpv's answers (real decoding, no timers of its own), so it runs in real time.

#include "core/system_clock.h"
#include "video/mpv_handles.h"
#include "video/mpv_options.h"
#include "video/mpv_player.h"
#include "video/mpv_renderer.h"
#include "video/video_frames.h"

#include "turned_clips.h"

#include <QFile>
#include <QHttpServer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;

class TstMpvPlayer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;
    SystemClock m_clock;
    qbtest::TurnedClips m_turned;

    // Opens source and waits for its answer: empty when it opened, else the error.
    QString openAndWait(MpvPlayer& player, const QString& source, bool local)
    {
        QSignalSpy opened(&player, &VideoPlayer::opened);
        QSignalSpy failed(&player, &VideoPlayer::failed);
        player.open(VideoSource{source, local, {{"Accept", "*/*"}, {"Connection", "keep-alive"}}, {}});
        if (!QTest::qWaitFor([&] { return !opened.isEmpty() || !failed.isEmpty(); }, 15000))
            return QStringLiteral("no answer");
        return failed.isEmpty() ? QString() : failed.first().first().toString();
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
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is needed to make the test clips");
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        const int rc = QProcess::execute(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                  QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"),
                                                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                                  QStringLiteral("-c:v"), QStringLiteral("libx264"), m_clip});
        QCOMPARE(rc, 0);
        QVERIFY(m_turned.make(m_dir.path()));
    }

    void playsAFileAndTellsItsLength()
    {
        {
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            QCOMPARE(openAndWait(player, m_clip, true), QString());
            // The first picture may be drawn before the size is known (below); the rest at it.
            QTRY_COMPARE_WITH_TIMEOUT(player.frames()->latest().size(), QSize(320, 180), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(player.duration().has_value(), 5000);
            QVERIFY(std::abs(*player.duration() - 2.0) < 0.1);
            // It keeps drawing while it plays, and stops when paused.
            const quint64 before = player.frames()->counts().published;
            QTRY_VERIFY_WITH_TIMEOUT(player.frames()->counts().published > before + 5, 5000);
            player.pause();
            QTest::qWait(300);
            const quint64 paused = player.frames()->counts().published;
            QTest::qWait(300);
            QVERIFY(player.frames()->counts().published <= paused + 1);
            QCOMPARE(mpvLiveCounts().cores, 1);
        }
        waitForCoresToEnd();
    }

    // The video's size reaches the renderer through the core's events, which may come only after
    // the first picture is drawn, while libmpv waits for that picture: a renderer that is never
    // told the size still draws, at the screen's size (or the last video's).
    void theFirstPictureDoesNotWaitForTheVideoSize()
    {
        {
            MpvHandle core = makeMpvCore();
            QVERIFY(core);
            for (const auto& [name, value] : mpvOptionsFor(VideoSource{m_clip, true, {}, {}}, MpvSetup{false, false, 1, {}}))
                mpv_set_option_string(core.get(), name.constData(), value.constData());
            QCOMPARE(mpv_initialize(core.get()), 0);
            std::shared_ptr<VideoFrames> frames = VideoFrames::makeShared();
            auto* renderer = new MpvRenderer(core.get(), frames);
            const QByteArray path = m_clip.toUtf8();
            QObject context;
            connect(renderer, &MpvRenderer::ready, &context, [&](const QString& error) {
                QCOMPARE(error, QString());
                const char* command[] = {"loadfile", path.constData(), nullptr};
                mpv_command_async(core.get(), 0, command);
            }, Qt::QueuedConnection);
            renderer->start();
            const auto end = qScopeGuard([&] { renderer->shutdownWith(std::move(core)); });
            QTRY_VERIFY_WITH_TIMEOUT(frames->counts().published > 0, 10000);
            QVERIFY(!frames->latest().isNull());
            QVERIFY(frames->latest().width() >= 320);
        }
        waitForCoresToEnd();
    }

    // The core opens paused and starts at its first picture; a pause that came before that
    // picture (the slideshow moved on while it opened) is kept.
    void aPauseBeforeTheFirstPictureIsKept()
    {
        {
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            QSignalSpy opened(&player, &VideoPlayer::opened);
            player.open(VideoSource{m_clip, true, {}, {}});
            player.pause();
            QVERIFY(opened.wait(15000));
            QTest::qWait(300);
            const quint64 paused = player.frames()->counts().published; // the first, maybe redrawn
            QTest::qWait(300);
            QCOMPARE(player.frames()->counts().published, paused);
            QCOMPARE(player.position(), 0.0);
            player.play();
            QTRY_VERIFY_WITH_TIMEOUT(player.frames()->counts().published > 3, 5000);
        }
        waitForCoresToEnd();
    }

    void badSourcesFailWithAReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a video") << QStringLiteral("text");
        QTest::newRow("truncated mp4") << QStringLiteral("truncated");
        QTest::newRow("404 address") << QStringLiteral("404");
        QTest::newRow("missing file") << QStringLiteral("missing");
    }
    void badSourcesFailWithAReason()
    {
        QFETCH(QString, kind);
        QString source;
        bool local = true;
        QHttpServer server;
        if (kind == QLatin1String("text")) {
            source = m_dir.filePath(QStringLiteral("notes.mp4"));
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("these are not moving pictures\n").repeated(200));
        } else if (kind == QLatin1String("truncated")) {
            source = m_dir.filePath(QStringLiteral("cut.mp4"));
            QFile whole(m_clip);
            QVERIFY(whole.open(QIODevice::ReadOnly));
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(whole.read(whole.size() / 3));
        } else if (kind == QLatin1String("404")) {
            server.route(QStringLiteral("/<arg>"), [](const QString&) {
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            });
            const quint16 port = server.listen(QHostAddress::LocalHost);
            QVERIFY(port != 0);
            source = QStringLiteral("http://127.0.0.1:%1/gone.mp4").arg(port);
            local = false;
        } else {
            source = m_dir.filePath(QStringLiteral("nothing-here.mp4"));
        }
        {
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            const QString error = openAndWait(player, source, local);
            QVERIFY2(!error.isEmpty() && error != QLatin1String("no answer"), qPrintable(error));
            QVERIFY(!player.frames()->hasPicture());
        }
        waitForCoresToEnd();
    }

    // A clip whose track asks to be shown turned (as phones store clips filmed upright) comes out
    // as ffmpeg itself shows it: upright, its size turned for a quarter turn. Here the pictures
    // are drawn with mpv's software render API, which cannot turn them by itself.
    void turnedClipsPlayUpright_data()
    {
        QTest::addColumn<int>("degrees");
        QTest::newRow("no tag") << 0;
        QTest::newRow("90") << 90;
        QTest::newRow("180") << 180;
        QTest::newRow("270") << 270;
    }
    void turnedClipsPlayUpright()
    {
        QFETCH(int, degrees);
        const QString clip = m_turned.tagged(degrees);
        const QImage reference = m_turned.reference(clip);
        QVERIFY(!reference.isNull());
        // The tag is really there: ffmpeg turns the clip (the red edge leaves the top).
        QCOMPARE(qbtest::TurnedClips::redEdges(reference).size(), 1);
        QCOMPARE(qbtest::TurnedClips::redEdges(reference) == QStringList{QStringLiteral("top")}, degrees == 0);
        QCOMPARE(reference.size(), degrees % 180 == 0 ? QSize(320, 180) : QSize(180, 320));
        {
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            QCOMPARE(openAndWait(player, clip, true), QString());
            QVERIFY(player.frames()->latestTexture() == nullptr); // drawn in software
            // The first picture may be drawn before the size is known; the next ones at it.
            QTRY_COMPARE_WITH_TIMEOUT(player.frames()->latest().size(), reference.size(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(player.frames()->counts().published > 5, 5000);
            QCOMPARE(qbtest::TurnedClips::redEdges(player.frames()->latest()),
                     qbtest::TurnedClips::redEdges(reference));
        }
        waitForCoresToEnd();
    }

    void manyPlayersComeAndGoWithoutLeaks()
    {
        for (int i = 0; i < 8; ++i) {
            auto player = std::make_unique<MpvPlayer>(m_clock, MpvPlayer::Options{false});
            if (i % 2 == 0)
                QCOMPARE(openAndWait(*player, m_clip, true), QString());
            else
                player->open(VideoSource{m_clip, true, {}, {}}); // released while it opens
            player->release();
        }
        waitForCoresToEnd();
    }
};

QTEST_MAIN(TstMpvPlayer)
#include "tst_mpv_player.moc"
