// The PipeWire client library, opened at run time and never unloaded: the
// table of the functions a frame grab needs, resolved once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "wire/result.h"
#include "linux/portal/pipewire_abi.h"

namespace linux_backend::portal {

inline constexpr const char* kPipeWireLibrary = "libpipewire-0.3.so.0";

struct PipeWireApi {
    pw_thread_loop* (*thread_loop_new)(const char* name, const spa_dict* props);
    pw_loop* (*thread_loop_get_loop)(pw_thread_loop* loop);
    int (*thread_loop_start)(pw_thread_loop* loop);
    void (*thread_loop_stop)(pw_thread_loop* loop);
    void (*thread_loop_lock)(pw_thread_loop* loop);
    void (*thread_loop_unlock)(pw_thread_loop* loop);
    void (*thread_loop_signal)(pw_thread_loop* loop, bool wait_for_accept);
    int (*thread_loop_get_time)(pw_thread_loop* loop, timespec* abstime, int64_t timeout);
    int (*thread_loop_timed_wait_full)(pw_thread_loop* loop, timespec* abstime);
    void (*thread_loop_destroy)(pw_thread_loop* loop);
    pw_context* (*context_new)(pw_loop* main_loop, pw_properties* props, size_t user_data_size);
    pw_core* (*context_connect_fd)(pw_context* context, int fd, pw_properties* props, size_t user_data_size);
    void (*context_destroy)(pw_context* context);
    int (*core_disconnect)(pw_core* core);
    pw_properties* (*properties_new_string)(const char* args);
    pw_stream* (*stream_new)(pw_core* core, const char* name, pw_properties* props);
    void (*stream_add_listener)(pw_stream* stream, spa_hook* listener, const pw_stream_events* events, void* data);
    // direction: enum pw_direction; flags: enum pw_stream_flags.
    int (*stream_connect)(pw_stream* stream, uint32_t direction, uint32_t target_id, uint32_t flags,
                          const spa_pod** params, uint32_t n_params);
    int (*stream_update_params)(pw_stream* stream, const spa_pod** params, uint32_t n_params);
    pw_buffer* (*stream_dequeue_buffer)(pw_stream* stream);
    int (*stream_queue_buffer)(pw_stream* stream, pw_buffer* buffer);
    int (*stream_disconnect)(pw_stream* stream);
    void (*stream_destroy)(pw_stream* stream);
};

using PipeWireLoad = wire::Result<PipeWireApi>;

// Opens `file`, resolves pw_init and then every function of the table in
// order, and calls pw_init. The failure text names the library or the first
// missing symbol. Each call loads again; the backend uses pipewire_api.
PipeWireLoad load_pipewire(const char* file);

// The process's one load of libpipewire-0.3.so.0: the table, or the text of
// the first attempt's failure on this and every later call.
PipeWireLoad pipewire_api();

}  // namespace linux_backend::portal
