// libmpv is opened the first time a video player needs it, not when the process starts: the
// library and the media libraries it pulls in take about 150 ms to load and relocate on a small
// machine, time every start would otherwise spend before its first picture, videos or not.
// These definitions stand in for the functions of <mpv/client.h> and <mpv/render.h> the players
// call; each looks its real function up once in the opened library. Without the library a player
// cannot be created (mpv_create gives none), so the others are never reached with a real handle.

#include "core/print.h"
#include "mpv_handles.h"

#include <QThreadPool>

#include <mpv/client.h>
#include <mpv/render.h>

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace {

// The file name of the library whose client API these headers describe ("libmpv.so.2").
std::string libraryName()
{
    return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
}

void* library()
{
    static void* const handle = [] {
        void* opened = dlopen(libraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!opened) {
            const char* why = dlerror();
            qb::appPrint(QStringLiteral("⚠️ Video engine not available: ")
                         + QString::fromUtf8(why ? why : "the library could not be opened"));
        }
        return opened;
    }();
    return handle;
}

template <typename Function>
Function resolve(const char* name)
{
    void* opened = library();
    return opened ? reinterpret_cast<Function>(dlsym(opened, name)) : nullptr;
}

} // namespace

namespace qb {

void loadMpvInBackground()
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    // The pool's threads are waited for at exit, so a load never outlives the process's statics.
    QThreadPool::globalInstance()->start([] { library(); });
}

} // namespace qb

#define QB_MPV_REAL(name) static const auto real = resolve<decltype(&::name)>(#name)

extern "C" {

const char* mpv_error_string(int error)
{
    QB_MPV_REAL(mpv_error_string);
    return real ? real(error) : "video engine not available";
}

mpv_handle* mpv_create(void)
{
    QB_MPV_REAL(mpv_create);
    return real ? real() : nullptr;
}

int mpv_initialize(mpv_handle* ctx)
{
    QB_MPV_REAL(mpv_initialize);
    return real ? real(ctx) : MPV_ERROR_UNINITIALIZED;
}

void mpv_terminate_destroy(mpv_handle* ctx)
{
    QB_MPV_REAL(mpv_terminate_destroy);
    if (real)
        real(ctx);
}

int mpv_set_option_string(mpv_handle* ctx, const char* name, const char* data)
{
    QB_MPV_REAL(mpv_set_option_string);
    return real ? real(ctx, name, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_command_async(mpv_handle* ctx, uint64_t replyUserdata, const char** args)
{
    QB_MPV_REAL(mpv_command_async);
    return real ? real(ctx, replyUserdata, args) : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property_async(mpv_handle* ctx, uint64_t replyUserdata, const char* name, mpv_format format, void* data)
{
    QB_MPV_REAL(mpv_set_property_async);
    return real ? real(ctx, replyUserdata, name, format, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property_string(mpv_handle* ctx, const char* name, const char* data)
{
    QB_MPV_REAL(mpv_set_property_string);
    return real ? real(ctx, name, data) : MPV_ERROR_UNINITIALIZED;
}

void mpv_free(void* data)
{
    QB_MPV_REAL(mpv_free);
    if (real)
        real(data);
}

int mpv_hook_add(mpv_handle* ctx, uint64_t replyUserdata, const char* name, int priority)
{
    QB_MPV_REAL(mpv_hook_add);
    return real ? real(ctx, replyUserdata, name, priority) : MPV_ERROR_UNINITIALIZED;
}

int mpv_hook_continue(mpv_handle* ctx, uint64_t id)
{
    QB_MPV_REAL(mpv_hook_continue);
    return real ? real(ctx, id) : MPV_ERROR_UNINITIALIZED;
}

int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    QB_MPV_REAL(mpv_get_property);
    return real ? real(ctx, name, format, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_observe_property(mpv_handle* mpv, uint64_t replyUserdata, const char* name, mpv_format format)
{
    QB_MPV_REAL(mpv_observe_property);
    return real ? real(mpv, replyUserdata, name, format) : MPV_ERROR_UNINITIALIZED;
}

int mpv_request_log_messages(mpv_handle* ctx, const char* minLevel)
{
    QB_MPV_REAL(mpv_request_log_messages);
    return real ? real(ctx, minLevel) : MPV_ERROR_UNINITIALIZED;
}

mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout)
{
    QB_MPV_REAL(mpv_wait_event);
    static mpv_event none{}; // MPV_EVENT_NONE
    return real ? real(ctx, timeout) : &none;
}

void mpv_set_wakeup_callback(mpv_handle* ctx, void (*cb)(void* d), void* d)
{
    QB_MPV_REAL(mpv_set_wakeup_callback);
    if (real)
        real(ctx, cb, d);
}

int mpv_render_context_create(mpv_render_context** res, mpv_handle* mpv, mpv_render_param* params)
{
    QB_MPV_REAL(mpv_render_context_create);
    return real ? real(res, mpv, params) : MPV_ERROR_UNSUPPORTED;
}

void mpv_render_context_set_update_callback(mpv_render_context* ctx, mpv_render_update_fn callback,
                                            void* callbackCtx)
{
    QB_MPV_REAL(mpv_render_context_set_update_callback);
    if (real)
        real(ctx, callback, callbackCtx);
}

uint64_t mpv_render_context_update(mpv_render_context* ctx)
{
    QB_MPV_REAL(mpv_render_context_update);
    return real ? real(ctx) : 0;
}

int mpv_render_context_render(mpv_render_context* ctx, mpv_render_param* params)
{
    QB_MPV_REAL(mpv_render_context_render);
    return real ? real(ctx, params) : MPV_ERROR_UNSUPPORTED;
}

void mpv_render_context_report_swap(mpv_render_context* ctx)
{
    QB_MPV_REAL(mpv_render_context_report_swap);
    if (real)
        real(ctx);
}

void mpv_render_context_free(mpv_render_context* ctx)
{
    QB_MPV_REAL(mpv_render_context_free);
    if (real)
        real(ctx);
}

} // extern "C"
