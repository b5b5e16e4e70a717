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

QByteArray mpvUprightFilter(int clockwise)
{
    switch ((clockwise % 360 + 360) % 360) {
    case 90:
        return "lavfi=[transpose=clock]";
    case 180:
        return "lavfi=[hflip,vflip]";
    case 270:
        return "lavfi=[transpose=cclock]";
    default:
        return {};
    }
}

int mpvDecoderThreads(int cores)
{
    return std::clamp(cores, 1, 4);
}

MpvOptionList mpvOptionsFor(const VideoSource& source, const MpvSetup& setup)
{
    const bool hls = source.options.value(QStringLiteral("demuxer")) == QLatin1String("hls");
    const QByteArray whitelist = "protocol_whitelist=[http,https,tls,tcp,crypto,httpproxy]";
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

        // What a source may make the core open or run. The player hands it only an http(s)
        // address or a cached file (VideoPlayer's openableSource); these keep whatever that
        // source names from reaching anything else.
        // No configuration of the machine's user: no mpv.conf, input.conf, resume ("watch later")
        // files or script folders are read (libmpv's default, set so that it stays so).
        {"config", "no"},
        // No on-screen controller and no built-in key bindings: nothing of the player reacts to
        // input, and no script is loaded for them.
        {"osc", "no"},
        {"input-builtin-bindings", "no"},
        // Only libavformat's demuxers read a source. mpv's own playlist, EDL, CUE, image-list,
        // archive and disc readers, which open further sources through mpv's stream layer (where
        // no protocol list applies), are never tried.
        {"demuxer", "lavf"},
        // Every source libavformat opens by itself (HLS variant playlists, segments, keys and
        // init sections, each of their redirects) and the core's own network open of the address
        // go only over HTTP(S): http and https, tls and tcp beneath them, crypto for AES-128
        // segments, httpproxy for a proxy. No file:, data:, pipe:, concat:, subfile:, udp, rtmp …
        {"demuxer-lavf-o", whitelist},
        {"stream-lavf-o", whitelist},
        // A playlist may not name special sources (edl://, av://, memory://, …; mpv's default,
        // set so that it stays so), and entries from the network never name local files.
        {"load-unsafe-playlists", "no"},
        // Nothing next to a file is looked for (subtitles, audio, cover art), and no Matroska file
        // pulls segments from other files.
        {"autoload-files", "no"},
        {"ordered-chapters", "no"},
        // A video that is not HLS plays alone: references inside it (a playlist, mov reference
        // files, archives) are not followed. HLS needs them (its playlists name the segments);
        // there the protocol list above is what confines them.
        {"access-references", hls ? "yes" : "no"},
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
