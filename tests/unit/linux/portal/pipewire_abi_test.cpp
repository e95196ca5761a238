// The records, constants, function types and pods of the run-time PipeWire
// binding, checked against the installed PipeWire and SPA headers.
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "linux/portal/pipewire_abi.h"
#include "linux/portal/pipewire_api.h"
#include "linux/portal/pod.h"

namespace linux_backend::portal {
namespace {

#define SAME_LAYOUT(ours, theirs) \
    static_assert(sizeof(ours) == sizeof(theirs) && alignof(ours) == alignof(theirs), #ours " vs " #theirs)
#define SAME_FIELD(ours, theirs, field) \
    static_assert(offsetof(ours, field) == offsetof(theirs, field), #ours "." #field)

SAME_LAYOUT(pw::Hook, struct spa_hook);
static_assert(sizeof(struct spa_hook) == 48);

SAME_LAYOUT(pw::StreamEvents, struct pw_stream_events);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, version);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, destroy);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, state_changed);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, control_info);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, io_changed);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, param_changed);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, add_buffer);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, remove_buffer);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, process);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, drained);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, command);
SAME_FIELD(pw::StreamEvents, struct pw_stream_events, trigger_done);
static_assert(sizeof(struct pw_stream_events) == 96);

SAME_LAYOUT(pw::Chunk, struct spa_chunk);
SAME_FIELD(pw::Chunk, struct spa_chunk, offset);
SAME_FIELD(pw::Chunk, struct spa_chunk, size);
SAME_FIELD(pw::Chunk, struct spa_chunk, stride);
SAME_FIELD(pw::Chunk, struct spa_chunk, flags);
SAME_LAYOUT(pw::Data, struct spa_data);
SAME_FIELD(pw::Data, struct spa_data, type);
SAME_FIELD(pw::Data, struct spa_data, flags);
SAME_FIELD(pw::Data, struct spa_data, fd);
SAME_FIELD(pw::Data, struct spa_data, mapoffset);
SAME_FIELD(pw::Data, struct spa_data, maxsize);
SAME_FIELD(pw::Data, struct spa_data, data);
SAME_FIELD(pw::Data, struct spa_data, chunk);
SAME_LAYOUT(pw::Meta, struct spa_meta);
SAME_FIELD(pw::Meta, struct spa_meta, type);
SAME_FIELD(pw::Meta, struct spa_meta, size);
SAME_FIELD(pw::Meta, struct spa_meta, data);
SAME_LAYOUT(pw::Buffer, struct spa_buffer);
SAME_FIELD(pw::Buffer, struct spa_buffer, n_metas);
SAME_FIELD(pw::Buffer, struct spa_buffer, n_datas);
SAME_FIELD(pw::Buffer, struct spa_buffer, metas);
SAME_FIELD(pw::Buffer, struct spa_buffer, datas);
static_assert(offsetof(struct pw_buffer, buffer) == offsetof(pw::BufferHead, buffer));
static_assert(offsetof(struct spa_meta_header, flags) == offsetof(pw::MetaHeaderHead, flags));
static_assert(sizeof(struct spa_meta_header) == 32);
SAME_LAYOUT(pw::MetaRegion, struct spa_meta_region);
static_assert(offsetof(struct spa_meta_region, region.position.x) == offsetof(pw::MetaRegion, x));
static_assert(offsetof(struct spa_meta_region, region.position.y) == offsetof(pw::MetaRegion, y));
static_assert(offsetof(struct spa_meta_region, region.size.width) == offsetof(pw::MetaRegion, width));
static_assert(offsetof(struct spa_meta_region, region.size.height) == offsetof(pw::MetaRegion, height));

static_assert(pw::kStreamStateError == PW_STREAM_STATE_ERROR);
static_assert(pw::kDirectionInput == PW_DIRECTION_INPUT);
static_assert(pw::kStreamFlagAutoconnect == PW_STREAM_FLAG_AUTOCONNECT);
static_assert(pw::kStreamFlagMapBuffers == PW_STREAM_FLAG_MAP_BUFFERS);
static_assert(pw::kParamFormat == SPA_PARAM_Format);
static_assert(pw::kMetaHeader == SPA_META_Header);
static_assert(pw::kMetaVideoCrop == SPA_META_VideoCrop);
static_assert(pw::kMetaHeaderFlagCorrupted == SPA_META_HEADER_FLAG_CORRUPTED);
static_assert(pw::kChunkFlagCorrupted == SPA_CHUNK_FLAG_CORRUPTED);
static_assert(pw::kStreamEventsVersion == PW_VERSION_STREAM_EVENTS);
static_assert(kPodId == SPA_TYPE_Id && kPodInt == SPA_TYPE_Int && kPodRectangle == SPA_TYPE_Rectangle &&
              kPodObject == SPA_TYPE_Object && kPodChoice == SPA_TYPE_Choice);
static_assert(SPA_VIDEO_FORMAT_RGBx == 7 && SPA_VIDEO_FORMAT_BGRx == 8 && SPA_VIDEO_FORMAT_xRGB == 9 &&
              SPA_VIDEO_FORMAT_xBGR == 10 && SPA_VIDEO_FORMAT_RGBA == 11 && SPA_VIDEO_FORMAT_BGRA == 12 &&
              SPA_VIDEO_FORMAT_ARGB == 13 && SPA_VIDEO_FORMAT_ABGR == 14);

// The table's function types are the library's prototypes; the enum
// parameters of pw_stream_connect are passed as their 32-bit values.
#define SAME_FUNCTION(member, function) \
    static_assert(std::is_same_v<decltype(PipeWireApi::member), decltype(&function)>, #function)
SAME_FUNCTION(thread_loop_new, pw_thread_loop_new);
SAME_FUNCTION(thread_loop_get_loop, pw_thread_loop_get_loop);
SAME_FUNCTION(thread_loop_start, pw_thread_loop_start);
SAME_FUNCTION(thread_loop_stop, pw_thread_loop_stop);
SAME_FUNCTION(thread_loop_lock, pw_thread_loop_lock);
SAME_FUNCTION(thread_loop_unlock, pw_thread_loop_unlock);
SAME_FUNCTION(thread_loop_signal, pw_thread_loop_signal);
SAME_FUNCTION(thread_loop_get_time, pw_thread_loop_get_time);
SAME_FUNCTION(thread_loop_timed_wait_full, pw_thread_loop_timed_wait_full);
SAME_FUNCTION(thread_loop_destroy, pw_thread_loop_destroy);
SAME_FUNCTION(context_new, pw_context_new);
SAME_FUNCTION(context_connect_fd, pw_context_connect_fd);
SAME_FUNCTION(context_destroy, pw_context_destroy);
SAME_FUNCTION(core_disconnect, pw_core_disconnect);
SAME_FUNCTION(properties_new_string, pw_properties_new_string);
SAME_FUNCTION(stream_new, pw_stream_new);
SAME_FUNCTION(stream_add_listener, pw_stream_add_listener);
SAME_FUNCTION(stream_update_params, pw_stream_update_params);
SAME_FUNCTION(stream_dequeue_buffer, pw_stream_dequeue_buffer);
SAME_FUNCTION(stream_queue_buffer, pw_stream_queue_buffer);
SAME_FUNCTION(stream_disconnect, pw_stream_disconnect);
SAME_FUNCTION(stream_destroy, pw_stream_destroy);
static_assert(sizeof(enum pw_direction) == sizeof(uint32_t) && sizeof(enum pw_stream_flags) == sizeof(uint32_t));

std::vector<uint8_t> built_by_spa(const std::function<void(spa_pod_builder*)>& build) {
    std::vector<uint8_t> buf(1024);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf.data(), static_cast<uint32_t>(buf.size()));
    build(&b);
    buf.resize(b.state.offset);
    return buf;
}

TEST(PipeWireAbi, OurPodsAreTheOnesSpaBuilds) {
    std::vector<uint8_t> enum_format = built_by_spa([](spa_pod_builder* b) {
        spa_rectangle def = SPA_RECTANGLE(1280, 800), min = SPA_RECTANGLE(1, 1), max = SPA_RECTANGLE(16384, 16384);
        spa_pod_builder_add_object(
            b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                                   SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max));
    });
    EXPECT_EQ(build_enum_format(), enum_format);

    struct Meta {
        uint32_t type;
        int32_t size;
    } metas[] = {{SPA_META_Header, sizeof(struct spa_meta_header)}, {SPA_META_VideoCrop, sizeof(struct spa_meta_region)}};
    for (const Meta& m : metas) {
        std::vector<uint8_t> theirs = built_by_spa([&](spa_pod_builder* b) {
            spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                       SPA_POD_Id(m.type), SPA_PARAM_META_size, SPA_POD_Int(m.size));
        });
        EXPECT_EQ(build_param_meta(m.type), theirs) << m.type;
    }
}

TEST(PipeWireAbi, TheFormatSpaParsesIsTheOneWeRead) {
    std::vector<uint8_t> pod = built_by_spa([](spa_pod_builder* b) {
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_RGBA;
        info.size = SPA_RECTANGLE(640, 360);
        info.framerate = SPA_FRACTION(30, 1);
        spa_format_video_raw_build(b, SPA_PARAM_Format, &info);
    });
    std::vector<uint64_t> words = pod_to_words(pod);
    VideoFormatInfo read = parse_video_format(words.data());
    EXPECT_TRUE(read.negotiated());
    EXPECT_EQ(read.format, uint32_t{SPA_VIDEO_FORMAT_RGBA});
    EXPECT_EQ(read.width, 640u);
    EXPECT_EQ(read.height, 360u);
}

}  // namespace
}  // namespace linux_backend::portal
