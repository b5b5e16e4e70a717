#pragma once

// Clips whose video track asks to be shown turned, as phones store clips filmed upright: one
// picture (blue, its top edge red) tagged with 0, 90, 180 or 270 degrees, and what ffmpeg itself
// makes of each (its first picture, turned as the tag says), to hold a player's pictures against.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace qbtest {

class TurnedClips {
public:
    // Makes the untagged clip in `dir`; false without ffmpeg or when it fails.
    bool make(const QString& dir)
    {
        m_dir = dir;
        m_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (m_ffmpeg.isEmpty())
            return false;
        return run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("color=c=blue:size=320x180:rate=25:duration=3,"
                                   "drawbox=x=0:y=0:w=320:h=36:color=red:t=fill,format=yuv420p"),
                    QStringLiteral("-c:v"), QStringLiteral("libx264"), path(0)});
    }

    // The clip tagged with `degrees` (the stream's "rotate" tag, written as a display matrix).
    QString tagged(int degrees)
    {
        if (degrees == 0)
            return path(0);
        const QString clip = path(degrees);
        if (!QFile::exists(clip))
            run({QStringLiteral("-i"), path(0), QStringLiteral("-c"), QStringLiteral("copy"),
                 QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(degrees), clip});
        return clip;
    }

    // ffmpeg's own first picture of a clip, turned as its tag says (null when it fails).
    QImage reference(const QString& clip)
    {
        const QString png = clip + QStringLiteral(".png");
        if (!run({QStringLiteral("-i"), clip, QStringLiteral("-frames:v"), QStringLiteral("1"), png}))
            return {};
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }

    // The edges of a picture that are red in their middle: "top", "right", "bottom", "left".
    static QStringList redEdges(const QImage& picture)
    {
        QStringList edges;
        if (picture.isNull())
            return edges;
        const int w = picture.width();
        const int h = picture.height();
        const int in = 8;
        const QList<QPair<QString, QPoint>> probes = {{QStringLiteral("top"), {w / 2, in}},
                                                      {QStringLiteral("right"), {w - 1 - in, h / 2}},
                                                      {QStringLiteral("bottom"), {w / 2, h - 1 - in}},
                                                      {QStringLiteral("left"), {in, h / 2}}};
        for (const auto& [name, at] : probes) {
            const QColor c = picture.pixelColor(at);
            if (c.red() > 160 && c.green() < 90 && c.blue() < 90)
                edges << name;
        }
        return edges;
    }

private:
    QString path(int degrees) const
    {
        return QDir(m_dir).filePath(QStringLiteral("turned-%1.mp4").arg(degrees));
    }
    bool run(QStringList arguments) const
    {
        arguments = QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-nostdin"), QStringLiteral("-y")}
            + arguments;
        return QProcess::execute(m_ffmpeg, arguments) == 0;
    }

    QString m_dir;
    QString m_ffmpeg;
};

} // namespace qbtest
