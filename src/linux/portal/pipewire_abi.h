// The part of PipeWire's C interface that the run-time binding uses, written
// out here because the library is opened with dlopen and its headers are not
// needed to build the backend. The handles are the library's own opaque
// types; the records mirror the layouts of PipeWire 0.3 (a unit test checks
// them against the installed headers).
#pragma once

#include <cstdint>
#include <ctime>

// Opaque handles, declared as the library declares them.
struct pw_thread_loop;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_properties;
struct pw_stream;
struct pw_buffer;
struct spa_dict;
struct spa_hook;
struct spa_pod;
struct pw_stream_events;

namespace linux_backend::portal::pw {

// enum pw_stream_state
inline constexpr int kStreamStateError = -1;
// enum pw_direction
inline constexpr uint32_t kDirectionInput = 0;
// enum pw_stream_flags: AUTOCONNECT | MAP_BUFFERS
inline constexpr uint32_t kStreamFlagAutoconnect = 1u << 0;
inline constexpr uint32_t kStreamFlagMapBuffers = 1u << 2;
// The Format parameter id (SPA_PARAM_Format).
inline constexpr uint32_t kParamFormat = 4;
// Metadata types.
inline constexpr uint32_t kMetaHeader = 1;
inline constexpr uint32_t kMetaVideoCrop = 2;
inline constexpr uint32_t kMetaHeaderFlagCorrupted = 1u << 1;
inline constexpr uint32_t kChunkFlagCorrupted = 1u << 0;
// PW_VERSION_STREAM_EVENTS
inline constexpr uint32_t kStreamEventsVersion = 2;

// struct spa_hook: only ever zero-filled here and handed to the library.
struct alignas(8) Hook {
    unsigned char bytes[48];
};

// struct pw_stream_events
struct StreamEvents {
    uint32_t version;
    void (*destroy)(void* data);
    void (*state_changed)(void* data, int old_state, int state, const char* error);
    void (*control_info)(void* data, uint32_t id, const void* control);
    void (*io_changed)(void* data, uint32_t id, void* area, uint32_t size);
    void (*param_changed)(void* data, uint32_t id, const spa_pod* param);
    void (*add_buffer)(void* data, pw_buffer* buffer);
    void (*remove_buffer)(void* data, pw_buffer* buffer);
    void (*process)(void* data);
    void (*drained)(void* data);
    void (*command)(void* data, const void* command);
    void (*trigger_done)(void* data);
};

// struct spa_chunk
struct Chunk {
    uint32_t offset;
    uint32_t size;
    int32_t stride;
    int32_t flags;
};

// struct spa_data
struct Data {
    uint32_t type;
    uint32_t flags;
    int64_t fd;
    uint32_t mapoffset;
    uint32_t maxsize;
    void* data;
    Chunk* chunk;
};

// struct spa_meta
struct Meta {
    uint32_t type;
    uint32_t size;
    void* data;
};

// struct spa_buffer
struct Buffer {
    uint32_t n_metas;
    uint32_t n_datas;
    Meta* metas;
    Data* datas;
};

// The head of struct pw_buffer: the only field read.
struct BufferHead {
    Buffer* buffer;
};

// struct spa_meta_header: its first field.
struct MetaHeaderHead {
    uint32_t flags;
};

// struct spa_meta_region (the VideoCrop metadata)
struct MetaRegion {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

}  // namespace linux_backend::portal::pw
