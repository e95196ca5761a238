// The "capture_image" operation. The X11 route: window checks, crop plan,
// Composite capture, resize, PNG, size limit and the "image" observation.
// The portal route, for native Wayland windows: the frame's state, its
// shared stream and one frame of it.
#include "linux/ops.h"

#include <algorithm>
#include <limits>

#include "backend/base64.h"
#include "backend/capture_plan.h"
#include "backend/wall_clock.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/atspi_calls.h"
#include "linux/atspi_frame_source.h"
#include "linux/portal/portal_capture.h"
#include "linux/portal/stream_match.h"
#include "linux/target_resolution.h"
#include "linux/backend_texts.h"
#include "linux/frame_window.h"
#include "linux/x11/capture/window_capture.h"
#include "linux/x11/window_records.h"
#include "png/png_encoder.h"
#include "png/resize.h"
#include "wire/wire_text.h"

namespace linux_backend {

using namespace wire;

namespace {

constexpr std::string_view kX11Source = "x11_composite";
constexpr std::string_view kPngMime = "image/png";

wire::Result<ImageObservation> capture_x11(const CaptureImageParams& p,
                                           LinuxBackend& backend) {
    auto window = x11_window_of_target(backend, p.window);
    if (!window) return wire::err(std::move(window).error());
    auto connected = require_x11(backend);
    if (!connected) return wire::err(std::move(connected).error());
    x11::X11State& x = **connected;

    std::optional<x11::WindowRecord> record = x11::read_window(x, *window);
    if (!record) return wire::err(std::string(texts::kWindowGone));
    if (record->other_desktop) return wire::err(std::string(texts::kWindowOtherDesktop));
    if (record->minimized) return wire::err(std::string(texts::kWindowMinimized));
    auto geometry = x11::window_geometry(x, *record);
    if (!geometry) return wire::err(std::move(geometry).error());
    const x11::WindowGeometry& g = *geometry;
    std::string token = x11::format_geometry_token(g);
    if (p.expect_generation && *p.expect_generation != token) {
        return wire::err(texts::geometry_changed(*p.expect_generation, token));
    }
    if (g.frame.width <= 0 || g.frame.height <= 0) return wire::err(std::string(texts::kWindowZeroSize));
    std::optional<backend::CapturePlan> plan = backend::plan_capture_crop(g.frame, p.region, p.max_edge);
    if (!plan) return wire::err(texts::region_outside_window(g.frame));
    auto frame = x11::require_geometry(record->frame);
    if (!frame) return wire::err(std::move(frame).error());

    const ScreenRect crop{plan->x, plan->y, plan->crop_width, plan->crop_height};
    auto pixels = x11::capture_window_rgb(x, *frame, crop, p.time_budget_ms);
    if (!pixels) return wire::err(std::move(pixels).error());

    const auto crop_w = static_cast<uint32_t>(crop.width);
    const auto crop_h = static_cast<uint32_t>(crop.height);
    std::vector<uint8_t> rgb = std::move(pixels).value();
    if (crop_w != plan->output_width || crop_h != plan->output_height) {
        rgb = png::resize_rgb(rgb, crop_w, crop_h, plan->output_width, plan->output_height);
    }
    std::vector<uint8_t> png = png::encode_png(rgb, plan->output_width, plan->output_height);
    if (png.empty()) return wire::err(std::string(texts::kPngEncodeFailed));
    if (png.size() > p.max_bytes) return wire::err(texts::image_too_large(png.size(), p.max_bytes));

    ImageObservation image;
    image.window = p.window;
    image.captured_at = backend::now_unix_ms();
    image.source = std::string(kX11Source);
    image.geometry = ImageGeometry{plan->output_width, plan->output_height, crop, g.dpi, std::move(token), {}};
    image.mime = std::string(kPngMime);
    image.bytes = backend::base64_encode(png);
    return image;
}

wire::Result<ImageObservation> capture_portal(const CaptureImageParams& p,
                                              LinuxBackend& backend) {
    namespace portal = portal;
    auto conn = a11y_connection(backend);
    if (!conn) return wire::err(std::move(conn).error());
    auto source = atspi_frame_source(backend, *conn);
    auto found = find_frame_by_id(backend, source, p.window);
    if (!found) return wire::err(std::move(found).error());
    const auto& choice = *found;

    auto proxy = accessible_proxy(*conn, choice.frames[choice.index].object);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    auto state = map_dbus_error(get_state(*proxy), texts::kStepFrameState);
    if (!state) return wire::err(provider_error_text(std::move(state).error()));
    if (state->has(State::Iconified)) return wire::err(std::string(texts::kWindowMinimized));

    const auto budget = std::min<uint64_t>(p.time_budget_ms, std::numeric_limits<int64_t>::max());
    auto stream = portal::resolve_portal_stream(backend, choice.frames, choice.index,
                                                std::chrono::milliseconds(static_cast<int64_t>(budget)));
    if (!stream) return wire::err(std::move(stream).error());
    std::string token = portal::portal_geometry_token(stream->window_width, stream->window_height, stream->node);
    return portal::capture_portal_window(*stream, token, p);
}

}  // namespace

Reply run_capture_image(const Request& request, LinuxBackend& backend) {
    const auto& p = std::get<CaptureImageParams>(request.op);
    // Native Wayland windows are captured through the desktop portal.
    auto image = p.window < 0 && backend.is_wayland ? capture_portal(p, backend) : capture_x11(p, backend);
    if (!image) return failure_reply(request.id, std::move(image).error());
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(image).value();
    return reply;
}

}  // namespace linux_backend
