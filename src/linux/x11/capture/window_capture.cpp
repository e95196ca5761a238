// Capturing a window's pixels through Composite.
#include "linux/x11/capture/window_capture.h"

#include "linux/x11/capture/capture_support.h"
#include "linux/x11/capture/pixel_read.h"
#include "linux/x11/capture/window_pixmap.h"

namespace linux_backend::x11 {

backend::Result<std::vector<uint8_t>, std::string> capture_window_rgb(X11State& x,
                                                                      const WindowFrame& frame,
                                                                      const serve::ScreenRect& crop,
                                                                      uint64_t budget_ms) {
    if (auto refusal = check_capture_support(x)) return backend::err(std::move(*refusal));
    auto pixmap = prepare_window_pixmap(x, frame, crop, budget_ms);
    if (!pixmap) return backend::err(std::move(pixmap).error());
    auto pixels = read_window_pixels(x, frame, pixmap->pixmap, crop);
    // Freed whether or not the read worked; failures here change nothing.
    xcb_free_pixmap(x.connection.get(), pixmap->pixmap);
    xcb_flush(x.connection.get());
    // A window that cannot be read is not left redirected by this capture.
    if (!pixels && pixmap->redirected_here) unredirect_window(x.connection.get(), frame.window);
    return pixels;
}

}  // namespace linux_backend::x11
