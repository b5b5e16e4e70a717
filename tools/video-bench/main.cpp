// Plays a video file with the mk player into a full-screen VideoSurface, as the slideshow does,
// and reports per run: the time from opening to the first picture drawn in the window, the CPU
// time of this process as a share of one core while the video plays, the pictures drawn, the
// pictures the player dropped or showed late, and the pictures replaced before the view drew
// them. At the end it prints the first picture's times over all runs (median and worst) and checks
// that every mpv core and render context has been freed.
//
//   video-bench FILE [--runs N] [--seconds S] [--opengl] [--prepare] [--mpv NAME=VALUE]... [--mpv-log DIR]
// Qt Quick runs on its software backend unless --opengl is given. --mpv adds an option to every
// core (after the player's own); --mpv-log writes libmpv's debug log of run N, with time stamps,
// to DIR/mpv-N.log, to see where the first picture's time goes. --prepare opens libmpv ahead, as
// the slideshow does during the slide before a video, so that run 1 shows a first video's start.

#include "core/system_clock.h"
#include "video/gl_video_picture.h"
#include "video/media_players.h"
#include "video/mpv_handles.h"
#include "video/mpv_player.h"
#include "video/mpv_renderer.h"
#include "video/video_frames.h"
#include "video/video_surface.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

using namespace qb;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKb(const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

qint64 worst(const std::vector<qint64>& values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool opengl = args.contains(QStringLiteral("--opengl"));
    if (opengl) {
        // As the player on the GPU path: the video is drawn in a context sharing Qt Quick's.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    } else {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QString file;
    int runs = 5;
    int seconds = 10;
    MpvOptionList extra;
    QString logDir;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--mpv") && i + 1 < args.size()) {
            const QByteArray option = args[++i].toUtf8();
            const qsizetype equals = option.indexOf('=');
            extra.push_back({option.left(equals), equals < 0 ? QByteArray() : option.mid(equals + 1)});
        } else if (args[i] == QLatin1String("--mpv-log") && i + 1 < args.size())
            logDir = args[++i];
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (!args[i].startsWith(QLatin1String("--")))
            file = args[i];
    }
    if (file.isEmpty() || !QFile::exists(file)) {
        std::fprintf(stderr, "usage: video-bench FILE [--runs N] [--seconds S] [--opengl] [--prepare] [--mpv NAME=VALUE]... "
                             "[--mpv-log DIR]\n");
        return 2;
    }

    QQuickWindow window;
    window.setGeometry(window.screen()->geometry());
    auto* surface = new VideoSurface(window.contentItem());
    surface->setSize(window.size());
    window.show();
    spin(500);
    std::printf("backend: %s, window %dx%d\n", opengl ? "opengl" : "software", window.width(), window.height());

    SystemClock clock;
    MediaPlayers players(clock);
    if (args.contains(QStringLiteral("--prepare"))) {
        // As the slideshow does during the slide before the first video.
        players.prepare(PlayerKind::Mpv);
        spin(2000);
    }
    const long rssBefore = residentKb();
    std::vector<qint64> published;
    std::vector<qint64> drawn;
    for (int run = 1; run <= runs; ++run) {
        for (int i = 0; i < 300 && (MpvRenderer::runningThreads() > 0 || mpvLiveCounts().cores > 0); ++i)
            spin(10);
        if (run > 1)
            std::printf("resident with no player, before run %d: %ld kB (anonymous %ld kB)\n", run, residentKb(),
                        residentKb("RssAnon:"));
        MpvSetup setup = players.mpvSetup();
        setup.extra = extra;
        if (!logDir.isEmpty()) {
            setup.extra.push_back({"log-file", QFile::encodeName(logDir + QStringLiteral("/mpv-%1.log").arg(run))});
            setup.extra.push_back({"msg-level", "all=debug"});
        }
        MpvPlayer player(clock, setup);
        std::shared_ptr<VideoFrames> frames = player.frames();
        surface->setFrames(frames);
        QElapsedTimer sinceOpen;
        qint64 firstPictureMs = -1;
        QObject context;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &context, [&] {
            if (firstPictureMs < 0 && frames->counts().presented > 0)
                firstPictureMs = sinceOpen.elapsed();
        });
        qint64 firstPublishedMs = -1;
        QObject::connect(frames.get(), &VideoFrames::pictureReady, &context, [&] {
            if (firstPublishedMs < 0)
                firstPublishedMs = sinceOpen.elapsed();
        }, Qt::DirectConnection);
        QString error;
        QObject::connect(&player, &VideoPlayer::failed, &context, [&](const QString& e) { error = e; });
        sinceOpen.start();
        player.open(VideoSource{file, true, {}, {}});
        while (firstPictureMs < 0 && error.isEmpty() && sinceOpen.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (!error.isEmpty() || firstPictureMs < 0) {
            std::printf("run %d: no picture (%s)\n", run, qPrintable(error));
            return 1;
        }
        published.push_back(firstPublishedMs);
        drawn.push_back(firstPictureMs);
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const VideoFrames::Counts atStart = frames->counts();
        spin(seconds * 1000);
        const double cpu = (cpuSeconds() - cpuStart) / (double(wall.elapsed()) / 1000.0) * 100.0;
        const VideoFrames::Counts counts = frames->counts();
        const MpvPlayer::DropCounts drops = player.dropCounts();
        const char* drawnAs = frames->latestTexture() ? "OpenGL textures" : "software pictures";
        std::printf("run %d (%s): first picture %lld ms (rendered at %lld ms) | CPU %.1f %% of one core | drawn %llu of %llu pictures | "
                    "replaced unseen %llu | player dropped %lld (decoder %lld), late %lld\n",
                    run, drawnAs, static_cast<long long>(firstPictureMs), static_cast<long long>(firstPublishedMs), cpu,
                    static_cast<unsigned long long>(counts.presented - atStart.presented),
                    static_cast<unsigned long long>(counts.published - atStart.published),
                    static_cast<unsigned long long>(counts.replacedUnseen),
                    static_cast<long long>(drops.outputDropped), static_cast<long long>(drops.decoderDropped),
                    static_cast<long long>(drops.delayed));
        surface->setFrames(nullptr);
        player.release();
    }
    for (int i = 0; i < 300 && (MpvRenderer::runningThreads() > 0 || mpvLiveCounts().cores > 0); ++i)
        spin(10);
    std::printf("first frame (open to first picture published) over %d runs: median %lld ms, worst %lld ms; "
                "drawn in the window: median %lld ms, worst %lld ms\n",
                runs, static_cast<long long>(median(published)), static_cast<long long>(worst(published)),
                static_cast<long long>(median(drawn)), static_cast<long long>(worst(drawn)));
    const MpvLiveCounts live = mpvLiveCounts();
    std::printf("after %d runs: %d mpv cores, %d render contexts, %d render threads alive; resident %ld -> %ld kB\n",
                runs, live.cores, live.renderContexts, MpvRenderer::runningThreads(), rssBefore, residentKb());
    return live.cores == 0 && live.renderContexts == 0 ? 0 : 1;
}
