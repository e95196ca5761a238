// Capturing a window's pixels through Composite.
#include "linux/x11/capture/window_capture.h"

#include "linux/x11/capture/capture_support.h"
#include "linux/x11/capture/pixel_read.h"
#include "linux/x11/capture/window_pixmap.h"

namespace linux_backend::x11 {

wire::Result<std::vector<uint8_t>> capture_window_rgb(X11State& x,
                                                      const WindowFrame& frame,
                                                      const wire::ScreenRect& crop,
                                                      uint64_t budget_ms) {
    if (auto refusal = check_capture_support(x)) return wire::err(std::move(*refusal));
    xcb_connection_t* c = x.connection.get();
    auto pixmap = prepare_window_pixmap(x, frame, crop, budget_ms);
    if (!pixmap) {
        sync_connection(c);
        return wire::err(std::move(pixmap).error());
    }
    auto pixels = read_window_pixels(x, frame, pixmap->pixmap, crop);
    // Freed whether or not the read worked; failures here change nothing.
    xcb_free_pixmap(c, pixmap->pixmap);
    // A window that cannot be read is not left redirected by this capture.
    if (!pixels && pixmap->redirected_here) unredirect_window(c, frame.window);
    // What the reply reports (pixmap and DAMAGE object gone, redirection
    // taken back) is then already true at the server.
    sync_connection(c);
    return pixels;
}

}  // namespace linux_backend::x11
