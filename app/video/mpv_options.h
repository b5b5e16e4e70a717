#pragma once

#include "video_player.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace qb {

using MpvOptionList = QList<QPair<QByteArray, QByteArray>>;

// How the mk player sets up its cores: what it knows of the machine, and options added last (a
// benchmark's "log-file", say).
struct MpvSetup {
    bool audio = true;            // false: "ao=null" (no audio output)
    bool hardwareDecoder = true;  // false: "hwdec=no" (no decoding device to probe)
    int cores = 2;                // processor cores, for the decoder's threads
    MpvOptionList extra;
};

// The options one core is given before it starts, in the order they are set: the player's fixed
// set (with what confines the core: protocols, demuxers, no configuration, scripts or input), the
// machine's, those of the source (headers; "live", "demuxer", "cache"), then the extra ones.
MpvOptionList mpvOptionsFor(const VideoSource& source, const MpvSetup& setup);

// The filter that turns a video upright whose track says it is to be shown turned `clockwise`
// degrees ("vf" syntax): a transpose for 90 and 270, both flips for 180; empty for none (0, or an
// angle that is not a quarter turn). For mpv's software render API, which cannot draw a turned
// picture itself (with "video-rotate" set there, libmpv 0.35 aborts in mp_image_crop).
QByteArray mpvUprightFilter(int clockwise);

// Threads of the software decoder. Frame threads hold back the first picture by one frame each,
// so a small machine gets as many as it has cores and a large one no more than four.
int mpvDecoderThreads(int cores);

// Whether this machine has a device a hardware decoder could use. On Linux that is a DRM render
// node or an NVIDIA device under devRoot ("/dev"); elsewhere the platform's own decoders
// (D3D11, VideoToolbox) are always worth asking.
bool hasHardwareDecoder(const QString& devRoot = QStringLiteral("/dev"));

// libmpv messages that say nothing about the video: the lines of hardware decoders probed and not
// found on this machine. They are not passed on as the player's error messages.
bool isHardwareProbeNoise(const QByteArray& prefix, const QByteArray& text);

} // namespace qb
