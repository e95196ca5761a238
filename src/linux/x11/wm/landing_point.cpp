// Landing-point checks.
#include "linux/x11/wm/landing_point.h"

#include <algorithm>
#include <vector>

#include "linux/backend_texts.h"
#include "linux/x11/popup_windows.h"
#include "linux/x11/window_records.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

constexpr int kManagedSearchLevels = 4;

// The window-manager-managed window at or below `child`: breadth first over
// at most four levels; `child` itself when none is listed.
xcb_window_t managed_window_at(const X11State& x, xcb_window_t child) {
    xcb_connection_t* c = x.connection.get();
    auto listed = client_list_ids(x);
    if (!listed) return child;
    const std::vector<uint32_t>& clients = *listed;
    std::vector<xcb_window_t> level{child};
    for (int depth = 0; depth < kManagedSearchLevels && !level.empty(); ++depth) {
        for (xcb_window_t w : level) {
            if (std::find(clients.begin(), clients.end(), w) != clients.end()) return w;
        }
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            auto tree = take_reply(c, xcb_query_tree(c, w), xcb_query_tree_reply);
            if (!tree) continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
        }
        level = std::move(next);
    }
    return child;
}

}  // namespace

bool rect_contains(const wire::ScreenRect& r, int64_t px, int64_t py) {
    return px >= r.x && px < int64_t{r.x} + r.width && py >= r.y && py < int64_t{r.y} + r.height;
}

wire::Result<LandingPoint> resolve_landing_point(const X11State& x, xcb_window_t window, const LandingPlan& plan) {
    if (!plan.has_point) return wire::err(std::string(texts::kNoLandingPoint));
    const int32_t px = plan.x;
    const int32_t py = plan.y;
    auto frame = window_frame_rect(x, window);
    if (!frame) return wire::err(std::move(frame).error());
    const bool in_popup = plan.from_node && plan.expected_window != window && plan.expected_rect &&
                          rect_contains(*plan.expected_rect, px, py);
    if (!rect_contains(*frame, px, py) && !in_popup) return wire::err(texts::point_outside_window(px, py));
    if (px < -32768 || px > 32767 || py < -32768 || py > 32767) return wire::err(texts::point_unowned(px, py));
    if (!rect_contains(x.screen_rect, px, py)) return wire::err(texts::point_offscreen(px, py));

    xcb_connection_t* c = x.connection.get();
    xcb_generic_error_t* raw = nullptr;
    XcbReply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, x.root, x.root, static_cast<int16_t>(px), static_cast<int16_t>(py)), &raw));
    XcbError error(raw);
    if (!at) return wire::err(std::string(texts::kReadLandingWindowFailed) + x_error_text(error.get()));
    if (at->child == XCB_NONE) return wire::err(texts::point_unowned(px, py));

    const xcb_window_t managed = managed_window_at(x, at->child);
    // A popup belongs to every window of its transient chain, so a menu of a
    // dialog is accepted for the dialog and for the main window alike. A
    // popover that names no owner belongs to the window of its client leader.
    const bool accepted = managed == window || (plan.from_node && managed == plan.expected_window &&
                                                (is_transient_for(x, managed, window) ||
                                                 shares_client_leader(x, managed, window)));
    if (!accepted) return wire::err(texts::occluded(px, py));
    return LandingPoint{px, py};
}

}  // namespace linux_backend::x11
