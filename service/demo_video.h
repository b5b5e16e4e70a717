#pragma once

#include <QString>
#include <QStringList>

namespace qb::service {

// The demo's videos, made with ffmpeg: 10-s, 1920x1080, 30 frames a second, H.264 in MP4, with
// moving content (a test pattern with a running clock and a sweeping gradient), each variant in
// its own colours so that a change from one to the other shows.
class DemoVideo {
public:
    static constexpr int kSeconds = 10;
    static constexpr int kVariants = 2;

    // The ffmpeg arguments that write variant `variant` (0 or 1) to `path`.
    static QStringList ffmpegArguments(int variant, const QString& path);
    // Makes the video at `path` unless it exists; a half-written file never stays. False with a
    // reason in *error when ffmpeg is missing or fails.
    static bool make(int variant, const QString& path, QString* error);

    // Runs ffmpeg with arguments (at most 5 minutes). False with a reason in *error when ffmpeg is
    // missing, cannot start or fails (the end of its output).
    static bool runFfmpeg(const QStringList& arguments, QString* error);
};

} // namespace qb::service
