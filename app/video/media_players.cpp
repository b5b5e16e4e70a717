#include "media_players.h"

#include "core/print.h"
#include "mpv_handles.h"
#include "mpv_player.h"
#include "mpv_renderer.h"
#include "qt_media_player.h"

#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QThread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qb {

MediaPlayers::MediaPlayers(Clock& clock)
    : m_clock(clock)
{
    m_mpv.audio = !QMediaDevices::audioOutputs().isEmpty();
    m_mpv.hardwareDecoder = hasHardwareDecoder();
    m_mpv.cores = QThread::idealThreadCount();
    if (!m_mpv.audio)
        appPrint(QStringLiteral("🔇 No audio output: videos play without sound"));
    if (!m_mpv.hardwareDecoder)
        appPrint(QStringLiteral("🎞️ No video decoding device: videos are decoded in software"));
#if defined(__GLIBC__)
    // Pictures and decoder buffers of a video are megabytes each and live as long as its player.
    // With a fixed threshold they are mapped and unmapped with their player, instead of staying in
    // the heap that glibc's moving threshold would grow with every new player.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

MediaPlayers::~MediaPlayers()
{
    // Renderer threads end the cores they were handed; let them finish before the process ends.
    for (int i = 0; i < 200 && MpvRenderer::runningThreads() > 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

void MediaPlayers::prepare(PlayerKind kind)
{
    if (kind == PlayerKind::Mpv)
        loadMpvInBackground();
}

std::unique_ptr<VideoPlayer> MediaPlayers::makePlayer(PlayerKind kind)
{
    if (kind == PlayerKind::QtMultimedia)
        return std::make_unique<QtMediaPlayer>(m_clock);
    return std::make_unique<MpvPlayer>(m_clock, m_mpv);
}

} // namespace qb
