/*
 * Pairs the creation and destruction of libmpv objects with atomic counters, so the live counts
 * can be read from any thread.
 */
#include "mpv_handles.h"

namespace qb {

namespace {
std::atomic<int> g_cores{0};
std::atomic<int> g_contexts{0};
} // namespace

void MpvCoreDeleter::operator()(mpv_handle* handle) const
{
    if (!handle)
        return;
    // Counted down only after libmpv returns, so a core still shutting down counts as live.
    mpv_terminate_destroy(handle);
    --g_cores;
}

void MpvRenderDeleter::operator()(mpv_render_context* context) const
{
    if (!context)
        return;
    mpv_render_context_free(context);
    --g_contexts;
}

MpvHandle makeMpvCore()
{
    mpv_handle* handle = mpv_create();
    if (handle)
        ++g_cores;
    return MpvHandle(handle);
}

MpvRenderContext adoptMpvRenderContext(mpv_render_context* context)
{
    if (context)
        ++g_contexts;
    return MpvRenderContext(context);
}

MpvLiveCounts mpvLiveCounts()
{
    return MpvLiveCounts{g_cores.load(), g_contexts.load()};
}

} // namespace qb
