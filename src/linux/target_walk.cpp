// Tree reads of a resolved target.
#include "linux/target_walk.h"

#include <algorithm>

#include "backend/rect_cover.h"
#include "linux/frame_coords.h"
#include "linux/portal/consent.h"
#include "linux/portal/stream_match.h"
#include "linux/x11/window_records.h"

namespace linux_backend {

namespace {

// The rects of a tree read from a frame with window-relative extents, or
// with a pane displaced to its window's corner, moved to the screen. A read
// rooted below the frame starts where its root's ancestors put it; when they
// cannot be read, where the window does.
void move_tree_to_screen(LinuxBackend& backend, const BusConnection::Ptr& conn, const ResolvedTarget& target,
                         const ReadParams& params, FrameTree& tree) {
    const std::vector<ClientSurface> surfaces = client_surfaces(backend, target);
    const CornerSource corner = window_corner(backend, target);
    if (!target.relative_origin && !corner) return;
    Placement above = target.relative_origin ? frame_placement(*target.relative_origin, target.scale)
                                             : screen_placement(corner);
    if (params.root && tree.scope) {
        if (auto parsed = parse_ref(*params.root)) {
            if (auto placed = parent_placement(conn, target, parsed->path, surfaces, corner)) above = *placed;
        }
    }
    tree_to_screen(tree, above, surfaces, popup_layer_check(conn));
}

}  // namespace

ProviderResult<FrameTree> read_frame_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                          const ResolvedTarget& target, int64_t target_id,
                                          const ReadParams& params, const wire::ReadLimits& limits,
                                          bool foreground) {
    const WalkFlags flags = walk_flags_for(backend, target, params, foreground);
    auto tree = walk_frame_tree(conn, target.frame, target.popups, target_id, params, limits, flags);
    if (tree && (target.relative_origin || (flags & kWalkRects))) {
        move_tree_to_screen(backend, conn, target, params, *tree);
    }
    if (tree && target.window) tree->window_covered = window_covered(backend, *target.window);
    return tree;
}

WalkFlags walk_flags_for(const LinuxBackend& backend, const ResolvedTarget& target,
                         const ReadParams& params, bool foreground) {
    bool rects = false;
    bool keyboard = false;
    bool pointer = false;
    bool window = false;
    if (target.window) {
        rects = keyboard = window = true;
        pointer = !backend.is_wayland;
    } else if (!backend.is_wayland) {
        rects = backend.x11.ok();
    } else if (auto state = portal::existing_portal_state()) {
        // Under Wayland a frame without an X11 window gets its input facts
        // from its portal stream; without one everything stays off.
        portal::SessionGuard data = portal::lock_portal_state(*state);
        if (auto stream = portal::find_assigned_stream(*data, frame_key(target.frame))) {
            keyboard = stream->keyboard;
            pointer = stream->pointer;
        }
    }
    WalkFlags f = 0;
    if (params.include_value) f |= kWalkIncludeValue;
    if (params.include_state) f |= kWalkIncludeState;
    if (foreground && keyboard) f |= kWalkForeground;
    if (foreground && pointer && rects) f |= kWalkPointer;
    if (foreground && window) f |= kWalkWindow;
    if (rects) f |= kWalkRects;
    return f;
}

bool window_covered(LinuxBackend& backend, uint32_t window) {
    if (!backend.x11) return false;
    const x11::X11State* x = &*backend.x11;
    auto windows = x11::list_client_windows(*x);
    if (!windows) return false;
    auto it = std::find_if(windows->begin(), windows->end(),
                           [&](const x11::WindowRecord& r) { return r.window == window; });
    if (it == windows->end()) return false;
    if (it->minimized) return true;
    auto rect_of = [](const x11::WindowRecord& r) -> std::optional<wire::ScreenRect> {
        if (r.frame) return r.frame->rect;
        return r.client;
    };
    std::optional<wire::ScreenRect> own = rect_of(*it);
    if (!own) return true;
    std::optional<wire::ScreenRect> visible = backend::intersect_rect(*own, x->screen_rect);
    if (!visible) return true;
    std::vector<wire::ScreenRect> above;
    for (auto a = it + 1; a != windows->end(); ++a) {
        if (a->minimized) continue;
        if (auto r = rect_of(*a)) above.push_back(*r);
    }
    if (above.empty()) return false;
    return backend::rect_fully_covered(*visible, above);
}

}  // namespace linux_backend
