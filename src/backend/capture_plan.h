// Which part of a window a capture takes, and how large the image becomes.
#pragma once

#include <cstdint>
#include <optional>

#include "wire/screen_rect.h"

namespace backend {

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const ImageSize&) const = default;
};

struct CapturePlan {
    // The captured part, in the window rectangle's coordinate space.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The part's corner relative to the window's corner; never negative.
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    int32_t crop_width = 0;
    int32_t crop_height = 0;
    // The image size after scaling to the longest edge allowed.
    uint32_t output_width = 0;
    uint32_t output_height = 0;

    bool operator==(const CapturePlan&) const = default;
};

// Scales (width, height) so that the longer edge is at most `max_edge`,
// keeping the aspect; 0 means no limit. Each edge stays at least 1.
ImageSize fit_to_max_edge(uint32_t width, uint32_t height, uint32_t max_edge);

// Plans the crop of `window` to `region` (the whole window without one) and
// the output size. No plan for an empty window, a region that does not
// overlap the window by at least one pixel, or edges beyond 32-bit range.
std::optional<CapturePlan> plan_capture_crop(const wire::ScreenRect& window,
                                             const std::optional<wire::ScreenRect>& region,
                                             uint32_t max_edge);

}  // namespace backend
