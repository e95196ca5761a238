// Where a pointer action lands, and whether that point really belongs to
// the target window (or to the popup window that shows the control).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "linux/x11/connection.h"
#include "wire/result.h"

namespace linux_backend::x11 {

struct LandingPlan {
    bool from_node = false;  // the point is a control's centre, not a given point
    xcb_window_t expected_window = 0;
    // Where the popup window named by expected_window lies, when it is not the
    // target: its controls may show beyond the target's frame (a drop-down
    // list below the window's bottom edge).
    std::optional<wire::ScreenRect> expected_rect;
    bool has_point = false;
    int32_t x = 0;
    int32_t y = 0;
    bool has_end = false;
    int32_t end_x = 0;
    int32_t end_y = 0;
};

using LandingPoint = std::pair<int32_t, int32_t>;

wire::Result<LandingPoint> resolve_landing_point(const X11State& x, xcb_window_t window, const LandingPlan& plan);

// Whether (px, py) lies inside the rectangle.
bool rect_contains(const wire::ScreenRect& r, int64_t px, int64_t py);

}  // namespace linux_backend::x11
