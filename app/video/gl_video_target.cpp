/*
 * Keeps a small pool of textures with framebuffers that libmpv renders into, on an OpenGL context
 * sharing objects with Qt Quick's. prepare() makes the surface, makeCurrent() adds the context on
 * the rendering thread, and each frame then goes through freePicture(), draw() and setOut().
 * Fences stored in the picture order GPU work between the contexts: `drawn` holds readers back
 * until rendering is done, `released` holds the next rendering back until reading is done.
 * readBack() stands apart from the pool and copies a picture to memory through a temporary
 * context.
 */
#include "gl_video_target.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <mpv/render_gl.h>

namespace qb {

namespace {

// One picture on screen, one waiting in VideoFrames, one being drawn, one spare for a view that
// has not let go yet.
constexpr std::size_t kMaxPictures = 4;

bool hasFences(const QOpenGLContext& context)
{
    const QSurfaceFormat format = context.format();
    const auto version = std::make_pair(format.majorVersion(), format.minorVersion());
    if (context.isOpenGLES())
        return version >= std::make_pair(3, 0);
    return version >= std::make_pair(3, 2) || context.hasExtension(QByteArrayLiteral("GL_ARB_sync"));
}

} // namespace

std::unique_ptr<GlVideoTarget> GlVideoTarget::prepare()
{
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return nullptr;
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    if (!share)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<GlVideoTarget> target(new GlVideoTarget);
    target->m_surface = new QOffscreenSurface;
    target->m_surface->setFormat(share->format());
    target->m_surface->create();
    if (!target->m_surface->isValid())
        return nullptr; // the destructor hands the surface back
#if QT_CONFIG(xcb)
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        target->m_x11Display = x11->display();
#endif
    return target;
}

// Textures and framebuffers can only be deleted with the context current, so the slots are freed
// before the context goes. If makeCurrent() never made a context, no slot holds any GL object and
// only the surface is left to hand back.
GlVideoTarget::~GlVideoTarget()
{
    if (m_context && m_context->makeCurrent(m_surface)) {
        for (Slot& slot : m_slots)
            freeSlot(slot);
        m_context->doneCurrent();
    }
    m_slots.clear();
    m_context.reset();
    if (m_surface)
        m_surface->deleteLater();
}

bool GlVideoTarget::makeCurrent()
{
    // The context is made here rather than in prepare() because a QOpenGLContext belongs to the
    // thread that creates it and can only be made current there. It is stored only once every
    // check has passed, so a failed call starts afresh next time.
    if (!m_context) {
        QOpenGLContext* share = QOpenGLContext::globalShareContext();
        if (!share) {
            m_error = QStringLiteral("Qt Quick's OpenGL contexts are not shared");
            return false;
        }
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(share->format());
        context->setShareContext(share);
        if (!context->create()) {
            m_error = QStringLiteral("no OpenGL context could be made");
            return false;
        }
        // create() can succeed without sharing, in which case shareContext() is null and textures
        // made here would mean nothing to Qt Quick.
        if (!context->shareContext()) {
            m_error = QStringLiteral("the OpenGL context cannot share Qt Quick's textures");
            return false;
        }
        m_context = std::move(context);
    }
    if (!m_context->makeCurrent(m_surface)) {
        m_error = QStringLiteral("the OpenGL context could not be made current");
        return false;
    }
    // Asked after makeCurrent() because looking up extensions needs a current context.
    m_fences = hasFences(*m_context);
    return true;
}

void* GlVideoTarget::procAddress(void*, const char* name)
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    return current ? reinterpret_cast<void*>(current->getProcAddress(name)) : nullptr;
}

// Needs m_context to be current. Zeroes each name it deletes, so a slot that is new or already
// freed passes through without effect; `picture.size` is left for the caller to update.
void GlVideoTarget::freeSlot(Slot& slot)
{
    QOpenGLExtraFunctions* gl = m_context->extraFunctions();
    GlVideoPicture& picture = *slot.picture;
    if (m_fences) {
        if (picture.drawn)
            gl->glDeleteSync(picture.drawn);
        if (picture.released)
            gl->glDeleteSync(picture.released);
    }
    picture.drawn = picture.released = nullptr;
    if (slot.framebuffer)
        gl->glDeleteFramebuffers(1, &slot.framebuffer);
    if (picture.texture)
        gl->glDeleteTextures(1, &picture.texture);
    slot.framebuffer = 0;
    picture.texture = 0;
}

// Prefers an idle slot of the right size, whose texture is returned as it is. Otherwise an idle
// slot of another size is rebuilt, and a new one is added only when none is idle. The result is
// not marked as taken: until setOut() is called, asking again for the same size returns the same
// picture.
GlVideoPicture* GlVideoTarget::freePicture(QSize size)
{
    Slot* reuse = nullptr;
    for (Slot& slot : m_slots) {
        if (slot.out)
            continue;
        if (slot.picture->size == size)
            return slot.picture.get();
        reuse = &slot;
    }
    if (!reuse) {
        if (m_slots.size() >= kMaxPictures)
            return nullptr;
        // Growing the vector moves the slots, but each picture has its own allocation, so pointers
        // already handed out stay good.
        m_slots.push_back(Slot{std::make_unique<GlVideoPicture>(), 0, false});
        reuse = &m_slots.back();
    }
    freeSlot(*reuse);
    QOpenGLExtraFunctions* gl = m_context->extraFunctions();
    GlVideoPicture& picture = *reuse->picture;
    picture.size = size;
    gl->glGenTextures(1, &picture.texture);
    gl->glBindTexture(GL_TEXTURE_2D, picture.texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &reuse->framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, reuse->framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture.texture, 0);
    const bool complete = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        freeSlot(*reuse);
        // An invalid size keeps the emptied slot from matching a later request, which would
        // otherwise get a picture without a texture; the slot is still idle and can be rebuilt.
        picture.size = QSize();
        return nullptr;
    }
    return &picture;
}

// Expects the context to be current and `picture` to come from this target; a pointer found in no
// slot gives false.
bool GlVideoTarget::draw(mpv_render_context* context, GlVideoPicture* picture)
{
    auto slot = std::find_if(m_slots.begin(), m_slots.end(), [picture](const Slot& s) { return s.picture.get() == picture; });
    if (slot == m_slots.end())
        return false;
    QOpenGLExtraFunctions* gl = m_context->extraFunctions();
    if (m_fences) {
        // The last view to draw it may still have commands in flight that read it.
        if (picture->released) {
            // glWaitSync makes the GPU wait, not this thread, so the rendering commands below can
            // be queued at once.
            gl->glWaitSync(picture->released, 0, GL_TIMEOUT_IGNORED);
            gl->glDeleteSync(picture->released);
        }
        if (picture->drawn)
            gl->glDeleteSync(picture->drawn);
    }
    // Cleared before rendering, so that if libmpv fails no deleted fence remains for freeSlot() to
    // delete again.
    picture->released = picture->drawn = nullptr;
    mpv_opengl_fbo target{int(slot->framebuffer), picture->size.width(), picture->size.height(), GL_RGBA8};
    int flipY = 0; // a framebuffer of our own: rows top first, as Qt Quick samples textures
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(context, params) < 0)
        return false;
    if (m_fences) {
        picture->drawn = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl->glFlush(); // the fence must reach the GPU before another context waits for it
    } else {
        // Without fences `drawn` stays null, so the rendering has to be complete before the
        // picture is handed on.
        gl->glFinish();
    }
    return true;
}

QImage GlVideoTarget::readBack(const GlVideoPicture& picture)
{
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    if (!share || picture.size.isEmpty())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(share->format());
    surface.create();
    QOpenGLContext context;
    context.setFormat(share->format());
    context.setShareContext(share);
    if (!surface.isValid() || !context.create() || !context.shareContext() || !context.makeCurrent(&surface))
        return {};
    QOpenGLExtraFunctions* gl = context.extraFunctions();
    if (picture.drawn && hasFences(context))
        gl->glWaitSync(picture.drawn, 0, GL_TIMEOUT_IGNORED);
    GLuint framebuffer = 0;
    // Framebuffers are not shared between contexts, only textures are, so the slot's own
    // framebuffer cannot be used here.
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture.texture, 0);
    QImage copy;
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // Rows top first in the texture, so in the image too.
        copy = QImage(picture.size, QImage::Format_RGBA8888);
        // RGBA8888 takes four bytes a pixel, so rows packed to four bytes match the QImage's
        // without padding: a width of 3 gives 12 bytes in both.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, picture.size.width(), picture.size.height(), GL_RGBA, GL_UNSIGNED_BYTE, copy.bits());
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &framebuffer);
    context.doneCurrent();
    return copy.isNull() ? copy : copy.convertToFormat(QImage::Format_RGB32);
}

// While `out` is true freePicture() passes the slot over; with all four slots out it returns null.
// A pointer that matches no slot changes nothing.
void GlVideoTarget::setOut(GlVideoPicture* picture, bool out)
{
    for (Slot& slot : m_slots) {
        if (slot.picture.get() == picture)
            slot.out = out;
    }
}

int GlVideoTarget::picturesOut() const
{
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.out; }));
}

} // namespace qb
