#pragma once

#include "gl_video_picture.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
struct mpv_render_context;

namespace qb {

// What an mk renderer draws into on the OpenGL path: an OpenGL context of its own, in the share
// group of Qt Quick's contexts (Qt::AA_ShareOpenGLContexts), current on an offscreen surface, and a
// few pictures (a texture and its framebuffer each) that take turns: one may be with the views, one
// in VideoFrames, one being drawn.
//
// Thread rules: prepare() runs on the UI thread (an offscreen surface can only be made there);
// every other call happens on the renderer's thread, the destructor too (it needs the context to
// free the textures). Pictures handed out must all have come back before it is destroyed.
class GlVideoTarget {
public:
    // The offscreen surface for a target, or none when Qt Quick does not draw with OpenGL or its
    // contexts are not in a share group another context can join.
    static std::unique_ptr<GlVideoTarget> prepare();
    ~GlVideoTarget();

    GlVideoTarget(const GlVideoTarget&) = delete;
    GlVideoTarget& operator=(const GlVideoTarget&) = delete;

    // Makes the context (the first time) and makes it current. False with error() set when it fails.
    bool makeCurrent();
    QString error() const { return m_error; }
    // The X11 display Qt draws on (null on other platforms): libmpv needs it to hand hardware-
    // decoded pictures (VA-API) to OpenGL without a copy. Valid while the application lives.
    void* x11Display() const { return m_x11Display; }
    // For MPV_RENDER_PARAM_OPENGL_INIT_PARAMS: looks a function up in the current context.
    static void* procAddress(void* unused, const char* name);

    // A picture of this size not held by anyone, made when there is room; null when all are out.
    GlVideoPicture* freePicture(QSize size);
    // Draws the core's next picture into `picture` and sets its fence. False when libmpv fails.
    bool draw(mpv_render_context* context, GlVideoPicture* picture);
    // A copy of `picture` in memory, read back through a context of its own made for the purpose,
    // on the calling thread (the UI thread); null when that fails. Waits for the GPU: for one-off
    // uses (the picture a new screen starts over), never per frame.
    static QImage readBack(const GlVideoPicture& picture);
    // The picture went out (to VideoFrames) or came back.
    void setOut(GlVideoPicture* picture, bool out);
    int picturesOut() const;

private:
    GlVideoTarget() = default;

    struct Slot {
        std::unique_ptr<GlVideoPicture> picture;
        GLuint framebuffer = 0;
        bool out = false;
    };
    void freeSlot(Slot& slot);

    QOffscreenSurface* m_surface = nullptr; // belongs to the UI thread: deleted there (deleteLater)
    std::unique_ptr<QOpenGLContext> m_context;
    void* m_x11Display = nullptr;
    bool m_fences = false;
    QString m_error;
    std::vector<Slot> m_slots;
};

} // namespace qb
