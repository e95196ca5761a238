// Portal window capture: region planning in logical units, its conversion
// to frame pixels, the copy, scaling, PNG and the observation.
#include "linux/portal/portal_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "backend/base64.h"
#include "backend/capture_plan.h"
#include "backend/rect_cover.h"
#include "backend/fill_text.h"
#include "backend/wall_clock.h"
#include "linux/portal/frame_grab.h"
#include "linux/portal/pipewire_remote.h"
#include "linux/portal/portal_texts.h"
#include "linux/backend_texts.h"
#include "linux/x11/window_record.h"
#include "png/png_encoder.h"
#include "png/resize.h"

namespace linux_backend::portal {

namespace {

namespace x11_texts = linux_backend::texts;

constexpr std::string_view kPortalSource = "portal_screen_cast";
constexpr std::string_view kPngMime = "image/png";
constexpr uint32_t kBaseDpi = 96;

// One edge of the crop in frame pixels: `logical` of `total_logical` units
// scaled to `pixels`, or taken as it is when there are no units.
int64_t to_pixels(int64_t pixels, int64_t logical, int64_t total_logical) {
    if (total_logical == 0) return logical;
    return round_to_i32(static_cast<double>(pixels) * static_cast<double>(logical) /
                        static_cast<double>(total_logical));
}

// Rows `y0` to `y1` - 1 and columns `x0` to `x1` - 1 of packed RGB rows `width` pixels wide.
std::vector<uint8_t> copy_rect(const std::vector<uint8_t>& rgb, uint32_t width, int64_t x0, int64_t y0, int64_t x1,
                               int64_t y1) {
    const size_t stride = size_t{width} * 3;
    const size_t row_bytes = static_cast<size_t>(x1 - x0) * 3;
    if (x0 == 0 && static_cast<uint32_t>(x1) == width) {
        return {rgb.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y0) * stride),
                rgb.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y1) * stride)};
    }
    std::vector<uint8_t> out(row_bytes * static_cast<size_t>(y1 - y0));
    for (int64_t y = y0; y < y1; ++y) {
        std::memcpy(out.data() + static_cast<size_t>(y - y0) * row_bytes,
                    rgb.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 3, row_bytes);
    }
    return out;
}

}  // namespace

std::string portal_geometry_token(int32_t width, int32_t height, uint32_t node) {
    x11::WindowGeometry g;
    g.frame = wire::ScreenRect{0, 0, width, height};
    g.dpi = kBaseDpi;
    g.generation = node;
    return x11::format_geometry_token(g);
}

wire::Result<wire::ImageObservation> image_from_portal_frame(
    const CapturedFrame& frame, const std::optional<std::pair<int32_t, int32_t>>& portal_size,
    const std::string& token, const wire::CaptureImageParams& request, bool frame_is_body) {
    // A frame is never larger than its pixels say; a short buffer would be
    // read past its end.
    const int64_t wp = std::min<uint32_t>(frame.width, std::numeric_limits<int32_t>::max());
    const int64_t hp = std::min<uint32_t>(frame.height, std::numeric_limits<int32_t>::max());
    if (wp == 0 || hp == 0 || frame.pixels.size() / 3 / static_cast<uint64_t>(wp) < static_cast<uint64_t>(hp)) {
        return wire::err(std::string(x11_texts::kPngEncodeFailed));
    }
    auto [wl, hl] = scale_to_portal_size(frame.width, frame.height, frame.full_width, frame.full_height, portal_size);
    // The host's coordinates start at the window's frame: the body when the
    // frame's extents are the body, else the whole buffer. Either way only
    // the body is shown: its transparent margin would arrive black.
    const WindowBody body = frame_body_in_units(frame, portal_size);
    const wire::ScreenRect window = frame_is_body ? wire::ScreenRect{body.x, body.y, body.width, body.height}
                                                  : wire::ScreenRect{0, 0, wl, hl};
    auto outside = [&] {
        return wire::err(backend::fill_text(texts::kRegionOutside,
                                            {std::to_string(window.width), std::to_string(window.height)}));
    };
    auto plan = backend::plan_capture_crop(wire::ScreenRect{0, 0, window.width, window.height}, request.region, 0);
    if (!plan) return outside();
    auto shown = backend::intersect_rect(
        wire::ScreenRect{window.x + plan->x, window.y + plan->y, plan->width, plan->height},
        wire::ScreenRect{body.x, body.y, body.width, body.height});
    if (!shown) return outside();
    const int64_t cx = shown->x, cy = shown->y, cw = shown->width, ch = shown->height;
    const int64_t x0 = std::clamp<int64_t>(to_pixels(wp, cx, wl), 0, wp - 1);
    const int64_t y0 = std::clamp<int64_t>(to_pixels(hp, cy, hl), 0, hp - 1);
    const int64_t x1 = std::clamp<int64_t>(to_pixels(wp, cx + cw, wl), x0 + 1, wp);
    const int64_t y1 = std::clamp<int64_t>(to_pixels(hp, cy + ch, hl), y0 + 1, hp);

    std::vector<uint8_t> rgb = copy_rect(frame.pixels, frame.width, x0, y0, x1, y1);
    const auto cut_w = static_cast<uint32_t>(x1 - x0);
    const auto cut_h = static_cast<uint32_t>(y1 - y0);
    backend::ImageSize out = backend::fit_to_max_edge(cut_w, cut_h, request.max_edge);
    if (out.width != cut_w || out.height != cut_h) rgb = png::resize_rgb(rgb, cut_w, cut_h, out.width, out.height);
    std::vector<uint8_t> png = png::encode_png(rgb, out.width, out.height);
    if (png.empty()) return wire::err(std::string(x11_texts::kPngEncodeFailed));
    if (png.size() > request.max_bytes) return wire::err(x11_texts::image_too_large(png.size(), request.max_bytes));

    uint32_t dpi = kBaseDpi;
    if (wl != 0) {
        const double d = std::round(static_cast<double>(wp) * kBaseDpi / wl);
        dpi = !(d >= 0) ? 0 : d >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(d);
    }
    wire::ImageObservation image;
    image.window = request.window;
    image.source = std::string(kPortalSource);
    image.geometry = wire::ImageGeometry{
        out.width, out.height, wire::ScreenRect{shown->x - window.x, shown->y - window.y, shown->width, shown->height},
        dpi, token, {}};
    image.mime = std::string(kPngMime);
    image.bytes = backend::base64_encode(png);
    image.captured_at = backend::now_unix_ms();
    return image;
}

wire::Result<wire::ImageObservation> capture_portal_window(const PortalStream& stream,
                                                           const std::string& token,
                                                           const wire::CaptureImageParams& request) {
    if (request.expect_generation && *request.expect_generation != token) {
        return wire::err(x11_texts::geometry_changed(*request.expect_generation, token));
    }
    auto fd = open_pipewire_remote(*stream.state->connection, stream.session);
    if (!fd) return wire::err(std::move(fd).error());
    const auto budget = std::min<uint64_t>(request.time_budget_ms, std::numeric_limits<int64_t>::max());
    auto frame = grab_portal_frame(std::move(fd).value(), stream.node,
                                   std::chrono::milliseconds(static_cast<int64_t>(budget)));
    if (!frame) return wire::err(std::move(frame).error());
    refresh_assigned_body(*stream.state, stream, *frame);
    return image_from_portal_frame(*frame, stream.size, token, request, stream.body.has_value());
}

}  // namespace linux_backend::portal
