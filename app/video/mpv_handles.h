#pragma once

#include <mpv/client.h>
#include <mpv/render.h>

#include <atomic>
#include <memory>

namespace qb {

// Owners of the libmpv objects. An MpvHandle ends its core with mpv_terminate_destroy(); an
// MpvRenderContext frees its render context, which must happen before its core ends (the renderer
// that holds both frees them in that order). Each counts how many exist, so leaks show in tests
// and benchmarks.
struct MpvCoreDeleter {
    void operator()(mpv_handle* handle) const;
};
struct MpvRenderDeleter {
    void operator()(mpv_render_context* context) const;
};

using MpvHandle = std::unique_ptr<mpv_handle, MpvCoreDeleter>;
using MpvRenderContext = std::unique_ptr<mpv_render_context, MpvRenderDeleter>;

// A new core (not yet initialised); empty when libmpv cannot make one.
MpvHandle makeMpvCore();
// Opens libmpv and the media libraries beneath it on a pool thread, once, so that the first core
// does not wait for them (they are opened on first use otherwise). Never waits.
void loadMpvInBackground();
// Adopts a render context made by mpv_render_context_create().
MpvRenderContext adoptMpvRenderContext(mpv_render_context* context);

struct MpvLiveCounts {
    int cores = 0;
    int renderContexts = 0;
};
MpvLiveCounts mpvLiveCounts();

} // namespace qb
