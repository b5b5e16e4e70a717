/*
 * Creates the demo clips by running the installed ffmpeg as a child process. make() has
 * ffmpegArguments() describe the clip, lets runFfmpeg() write it under a temporary name and
 * renames it once complete. The calls block until ffmpeg ends or a time limit passes.
 */
#include "demo_video.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace qb::service {

QStringList DemoVideo::ffmpegArguments(int variant, const QString& path)
{
    // testsrc2 moves on its own; the hue turns the second variant's colours.
    const QString source = QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(kSeconds);
    const QString look = variant == 0 ? QStringLiteral("format=yuv420p")
                                      : QStringLiteral("hue=h=150:s=1.3,format=yuv420p");
    // The container is named explicitly because make() passes a path ending in ".part", from which
    // ffmpeg could not infer MP4.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-nostdin"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
            QStringLiteral("-vf"), look,
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-profile:v"), QStringLiteral("high"), QStringLiteral("-g"), QStringLiteral("60"),
            QStringLiteral("-b:v"), QStringLiteral("6M"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            QStringLiteral("-f"), QStringLiteral("mp4"), path};
}

bool DemoVideo::runFfmpeg(const QStringList& arguments, QString* error)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        *error = QStringLiteral("ffmpeg is not installed");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ffmpeg, arguments);
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(300000);
    // finished has to be tested too: a process that never started still reports a normal exit with
    // code 0.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Stops a run that hit the time limit; the short wait lets it end before its output is
        // read.
        process.kill();
        process.waitForFinished(2000);
        *error = QString::fromUtf8(process.readAll()).trimmed().right(300);
        if (error->isEmpty())
            *error = finished ? QStringLiteral("ffmpeg failed") : QStringLiteral("ffmpeg did not finish");
        return false;
    }
    return true;
}

bool DemoVideo::make(int variant, const QString& path, QString* error)
{
    if (QFileInfo::exists(path))
        return true;
    // The final name appears only after a complete run, so the existence check above can take any
    // file found there as finished.
    const QString partial = path + QStringLiteral(".part");
    QString reason;
    if (!runFfmpeg(ffmpegArguments(variant, partial), &reason)) {
        QFile::remove(partial);
        *error = QStringLiteral("ffmpeg could not make %1: %2").arg(path, reason);
        return false;
    }
    // QFile::rename() does not overwrite, so a file that has appeared at path meanwhile must go
    // first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace qb::service
