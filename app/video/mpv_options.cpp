#include "mpv_options.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qb {

namespace {

// "Name: value" lines as libmpv takes them in "http-header-fields" (a list separated by commas).
QByteArray headerList(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray list;
    for (const auto& [name, value] : headers) {
        if (!list.isEmpty())
            list += ',';
        QByteArray line = name + ": " + value;
        list += line.replace(',', "\\,");
    }
    return list;
}

} // namespace

int mpvDecoderThreads(int cores)
{
    return std::clamp(cores, 1, 4);
}

MpvOptionList mpvOptionsFor(const VideoSource& source, const MpvSetup& setup)
{
    MpvOptionList options = {
        {"vo", "libmpv"},
        {"hwdec", setup.hardwareDecoder ? "auto-safe" : "no"},
        {"vd-lavc-threads", QByteArray::number(mpvDecoderThreads(setup.cores))},
        {"keep-open", "yes"},
        // Drawn stretched to the size asked for, as the views show it: the first picture may be
        // asked for before the video's own size is known.
        {"keepaspect", "no"},
        // Started by the player once the first picture is out.
        {"pause", "yes"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"sub-auto", "no"},
        {"audio-display", "no"},
        // No helper programs or scripts, built-in ones included: an address that does not play is
        // an error, not a reason to hand it to a downloader, and each script costs start time.
        {"ytdl", "no"},
        {"load-scripts", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
    };
    if (!setup.audio)
        options.push_back({"ao", "null"});
    if (!source.headers.isEmpty())
        options.push_back({"http-header-fields", headerList(source.headers)});
    // The options of a live stream, in this player's terms.
    if (source.options.value(QStringLiteral("cache")) == QLatin1String("no"))
        options.push_back({"cache", "no"});
    const QString demuxer = source.options.value(QStringLiteral("demuxer"));
    if (!demuxer.isEmpty())
        options.push_back({"demuxer-lavf-format", demuxer.toUtf8()});
    if (source.options.value(QStringLiteral("live")) == QLatin1String("1"))
        options.push_back({"demuxer-max-back-bytes", "0"});
    options.append(setup.extra);
    return options;
}

bool hasHardwareDecoder(const QString& devRoot)
{
#if defined(Q_OS_LINUX)
    const QDir dri(devRoot + QStringLiteral("/dri"));
    if (!dri.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty())
        return true;
    return QFileInfo::exists(devRoot + QStringLiteral("/nvidia0"));
#else
    Q_UNUSED(devRoot);
    return true;
#endif
}

bool isHardwareProbeNoise(const QByteArray& prefix, const QByteArray& text)
{
    // FFmpeg's CUDA loader, asked by the NVIDIA decoders on a machine without NVIDIA's driver.
    if (prefix == "ffmpeg")
        return text.contains("Cannot load libcuda.so") || text.contains("Could not dynamically load CUDA");
    return false;
}

} // namespace qb
