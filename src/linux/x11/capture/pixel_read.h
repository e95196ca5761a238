// Reading a rectangle of a window's pixmap as packed RGB.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/result.h"
#include "linux/x11/capture/zpixmap_rgb.h"
#include "linux/x11/connection.h"
#include "linux/x11/window_record.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// The pixel layout the server uses for `visual` at `depth`, or the
// "unsupported_pixel_format" refusal: only 32 bits per pixel with 8-bit
// channel masks are read.
wire::Result<PixelLayout> pixel_layout(const xcb_setup_t* setup, uint8_t depth,
                                       xcb_visualid_t visual);

// The pixels of `crop` (root coordinates, inside the frame rect) from the
// frame window's `pixmap`, whose origin is the outer corner of the frame's
// border: width x height x 3 bytes.
wire::Result<std::vector<uint8_t>> read_window_pixels(const X11State& x,
                                                      const WindowFrame& frame,
                                                      xcb_pixmap_t pixmap,
                                                      const wire::ScreenRect& crop);

}  // namespace linux_backend::x11
