// The mk player where Qt Quick draws with OpenGL (Mesa's llvmpipe under Xvfb will do): a real
// MpvPlayer renders a clip of known colours with libmpv's OpenGL render API into textures of its
// own context, and a VideoSurface in a real window draws them; the window is read back. Skipped
// where no OpenGL context can be made. Waits are capped polls of real answers, never fixed sleeps.

#include "core/system_clock.h"
#include "video/gl_video_picture.h"
#include "video/mpv_handles.h"
#include "video/mpv_player.h"
#include "video/mpv_renderer.h"
#include "video/video_frames.h"
#include "video/video_surface.h"

#include "turned_clips.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;

namespace {

bool near(QRgb pixel, QColor wanted)
{
    constexpr int kSlack = 40; // the clip's colours after YUV 4:2:0 and back
    return std::abs(qRed(pixel) - wanted.red()) <= kSlack && std::abs(qGreen(pixel) - wanted.green()) <= kSlack
        && std::abs(qBlue(pixel) - wanted.blue()) <= kSlack;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace

class TstMpvOpenGl : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;
    SystemClock m_clock;
    qbtest::TurnedClips m_turned;
    std::unique_ptr<QQuickWindow> m_window;
    VideoSurface* m_surface = nullptr;

    // Opens the clip and waits for its first picture: empty when it opened, else the error.
    QString openAndWait(MpvPlayer& player)
    {
        QSignalSpy opened(&player, &VideoPlayer::opened);
        QSignalSpy failed(&player, &VideoPlayer::failed);
        player.open(VideoSource{m_clip, true, {}, {}});
        if (!QTest::qWaitFor([&] { return !opened.isEmpty() || !failed.isEmpty(); }, 20000))
            return QStringLiteral("no answer");
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    // The window as drawn now: red on the top half, blue on the bottom half, or the reason not.
    QString clipOnScreen()
    {
        const QImage shot = m_window->grabWindow().convertToFormat(QImage::Format_RGB32);
        if (shot.isNull())
            return QStringLiteral("no picture of the window");
        const QRgb top = shot.pixel(shot.width() / 2, shot.height() / 4);
        const QRgb bottom = shot.pixel(shot.width() / 2, shot.height() * 3 / 4);
        if (near(top, Qt::red) && near(bottom, Qt::blue))
            return QString();
        return QStringLiteral("top %1, bottom %2").arg(describe(top), describe(bottom));
    }

    void waitForAllToEnd()
    {
        QTRY_COMPARE_WITH_TIMEOUT(mpvLiveCounts().cores, 0, 10000);
        QCOMPARE(mpvLiveCounts().renderContexts, 0);
        QTRY_COMPARE_WITH_TIMEOUT(MpvRenderer::runningThreads(), 0, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QOpenGLContext probe;
        QOffscreenSurface surface;
        surface.create();
        if (!QOpenGLContext::globalShareContext() || !probe.create() || !probe.makeCurrent(&surface))
            QSKIP("no OpenGL context can be made here");
        probe.doneCurrent();
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is needed to make the test clip");
        // Red over blue: a picture upside down or not drawn at all shows at once.
        m_clip = m_dir.filePath(QStringLiteral("red-over-blue.mp4"));
        const int rc = QProcess::execute(
            ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("color=c=red:size=320x90:rate=25:duration=4"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=blue:size=320x90:rate=25:duration=4"), QStringLiteral("-filter_complex"),
                     QStringLiteral("vstack"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                     QStringLiteral("-c:v"), QStringLiteral("libx264"), m_clip});
        QCOMPARE(rc, 0);
        QVERIFY(m_turned.make(m_dir.path()));

        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(640, 360);
        m_surface = new VideoSurface(m_window->contentItem());
        m_surface->setSize(QSizeF(640, 360));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    }

    void cleanupTestCase()
    {
        m_window.reset();
    }

    void cleanup()
    {
        // A failed case leaves no picture behind for the next one.
        if (m_surface)
            m_surface->setFrames(nullptr);
    }

    // The pictures are textures drawn by libmpv in the player's own context, upright, and the
    // window keeps taking new ones while the clip plays.
    void drawsTheClipAsTextures()
    {
        {
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            m_surface->setFrames(player.frames());
            QCOMPARE(openAndWait(player), QString());
            QVERIFY2(player.frames()->latestTexture() != nullptr, "drawn in software, not with OpenGL");
            QVERIFY(player.frames()->latest().isNull());
            // The first picture may be drawn before the video's size is known; the rest at it.
            QTRY_COMPARE_WITH_TIMEOUT(player.frames()->latestTexture()->size, QSize(320, 180), 5000);
            const quint64 before = player.frames()->counts().presented;
            QTRY_VERIFY_WITH_TIMEOUT(player.frames()->counts().presented > before + 10, 10000);
            const QString drawn = clipOnScreen();
            QVERIFY2(drawn.isEmpty(), qPrintable(drawn));
            // The picture a new screen would start over, read back from the texture.
            const QImage copy = player.frames()->pictureCopy();
            QCOMPARE(copy.size(), QSize(320, 180));
            QVERIFY2(near(copy.pixel(160, 45), Qt::red), qPrintable(describe(copy.pixel(160, 45))));
            QVERIFY2(near(copy.pixel(160, 135), Qt::blue), qPrintable(describe(copy.pixel(160, 135))));
            m_surface->setFrames(nullptr);
        }
        waitForAllToEnd();
    }

    // A clip whose track asks to be shown turned comes out as ffmpeg itself shows it, upright,
    // its size turned for a quarter turn, drawn by libmpv's OpenGL render API (which turns it).
    void turnedClipsPlayUpright_data()
    {
        QTest::addColumn<int>("degrees");
        QTest::newRow("90") << 90;
        QTest::newRow("180") << 180;
        QTest::newRow("270") << 270;
    }
    void turnedClipsPlayUpright()
    {
        QFETCH(int, degrees);
        const QString clip = m_turned.tagged(degrees);
        const QImage reference = m_turned.reference(clip);
        QCOMPARE(reference.size(), degrees % 180 == 0 ? QSize(320, 180) : QSize(180, 320));
        QCOMPARE(qbtest::TurnedClips::redEdges(reference).size(), 1);
        QVERIFY(qbtest::TurnedClips::redEdges(reference) != QStringList{QStringLiteral("top")});
        {
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            m_surface->setFrames(player.frames());
            QSignalSpy opened(&player, &VideoPlayer::opened);
            QSignalSpy failed(&player, &VideoPlayer::failed);
            player.open(VideoSource{clip, true, {}, {}});
            QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty() || !failed.isEmpty(); }, 20000));
            QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
            QVERIFY2(player.frames()->latestTexture() != nullptr, "drawn in software, not with OpenGL");
            QTRY_COMPARE_WITH_TIMEOUT(player.frames()->latestTexture()->size, reference.size(), 5000);
            const QImage copy = player.frames()->pictureCopy();
            QCOMPARE(copy.size(), reference.size());
            QCOMPARE(qbtest::TurnedClips::redEdges(copy), qbtest::TurnedClips::redEdges(reference));
            m_surface->setFrames(nullptr);
        }
        waitForAllToEnd();
    }

    // Released mid-play while the view still shows its last picture (as under an incoming
    // image): the core and its render context end at once, the picture stays drawn, and the
    // render thread ends once the view lets go of it.
    void lastPictureOutlivesItsPlayer()
    {
        auto player = std::make_unique<MpvPlayer>(m_clock, MpvPlayer::Options{false});
        m_surface->setFrames(player->frames());
        QCOMPARE(openAndWait(*player), QString());
        QTRY_VERIFY_WITH_TIMEOUT(player->frames()->counts().presented > 5, 10000);
        player->release();
        player.reset();
        QTRY_COMPARE_WITH_TIMEOUT(mpvLiveCounts().cores, 0, 10000);
        QCOMPARE(mpvLiveCounts().renderContexts, 0);
        QSignalSpy swapped(m_window.get(), &QQuickWindow::frameSwapped);
        m_surface->update();
        QTRY_VERIFY_WITH_TIMEOUT(!swapped.isEmpty(), 5000); // a frame drawn without the player
        const QString drawn = clipOnScreen();
        QVERIFY2(drawn.isEmpty(), qPrintable(drawn));
        QCOMPARE(MpvRenderer::runningThreads(), 1);
        m_surface->setFrames(nullptr);
        waitForAllToEnd();
    }

    // Players made and dropped at every stage (opening, playing, never shown) leave nothing.
    void manyPlayersComeAndGo()
    {
        for (int i = 0; i < 6; ++i) {
            auto player = std::make_unique<MpvPlayer>(m_clock, MpvPlayer::Options{false});
            if (i % 3 != 2)
                m_surface->setFrames(player->frames());
            if (i % 2 == 0) {
                QCOMPARE(openAndWait(*player), QString());
                QTRY_VERIFY_WITH_TIMEOUT(player->frames()->counts().published > 3, 10000);
            } else {
                player->open(VideoSource{m_clip, true, {}, {}}); // released while it opens
            }
            player.reset();
            m_surface->setFrames(nullptr);
        }
        waitForAllToEnd();
    }
};

int main(int argc, char** argv)
{
    // As the player does where it may draw with OpenGL: Qt Quick on OpenGL, its contexts shared.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TstMpvOpenGl test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpv_opengl.moc"
