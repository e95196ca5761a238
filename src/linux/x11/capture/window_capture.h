// One X11 window capture: the extension check, the window's pixmap, its
// pixels, and the pixmap freed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/result.h"
#include "linux/x11/connection.h"
#include "linux/x11/window_record.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// The RGB pixels of `crop` (root coordinates, inside the frame rect):
// crop.width x crop.height x 3 bytes, or the failure text. The pixmap is
// freed on every path once it was named.
wire::Result<std::vector<uint8_t>> capture_window_rgb(X11State& x,
                                                      const WindowFrame& frame,
                                                      const wire::ScreenRect& crop,
                                                      uint64_t budget_ms);

}  // namespace linux_backend::x11
