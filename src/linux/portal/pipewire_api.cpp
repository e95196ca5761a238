// Loading libpipewire-0.3 with dlopen and resolving its functions.
#include "linux/portal/pipewire_api.h"

#include <dlfcn.h>

#include <mutex>

#include "backend/fill_text.h"
#include "linux/portal/portal_texts.h"

namespace linux_backend::portal {

namespace {

std::string loader_error() {
    const char* e = ::dlerror();
    return e ? e : "";
}

// Resolves `name` into `slot`; false with the failure text when it is missing.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& failure) {
    ::dlerror();
    void* p = ::dlsym(handle, name);
    if (p == nullptr) {
        failure = backend::fill_text(texts::kSymbolMissing, {name, loader_error()});
        return false;
    }
    slot = reinterpret_cast<Fn>(p);
    return true;
}

}  // namespace

PipeWireLoad load_pipewire(const char* file) {
    ::dlerror();
    void* handle = ::dlopen(file, RTLD_NOW);
    if (handle == nullptr) return wire::err(backend::fill_text(texts::kLibraryMissing, {loader_error()}));

    // The handle stays open on failure too: closing a library that may have
    // run constructors buys nothing, and the failure is kept for good.
    std::string failure;
    void (*init)(int*, char***) = nullptr;
    PipeWireApi a{};
    bool ok = resolve(handle, "pw_init", init, failure) &&
              resolve(handle, "pw_thread_loop_new", a.thread_loop_new, failure) &&
              resolve(handle, "pw_thread_loop_get_loop", a.thread_loop_get_loop, failure) &&
              resolve(handle, "pw_thread_loop_start", a.thread_loop_start, failure) &&
              resolve(handle, "pw_thread_loop_stop", a.thread_loop_stop, failure) &&
              resolve(handle, "pw_thread_loop_lock", a.thread_loop_lock, failure) &&
              resolve(handle, "pw_thread_loop_unlock", a.thread_loop_unlock, failure) &&
              resolve(handle, "pw_thread_loop_signal", a.thread_loop_signal, failure) &&
              resolve(handle, "pw_thread_loop_get_time", a.thread_loop_get_time, failure) &&
              resolve(handle, "pw_thread_loop_timed_wait_full", a.thread_loop_timed_wait_full, failure) &&
              resolve(handle, "pw_thread_loop_destroy", a.thread_loop_destroy, failure) &&
              resolve(handle, "pw_context_new", a.context_new, failure) &&
              resolve(handle, "pw_context_connect_fd", a.context_connect_fd, failure) &&
              resolve(handle, "pw_context_destroy", a.context_destroy, failure) &&
              resolve(handle, "pw_core_disconnect", a.core_disconnect, failure) &&
              resolve(handle, "pw_properties_new_string", a.properties_new_string, failure) &&
              resolve(handle, "pw_stream_new", a.stream_new, failure) &&
              resolve(handle, "pw_stream_add_listener", a.stream_add_listener, failure) &&
              resolve(handle, "pw_stream_connect", a.stream_connect, failure) &&
              resolve(handle, "pw_stream_update_params", a.stream_update_params, failure) &&
              resolve(handle, "pw_stream_dequeue_buffer", a.stream_dequeue_buffer, failure) &&
              resolve(handle, "pw_stream_queue_buffer", a.stream_queue_buffer, failure) &&
              resolve(handle, "pw_stream_disconnect", a.stream_disconnect, failure) &&
              resolve(handle, "pw_stream_destroy", a.stream_destroy, failure);
    if (!ok) return wire::err(std::move(failure));
    init(nullptr, nullptr);
    return a;
}

PipeWireLoad pipewire_api() {
    static const PipeWireLoad loaded = load_pipewire(kPipeWireLibrary);
    return loaded;
}

}  // namespace linux_backend::portal
