// Window geometry and its token.
#include "linux/x11/window_record.h"

#include "linux/backend_texts.h"

namespace linux_backend::x11 {

wire::ScreenRect visible_rect(const WindowRecord& record, const wire::ScreenRect& frame) {
    if (!record.client || !record.margins) return frame;
    const DrawnMargins& m = *record.margins;
    const wire::ScreenRect& c = *record.client;
    if (m == DrawnMargins{} || m.left < 0 || m.right < 0 || m.top < 0 || m.bottom < 0) return frame;
    // Margins that leave nothing to see are no shadow around a window.
    if (int64_t{m.left} + m.right >= c.width || int64_t{m.top} + m.bottom >= c.height) return frame;
    const wire::ScreenRect v{c.x + m.left, c.y + m.top, c.width - m.left - m.right, c.height - m.top - m.bottom};
    // Captures read it from the frame window's pixmap: it must lie inside.
    const bool inside = v.x >= frame.x && v.y >= frame.y &&
                        int64_t{v.x} + v.width <= int64_t{frame.x} + frame.width &&
                        int64_t{v.y} + v.height <= int64_t{frame.y} + frame.height;
    return inside ? v : frame;
}

wire::Result<WindowGeometry> window_geometry(const WindowRecord& record, uint64_t generation) {
    if (!record.client || !record.frame) return wire::err(std::string(texts::kGeometryUnreadable));
    return WindowGeometry{visible_rect(record, record.frame->rect), *record.client, generation, 96};
}

std::string format_geometry_token(const WindowGeometry& g) {
    return std::to_string(g.frame.x) + "," + std::to_string(g.frame.y) + "," +
           std::to_string(g.frame.width) + "," + std::to_string(g.frame.height) + "@" +
           std::to_string(g.dpi) + "#" + std::to_string(g.generation);
}

wire::Result<WindowFrame> require_geometry(const std::optional<WindowFrame>& frame) {
    if (!frame) return wire::err(std::string(texts::kGeometryUnreadable));
    return *frame;
}

}  // namespace linux_backend::x11
