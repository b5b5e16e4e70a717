#include "mpv_renderer.h"

#include "video_frames.h"

#include "core/memory_trim.h"

#include <QThread>

#include <cstdlib>

namespace qb {

namespace {

std::atomic<int> g_runningThreads{0};

// Pictures kept for reuse; one is with the view, one in VideoFrames, one being drawn.
constexpr std::size_t kPoolSize = 4;

void freeAligned(void* data)
{
    std::free(data);
}

// A picture whose rows start on 64-byte boundaries, as the software renderer draws fastest.
QImage alignedPicture(QSize size)
{
    const qsizetype stride = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
    void* data = std::aligned_alloc(64, std::size_t(stride * size.height()));
    if (!data)
        return {};
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), stride, QImage::Format_RGB32, freeAligned,
                  data);
}

} // namespace

MpvRenderer::MpvRenderer(MpvRenderContext context, std::shared_ptr<VideoFrames> frames)
    : m_context(std::move(context))
    , m_frames(std::move(frames))
{
    mpv_render_context_set_update_callback(m_context.get(), &MpvRenderer::onUpdate, this);
}

MpvRenderer::~MpvRenderer() = default;

QThread* MpvRenderer::start()
{
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("mpv-render"));
    moveToThread(thread);
    QObject::connect(thread, &QThread::finished, this, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, [] { --g_runningThreads; }, Qt::DirectConnection);
    ++g_runningThreads;
    thread->start();
    return thread;
}

int MpvRenderer::runningThreads()
{
    return g_runningThreads.load();
}

void MpvRenderer::setVideoSize(QSize size)
{
    m_width = size.width();
    m_height = size.height();
    if (!m_updateQueued.exchange(true))
        QMetaObject::invokeMethod(this, &MpvRenderer::renderPending, Qt::QueuedConnection);
}

void MpvRenderer::shutdownWith(MpvHandle core)
{
    mpv_handle* raw = core.release();
    QMetaObject::invokeMethod(this, [this, raw] {
        MpvHandle owned(raw);
        // The render context goes before its core, as libmpv requires.
        m_context.reset();
        owned.reset();
        m_pool.clear();
        m_frames.reset();
        // The decoder's buffers were freed on its threads; give them back now rather than keep
        // them counted until the next video reuses them.
        returnFreedMemory();
        thread()->quit();
    }, Qt::QueuedConnection);
}

void MpvRenderer::onUpdate(void* self)
{
    // Called on one of mpv's threads: only hand the work to the renderer's thread.
    auto* renderer = static_cast<MpvRenderer*>(self);
    if (!renderer->m_updateQueued.exchange(true))
        QMetaObject::invokeMethod(renderer, &MpvRenderer::renderPending, Qt::QueuedConnection);
}

QImage& MpvRenderer::targetFor(QSize size)
{
    for (QImage& picture : m_pool) {
        if (picture.size() == size && picture.isDetached())
            return picture;
    }
    if (m_pool.size() >= kPoolSize) {
        // Drop a picture of another size, else the oldest one still in use elsewhere.
        auto stale = std::find_if(m_pool.begin(), m_pool.end(), [size](const QImage& p) { return p.size() != size; });
        m_pool.erase(stale != m_pool.end() ? stale : m_pool.begin());
    }
    m_pool.push_back(alignedPicture(size));
    return m_pool.back();
}

void MpvRenderer::renderPending()
{
    m_updateQueued = false;
    if (!m_context)
        return;
    const uint64_t flags = mpv_render_context_update(m_context.get());
    if (flags & MPV_RENDER_UPDATE_FRAME)
        m_framePending = true;
    if (!m_framePending)
        return;
    const QSize size(m_width.load(), m_height.load());
    if (size.isEmpty())
        return; // drawn once the size is known
    QImage& target = targetFor(size);
    if (target.isNull())
        return;
    int surface[2] = {size.width(), size.height()};
    char format[] = "bgr0"; // 0x00RRGGBB in memory order on little-endian machines
    size_t stride = size_t(target.bytesPerLine());
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surface},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, target.bits()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    m_framePending = false;
    if (mpv_render_context_render(m_context.get(), params) < 0)
        return;
    m_frames->publish(target);
    mpv_render_context_report_swap(m_context.get());
}

} // namespace qb
