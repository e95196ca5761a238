// Off-screen and covered parts of a capture.
#include "linux/x11/capture/hidden_rects.h"

#include <algorithm>
#include <span>

#include "backend/rect_cover.h"
#include "linux/x11/window_props.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

// What the windows above `frame_window` cover of `visible`.
void append_covered(const X11State& x, xcb_window_t frame_window, const wire::ScreenRect& visible,
                    std::vector<wire::ScreenRect>& out) {
    xcb_connection_t* c = x.connection.get();
    auto tree = take_reply(c, xcb_query_tree(c, x.root), &xcb_query_tree_reply);
    if (!tree) return;
    std::span<const xcb_window_t> children(
        xcb_query_tree_children(tree.get()),
        static_cast<size_t>(xcb_query_tree_children_length(tree.get())));
    auto frame = std::find(children.begin(), children.end(), frame_window);
    if (frame == children.end()) return;
    std::span<const xcb_window_t> above(frame + 1, children.end());

    // Every request goes out before the first reply is read.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    attributes.reserve(above.size());
    geometries.reserve(above.size());
    for (xcb_window_t w : above) {
        attributes.push_back(xcb_get_window_attributes(c, w));
        geometries.push_back(xcb_get_geometry(c, w));
    }
    for (size_t i = 0; i < above.size(); ++i) {
        auto a = take_reply(c, attributes[i], &xcb_get_window_attributes_reply);
        auto g = take_reply(c, geometries[i], &xcb_get_geometry_reply);
        if (!a || !g) continue;
        if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;
        }
        if (auto covered = backend::intersect_rect(outer_rect(*g), visible)) out.push_back(*covered);
    }
}

}  // namespace

std::vector<wire::ScreenRect> hidden_rects(const X11State& x, xcb_window_t frame_window,
                                            const wire::ScreenRect& crop) {
    std::vector<wire::ScreenRect> hidden = backend::subtract_rect(crop, x.screen_rect);
    if (auto visible = backend::intersect_rect(crop, x.screen_rect)) {
        append_covered(x, frame_window, *visible, hidden);
    }
    return hidden;
}

}  // namespace linux_backend::x11
