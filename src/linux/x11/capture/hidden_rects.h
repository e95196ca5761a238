// The parts of a capture that the screen does not show: off the screen, or
// under windows stacked above the captured one.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "linux/x11/connection.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// The parts of `crop` (root coordinates) that lie off the screen, then the
// parts of its on-screen part that viewable, drawable children of the root
// stacked above `frame_window` cover. Children that cannot be read, and all
// of them when the root cannot be queried or `frame_window` is not one of its
// children, add nothing.
std::vector<wire::ScreenRect> hidden_rects(const X11State& x, xcb_window_t frame_window,
                                            const wire::ScreenRect& crop);

}  // namespace linux_backend::x11
