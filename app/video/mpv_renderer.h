#pragma once

#include "mpv_handles.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>
#include <vector>

namespace qb {

class VideoFrames;

// The renderer of one mpv core: draws each new video picture with mpv's software render API into
// a picture of the video's size and publishes it to the player's VideoFrames.
//
// Thread rules: made on the UI thread together with its render context, then moved to a thread of
// its own (start()); from then on every mpv_render_* call for its context happens on that thread,
// and it calls no other libmpv function except at shutdown. setVideoSize() may be called from any
// thread. shutdown() (queued from the UI thread) frees the render context, then ends the core,
// then ends the thread; the renderer and its thread delete themselves once that thread stops.
class MpvRenderer : public QObject {
    Q_OBJECT

public:
    MpvRenderer(MpvRenderContext context, std::shared_ptr<VideoFrames> frames);
    ~MpvRenderer() override;

    // Moves this renderer to a new thread and starts it. Answers the thread (owned by itself).
    QThread* start();
    // The size of the decoded pictures; a picture waiting for it is drawn once it is known.
    void setVideoSize(QSize size);
    // Frees the render context and then `core` on the renderer's thread, and ends that thread.
    // Called from the UI thread; the core's owner hands it over here.
    void shutdownWith(MpvHandle core);

    // Threads of renderers that have not ended yet (waited for at exit).
    static int runningThreads();

private:
    static void onUpdate(void* self);
    void renderPending();
    QImage& targetFor(QSize size);

    MpvRenderContext m_context;
    std::shared_ptr<VideoFrames> m_frames;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<bool> m_updateQueued{false};
    bool m_framePending = false;
    std::vector<QImage> m_pool;
};

} // namespace qb
