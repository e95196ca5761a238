// The X11 window that claims a frame now.
#include "linux/frame_window.h"

#include "linux/atspi_frame_source.h"

namespace linux_backend {

std::optional<uint32_t> window_claiming_frame(LinuxBackend& backend, int64_t frame_id) {
    auto conn = a11y_connection(backend);
    if (!conn) return std::nullopt;
    return window_claiming_frame(backend, atspi_frame_source(backend, *conn), frame_id);
}

wire::Result<uint32_t> x11_window_of_target(LinuxBackend& backend, int64_t id) {
    auto window = require_x11_window(backend, id);
    if (window || id >= 0 || backend.is_wayland) return window;
    if (auto claimed = window_claiming_frame(backend, id)) return *claimed;
    return window;
}

}  // namespace linux_backend
