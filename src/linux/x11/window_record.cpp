// Window geometry and its token.
#include "linux/x11/window_record.h"

#include "linux/backend_texts.h"

namespace linux_backend::x11 {

wire::Result<WindowGeometry> window_geometry(const WindowRecord& record, uint64_t generation) {
    if (!record.client || !record.frame) return wire::err(std::string(texts::kGeometryUnreadable));
    return WindowGeometry{record.frame->rect, *record.client, generation, 96};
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
