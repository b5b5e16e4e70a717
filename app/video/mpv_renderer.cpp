#include "mpv_renderer.h"

#include "core/memory_trim.h"
#include "core/print.h"
#include "gl_video_target.h"
#include "video_frames.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <mpv/render_gl.h>

#include <cstdlib>

namespace qb {

namespace {

std::atomic<int> g_runningThreads{0};
// The size of the last picture any renderer drew, packed as width << 32 | height: the likely size
// of the next video's first picture.
std::atomic<uint64_t> g_lastSize{0};

QSize lastDrawnSize()
{
    const uint64_t packed = g_lastSize.load();
    return QSize(int(packed >> 32), int(packed & 0xffffffffu));
}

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

// Log lines go out from the UI thread, like every other line of the player.
void printFromUiThread(const QString& line)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [line] { appPrint(line); }, Qt::QueuedConnection);
}

} // namespace

MpvRenderer::MpvRenderer(mpv_handle* core, std::shared_ptr<VideoFrames> frames)
    : m_core(core)
    , m_frames(std::move(frames))
    , m_gl(GlVideoTarget::prepare())
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_screenSize = screen->size() * screen->devicePixelRatio();
    if (m_screenSize.isEmpty())
        m_screenSize = QSize(1920, 1080);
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
    QMetaObject::invokeMethod(this, &MpvRenderer::setUp, Qt::QueuedConnection);
    thread->start();
    return thread;
}

int MpvRenderer::runningThreads()
{
    return g_runningThreads.load();
}

bool MpvRenderer::setUpOpenGl()
{
    if (!m_gl->makeCurrent()) {
        printFromUiThread(QStringLiteral("⚠️ [mk] Video drawn in software: ") + m_gl->error());
        return false;
    }
    mpv_opengl_init_params init{&GlVideoTarget::procAddress, nullptr};
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    std::vector<mpv_render_param> params = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
    };
    if (void* display = m_gl->x11Display())
        params.push_back({MPV_RENDER_PARAM_X11_DISPLAY, display});
    params.push_back({MPV_RENDER_PARAM_INVALID, nullptr});
    mpv_render_context* context = nullptr;
    const int rc = mpv_render_context_create(&context, m_core, params.data());
    if (rc < 0) {
        printFromUiThread(QStringLiteral("⚠️ [mk] Video drawn in software: libmpv cannot draw with OpenGL here: ")
                          + QString::fromUtf8(mpv_error_string(rc)));
        return false;
    }
    m_context = adoptMpvRenderContext(context);
    return true;
}

void MpvRenderer::setUp()
{
    if (m_gl && !setUpOpenGl())
        m_gl.reset();
    if (!m_gl) {
        char apiType[] = MPV_RENDER_API_TYPE_SW;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, apiType},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context* context = nullptr;
        const int rc = mpv_render_context_create(&context, m_core, params);
        if (rc < 0) {
            Q_EMIT ready(QStringLiteral("libmpv could not make its renderer: ") + QString::fromUtf8(mpv_error_string(rc)),
                         true);
            return;
        }
        m_context = adoptMpvRenderContext(context);
    }
    mpv_render_context_set_update_callback(m_context.get(), &MpvRenderer::onUpdate, this);
    Q_EMIT ready(QString(), m_gl == nullptr);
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
        m_shuttingDown = true;
        // The render context goes before its core, as libmpv requires; an OpenGL one needs its
        // context current.
        if (m_gl && m_context)
            m_gl->makeCurrent();
        m_context.reset();
        owned.reset();
        m_core = nullptr;
        m_pool.clear();
        m_frames.reset();
        // The decoder's buffers were freed on its threads; give them back now rather than keep
        // them counted until the next video reuses them.
        returnFreedMemory();
        finishIfDone();
    }, Qt::QueuedConnection);
}

void MpvRenderer::finishIfDone()
{
    if (!m_shuttingDown || (m_gl && m_gl->picturesOut() > 0))
        return;
    m_gl.reset();
    thread()->quit();
}

void MpvRenderer::pictureReturned(GlVideoPicture* picture)
{
    if (!m_gl)
        return;
    m_gl->setOut(picture, false);
    if (m_shuttingDown) {
        finishIfDone();
    } else if (m_framePending) {
        renderPending(); // a picture was waiting for a free texture
    }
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
    if (m_gl && !m_gl->makeCurrent())
        return;
    const uint64_t flags = mpv_render_context_update(m_context.get());
    if (flags & MPV_RENDER_UPDATE_FRAME)
        m_framePending = true;
    if (!m_framePending)
        return;
    QSize size(m_width.load(), m_height.load());
    if (size.isEmpty()) {
        // The video's size reaches this thread through the core's property events, and the core
        // may send them only once its first picture has been drawn, while libmpv's video output
        // waits (up to 200 ms) for exactly that picture. So the first picture is drawn at the
        // size the last video had, or the screen's; the core stretches it to that size and the
        // views draw it as any other picture.
        size = lastDrawnSize();
        if (size.isEmpty())
            size = m_screenSize;
    } else {
        g_lastSize = uint64_t(size.width()) << 32 | uint64_t(uint32_t(size.height()));
    }
    if (size.isEmpty())
        return;
    if (m_gl ? renderOpenGl(size) : renderSoftware(size))
        mpv_render_context_report_swap(m_context.get());
}

bool MpvRenderer::renderSoftware(QSize size)
{
    QImage& target = targetFor(size);
    if (target.isNull())
        return false;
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
        return false;
    m_frames->publish(target);
    return true;
}

bool MpvRenderer::renderOpenGl(QSize size)
{
    GlVideoPicture* picture = m_gl->freePicture(size);
    if (!picture)
        return false; // every texture is with a view: drawn when one comes back
    m_framePending = false;
    if (!m_gl->draw(m_context.get(), picture))
        return false;
    m_gl->setOut(picture, true);
    // The renderer and its thread live until every picture it handed out came back.
    std::shared_ptr<GlVideoPicture> shared(picture, [this](GlVideoPicture* back) {
        QMetaObject::invokeMethod(this, [this, back] { pictureReturned(back); },
                                  Qt::QueuedConnection);
    });
    m_frames->publishTexture(std::move(shared));
    return true;
}

} // namespace qb
