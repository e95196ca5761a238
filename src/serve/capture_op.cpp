// The "capture_image" operation on the X11 route: window checks, crop plan,
// Composite capture, resize, PNG, size limit and the "image" observation.
#include "serve/capture_op.h"

#include "backend/base64.h"
#include "backend/capture_plan.h"
#include "backend/wall_clock.h"
#include "linux/target_resolution.h"
#include "linux/x11/capture/capture_texts.h"
#include "linux/x11/capture/window_capture.h"
#include "linux/x11/window_records.h"
#include "png/png_encoder.h"
#include "png/resize.h"
#include "serve/wire_text.h"

namespace serve {
namespace {

namespace texts = linux_backend::texts;
namespace x11 = linux_backend::x11;

constexpr std::string_view kX11Source = "x11_composite";
constexpr std::string_view kPngMime = "image/png";

backend::Result<ImageObservation, std::string> capture_x11(const CaptureImageParams& p,
                                                           linux_backend::LinuxBackend& backend) {
    auto window = linux_backend::require_x11_window(backend, p.window);
    if (auto* refusal = std::get_if<std::string>(&window)) return backend::err(std::move(*refusal));
    auto connected = linux_backend::require_x11(backend);
    if (auto* refusal = std::get_if<std::string>(&connected)) return backend::err(std::move(*refusal));
    x11::X11State& x = *std::get<x11::X11State*>(connected);

    std::optional<x11::WindowRecord> record = x11::read_window(x, std::get<uint32_t>(window));
    if (!record) return backend::err(std::string(texts::kWindowGone));
    if (record->minimized) return backend::err(std::string(texts::kWindowMinimized));
    auto geometry = x11::window_geometry(x, *record);
    if (auto* refusal = std::get_if<std::string>(&geometry)) return backend::err(std::move(*refusal));
    const x11::WindowGeometry& g = std::get<x11::WindowGeometry>(geometry);
    std::string token = x11::format_geometry_token(g);
    if (p.expect_generation && *p.expect_generation != token) {
        return backend::err(texts::geometry_changed(*p.expect_generation, token));
    }
    if (g.frame.width <= 0 || g.frame.height <= 0) return backend::err(std::string(texts::kWindowZeroSize));
    std::optional<backend::CapturePlan> plan = backend::plan_capture_crop(g.frame, p.region, p.max_edge);
    if (!plan) return backend::err(texts::region_outside_window(g.frame));
    auto frame = x11::require_geometry(record->frame);
    if (auto* refusal = std::get_if<std::string>(&frame)) return backend::err(std::move(*refusal));

    const ScreenRect crop{plan->x, plan->y, plan->crop_width, plan->crop_height};
    auto pixels = x11::capture_window_rgb(x, std::get<x11::WindowFrame>(frame), crop, p.time_budget_ms);
    if (!pixels) return backend::err(std::move(pixels).error());

    const auto crop_w = static_cast<uint32_t>(crop.width);
    const auto crop_h = static_cast<uint32_t>(crop.height);
    std::vector<uint8_t> rgb = std::move(pixels).value();
    if (crop_w != plan->output_width || crop_h != plan->output_height) {
        rgb = png::resize_rgb(rgb, crop_w, crop_h, plan->output_width, plan->output_height);
    }
    std::vector<uint8_t> png = png::encode_png(rgb, plan->output_width, plan->output_height);
    if (png.empty()) return backend::err(std::string(texts::kPngEncodeFailed));
    if (png.size() > p.max_bytes) return backend::err(texts::image_too_large(png.size(), p.max_bytes));

    ImageObservation image;
    image.window = p.window;
    image.captured_at = backend::now_unix_ms();
    image.source = std::string(kX11Source);
    image.geometry = ImageGeometry{plan->output_width, plan->output_height, crop, g.dpi, std::move(token), {}};
    image.mime = std::string(kPngMime);
    image.bytes = backend::base64_encode(png);
    return image;
}

}  // namespace

Reply run_capture_image(const Request& request, linux_backend::LinuxBackend& backend) {
    const auto& p = std::get<CaptureImageParams>(request.op);
    // Native Wayland windows are captured through the desktop portal, which
    // this build does not have yet.
    if (p.window < 0 && backend.is_wayland) {
        return failure_reply(request.id, std::string(wire::kNotImplemented));
    }
    auto image = capture_x11(p, backend);
    if (!image) return failure_reply(request.id, std::move(image).error());
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(image).value();
    return reply;
}

}  // namespace serve
