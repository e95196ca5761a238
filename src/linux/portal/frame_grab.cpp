// One frame grab: thread loop, context, core connection and stream, set up
// and torn down within the call.
#include "linux/portal/frame_grab.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "backend/deadline.h"
#include "backend/fill_text.h"
#include "linux/portal/pipewire_api.h"
#include "linux/portal/pod.h"
#include "linux/portal/portal_texts.h"
#include "linux/x11/property_text.h"

namespace linux_backend::portal {

using backend::fill_text;

namespace {

constexpr const char* kGrabName = "vorlix-capture";

// PipeWire fills in the user name of a new context and core with getpwuid,
// which shares one static buffer between threads, and loads and unloads its
// modules as contexts come and go; grabs that run at the same time therefore
// create and destroy their PipeWire objects one after another. The wait for
// a frame is not serialised.
std::mutex g_setup_mu;

// What the grab shares with its stream callbacks. Every field is touched only
// with the thread loop's lock held: the callbacks run under it, and the
// grabbing thread holds it except while it sleeps in the timed wait.
struct CaptureSink {
    const PipeWireApi* api = nullptr;
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    std::optional<std::string> error;
    // The first buffer's result; later buffers are ignored once it is set.
    std::optional<wire::Result<CapturedFrame>> frame;
    bool negotiated = false;
    NegotiatedVideo video;
};

void on_stream_state_changed(void* data, int, int state, const char* error) noexcept {
    auto* sink = static_cast<CaptureSink*>(data);
    if (state != pw::kStreamStateError) return;
    sink->error = fill_text(texts::kStreamError, {x11::decode_utf8_lossy(error ? error : "")});
    sink->api->thread_loop_signal(sink->loop, false);
}

void on_stream_param_changed(void* data, uint32_t id, const spa_pod* param) noexcept {
    auto* sink = static_cast<CaptureSink*>(data);
    if (id != pw::kParamFormat || param == nullptr) return;
    VideoFormatInfo info = parse_video_format(param);
    sink->negotiated = info.negotiated();
    sink->video = NegotiatedVideo{info.format, info.width, info.height};
    std::vector<uint64_t> crop = pod_to_words(build_param_meta(pw::kMetaVideoCrop));
    std::vector<uint64_t> header = pod_to_words(build_param_meta(pw::kMetaHeader));
    const spa_pod* params[2] = {reinterpret_cast<const spa_pod*>(crop.data()),
                                reinterpret_cast<const spa_pod*>(header.data())};
    sink->api->stream_update_params(sink->stream, params, 2);
}

void on_stream_process(void* data) noexcept {
    auto* sink = static_cast<CaptureSink*>(data);
    const PipeWireApi& api = *sink->api;
    // Only the newest buffer is looked at; older ones go back at once.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = api.stream_dequeue_buffer(sink->stream)) {
        if (newest != nullptr) api.stream_queue_buffer(sink->stream, newest);
        newest = b;
    }
    if (newest == nullptr) return;
    const pw::Buffer* buffer = reinterpret_cast<const pw::BufferHead*>(newest)->buffer;
    if (sink->frame || !sink->negotiated || buffer == nullptr) {
        api.stream_queue_buffer(sink->stream, newest);
        return;
    }
    BufferOutcome outcome = frame_from_buffer(*buffer, sink->video);
    if (!outcome) {
        sink->frame.emplace(wire::err(std::move(outcome).error()));
    } else if (*outcome) {
        sink->frame.emplace(std::move(**outcome));
    }
    if (sink->frame) api.thread_loop_signal(sink->loop, false);
    api.stream_queue_buffer(sink->stream, newest);
}

// Limit in nanoseconds, saturating at the largest signed 64-bit value.
int64_t limit_ns(std::chrono::milliseconds limit) {
    int64_t ms = limit.count() < 0 ? 0 : limit.count();
    int64_t ns = 0;
    if (__builtin_mul_overflow(ms, int64_t{1000000}, &ns)) ns = INT64_MAX;
    return ns;
}

// How long one linked stream is waited on before it is linked afresh. A
// compositor that lost the frame it made for a new consumer (a busy machine
// can reorder its recording and the consumer's buffers) sends none for a
// window that does not change, while a stream linked again is sent one; the
// wait doubles each time, so a frame that is only slow still arrives.
constexpr std::chrono::milliseconds kFirstLinkWait{2000};

// Links one stream to `node` on `core` and waits at most `wait` for its first
// usable buffer: the frame, the stream's failure, or nothing when the wait
// ran out. Called with the loop locked; releases `setup` if it is held. A
// stream on a core already made needs no setup lock, and taking it again
// under the loop's lock would invert their order.
std::optional<wire::Result<CapturedFrame>> link_and_wait(const PipeWireApi& api, pw_thread_loop* loop,
                                                         pw_core* core, uint32_t node,
                                                         std::chrono::milliseconds wait,
                                                         std::unique_lock<std::mutex>& setup) {
    pw_stream* stream = api.stream_new(core, kGrabName, api.properties_new_string(kGrabStreamProperties));
    if (stream == nullptr) {
        if (setup.owns_lock()) setup.unlock();
        return wire::Result<CapturedFrame>(wire::err(std::string(texts::kStreamFailed)));
    }

    CaptureSink sink;
    sink.api = &api;
    sink.loop = loop;
    sink.stream = stream;
    pw::StreamEvents events{};
    events.version = pw::kStreamEventsVersion;
    events.state_changed = on_stream_state_changed;
    events.param_changed = on_stream_param_changed;
    events.process = on_stream_process;
    pw::Hook hook{};
    api.stream_add_listener(stream, reinterpret_cast<spa_hook*>(&hook),
                            reinterpret_cast<const pw_stream_events*>(&events), &sink);

    std::optional<wire::Result<CapturedFrame>> result;
    std::vector<uint64_t> format = pod_to_words(build_enum_format());
    const spa_pod* params[1] = {reinterpret_cast<const spa_pod*>(format.data())};
    int r = api.stream_connect(stream, pw::kDirectionInput, node,
                               pw::kStreamFlagAutoconnect | pw::kStreamFlagMapBuffers, params, 1);
    if (setup.owns_lock()) setup.unlock();
    if (r < 0) {
        result.emplace(wire::err(fill_text(texts::kStreamConnectFailed, {std::to_string(node), std::to_string(r)})));
    } else {
        timespec deadline{};
        api.thread_loop_get_time(loop, &deadline, limit_ns(wait));
        for (;;) {
            if (sink.frame) {
                result.emplace(std::move(*sink.frame));
                break;
            }
            if (sink.error) {
                result.emplace(wire::err(std::move(*sink.error)));
                break;
            }
            if (api.thread_loop_timed_wait_full(loop, &deadline) != 0) {
                if (sink.frame) result.emplace(std::move(*sink.frame));
                break;
            }
        }
    }
    api.stream_disconnect(stream);
    api.stream_destroy(stream);
    return result;
}

// Runs the grab on an already started and locked loop; the caller unlocks
// and tears the loop down.
wire::Result<CapturedFrame> run_stream(const PipeWireApi& api, pw_thread_loop* loop,
                                       pw_context* context, int fd, uint32_t node,
                                       std::chrono::milliseconds limit,
                                       std::unique_lock<std::mutex>& setup) {
    // From here on the descriptor belongs to PipeWire.
    pw_core* core = api.context_connect_fd(context, fd, nullptr, 0);
    if (core == nullptr) {
        setup.unlock();
        return wire::err(std::string(texts::kConnectFdFailed));
    }
    // A host may give any budget: the end saturates instead of wrapping.
    const auto end = backend::deadline_after(static_cast<uint64_t>(std::max<int64_t>(limit.count(), 0)));
    std::chrono::milliseconds wait = kFirstLinkWait;
    std::optional<wire::Result<CapturedFrame>> result;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        result = link_and_wait(api, loop, core, node, std::clamp(left, std::chrono::milliseconds(0), wait), setup);
        if (result || left <= wait) break;
        wait *= 2;
    }
    api.core_disconnect(core);
    if (result) return std::move(*result);
    return wire::err(fill_text(texts::kNoFrame,
                               {std::to_string(limit.count() < 0 ? 0 : limit.count()), std::to_string(node)}));
}

}  // namespace

wire::Result<CapturedFrame> grab_portal_frame(OwnedFd fd, uint32_t node,
                                              std::chrono::milliseconds limit) {
    PipeWireLoad loaded = pipewire_api();
    if (!loaded) return wire::err(std::move(loaded).error());
    const PipeWireApi& api = *loaded;

    std::unique_lock<std::mutex> setup(g_setup_mu);
    pw_thread_loop* loop = api.thread_loop_new(kGrabName, nullptr);
    if (loop == nullptr) return wire::err(std::string(texts::kLoopFailed));
    pw_context* context = api.context_new(api.thread_loop_get_loop(loop), nullptr, 0);
    if (context == nullptr) {
        api.thread_loop_destroy(loop);
        return wire::err(std::string(texts::kContextFailed));
    }
    if (api.thread_loop_start(loop) < 0) {
        api.context_destroy(context);
        api.thread_loop_destroy(loop);
        return wire::err(std::string(texts::kLoopStartFailed));
    }

    api.thread_loop_lock(loop);
    wire::Result<CapturedFrame> result = run_stream(api, loop, context, fd.release(), node, limit, setup);
    api.thread_loop_unlock(loop);
    api.thread_loop_stop(loop);
    std::lock_guard<std::mutex> teardown(g_setup_mu);
    api.context_destroy(context);
    api.thread_loop_destroy(loop);
    return result;
}

}  // namespace linux_backend::portal
