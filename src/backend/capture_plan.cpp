// Capture crop and output size planning.
#include "backend/capture_plan.h"

#include <algorithm>
#include <cmath>

namespace backend {
namespace {

uint32_t scaled_edge(uint32_t edge, double scale) {
    double v = std::round(static_cast<double>(edge) * scale);
    if (!(v >= 1.0)) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

}  // namespace

ImageSize fit_to_max_edge(uint32_t width, uint32_t height, uint32_t max_edge) {
    uint32_t longer = std::max(width, height);
    if (max_edge == 0 || max_edge >= longer) return {width, height};
    double scale = static_cast<double>(max_edge) / static_cast<double>(longer);
    return {scaled_edge(width, scale), scaled_edge(height, scale)};
}

std::optional<CapturePlan> plan_capture_crop(const wire::ScreenRect& window,
                                             const std::optional<wire::ScreenRect>& region,
                                             uint32_t max_edge) {
    // A negative size is as empty as a zero one; taking it as unsigned would
    // plan a gigantic image.
    if (window.width <= 0 || window.height <= 0) return std::nullopt;

    // Edges are summed in 64 bits: a region near the end of the 32-bit range
    // must not wrap around into a plausible-looking crop.
    int64_t left = window.x;
    int64_t top = window.y;
    int64_t right = int64_t{window.x} + window.width;
    int64_t bottom = int64_t{window.y} + window.height;
    if (region) {
        left = std::max<int64_t>(left, region->x);
        top = std::max<int64_t>(top, region->y);
        right = std::min<int64_t>(right, int64_t{region->x} + region->width);
        bottom = std::min<int64_t>(bottom, int64_t{region->y} + region->height);
        if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
    }
    // left >= window.x and right <= window.x + window.width, so the part and
    // its offset fit in 32 bits whenever the part is not empty.
    CapturePlan plan;
    plan.x = static_cast<int32_t>(left);
    plan.y = static_cast<int32_t>(top);
    plan.width = static_cast<int32_t>(right - left);
    plan.height = static_cast<int32_t>(bottom - top);
    plan.offset_x = static_cast<int32_t>(left - window.x);
    plan.offset_y = static_cast<int32_t>(top - window.y);
    if (plan.offset_x < 0 || plan.offset_y < 0) return std::nullopt;
    plan.crop_width = plan.width;
    plan.crop_height = plan.height;
    ImageSize out = fit_to_max_edge(static_cast<uint32_t>(plan.width),
                                    static_cast<uint32_t>(plan.height), max_edge);
    plan.output_width = out.width;
    plan.output_height = out.height;
    return plan;
}

}  // namespace backend
