#pragma once

#include "mpv_handles.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>
#include <vector>

namespace qb {

class GlVideoTarget;
struct GlVideoPicture;
class VideoFrames;

// The renderer of one mpv core: draws each new video picture at the video's size and publishes it
// to the player's VideoFrames. Where Qt Quick draws with OpenGL (in shared contexts), it renders
// with mpv's OpenGL render API into textures of its own context (GlVideoTarget) and publishes
// them with a fence; elsewhere, or when that context cannot be made, with mpv's software render
// API into a QImage.
//
// Thread rules: made on the UI thread (which still owns the core), then moved to a thread of its
// own (start()). From then on its render context is made, used and freed on that thread only:
// it is the only caller of mpv_render_* for its context, and calls no other libmpv function
// except at shutdown. ready() tells the UI thread that the context exists (libmpv's video output
// needs it before a file is loaded). setVideoSize() may be called from any thread. shutdownWith()
// (from the UI thread) frees the render context, then ends the core; the thread ends once every
// OpenGL picture it handed out has come back (a view may still show the last one), and the
// renderer and its thread delete themselves then. No call waits for that thread.
class MpvRenderer : public QObject {
    Q_OBJECT

public:
    // `core` stays the caller's until shutdownWith(); it must live until then.
    MpvRenderer(mpv_handle* core, std::shared_ptr<VideoFrames> frames);
    ~MpvRenderer() override;

    // Moves this renderer to a new thread, starts it and makes the render context there.
    // Answers the thread (owned by itself).
    QThread* start();
    // Whether the pictures will be OpenGL textures (asked before start()).
    bool usesOpenGl() const { return m_gl != nullptr; }
    // The size of the decoded pictures; a picture waiting for it is drawn once it is known.
    void setVideoSize(QSize size);
    // Frees the render context and then `core` on the renderer's thread, and ends that thread.
    // Called from the UI thread; the core's owner hands it over here.
    void shutdownWith(MpvHandle core);

    // Threads of renderers that have not ended yet (waited for at exit).
    static int runningThreads();

Q_SIGNALS:
    // Once, from the renderer's thread: the render context exists (error empty), or could not be
    // made (the reason); software tells whether it draws with mpv's software render API.
    void ready(const QString& error, bool software);

private:
    static void onUpdate(void* self);
    void setUp();
    bool setUpOpenGl();
    void renderPending();
    bool renderSoftware(QSize size);
    bool renderOpenGl(QSize size);
    void pictureReturned(GlVideoPicture* picture);
    void finishIfDone();
    QImage& targetFor(QSize size);

    mpv_handle* m_core; // the player's until shutdownWith()
    MpvRenderContext m_context;
    std::shared_ptr<VideoFrames> m_frames;
    std::unique_ptr<GlVideoTarget> m_gl;
    QSize m_screenSize; // the first picture's size when no video has been drawn yet
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<bool> m_updateQueued{false};
    bool m_framePending = false;
    bool m_shuttingDown = false;
    std::vector<QImage> m_pool;
};

} // namespace qb
