// Window-relative frames moved to the screen.
#include "linux/frame_coords.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/registry.h"
#include "linux/x11/popup_windows.h"
#include "linux/x11/window_records.h"

namespace linux_backend {
namespace {

int32_t clamped(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

wire::ScreenRect moved_rect(const wire::ScreenRect& rect, wire::ScreenPoint by) {
    return {clamped(int64_t{rect.x} + by.x), clamped(int64_t{rect.y} + by.y), rect.width, rect.height};
}

wire::ScreenRect placed_rect(const wire::ScreenRect& rect, const NodeOrigin& origin) {
    const int64_t s = origin.scale;
    return {clamped(origin.shift.x + s * rect.x), clamped(origin.shift.y + s * rect.y), clamped(s * rect.width),
            clamped(s * rect.height)};
}

const ClientSurface* popover_surface(const std::optional<wire::ScreenRect>& reported,
                                     const std::optional<wire::ScreenRect>& parent_reported, bool is_frame,
                                     std::span<const ClientSurface> surfaces, int32_t scale) {
    if (is_frame || !reported) return nullptr;
    const bool at_corner = reported->x == 0 && reported->y == 0;
    const bool at_parent = parent_reported && parent_reported->x == reported->x && parent_reported->y == reported->y;
    if (!at_corner && !at_parent) return nullptr;
    for (const ClientSurface& s : surfaces) {
        if (s.rect.width == int64_t{scale} * reported->width && s.rect.height == int64_t{scale} * reported->height) {
            return &s;
        }
    }
    return nullptr;
}

NodeOrigin surface_origin(const wire::ScreenRect& reported, const ClientSurface& surface, int32_t scale) {
    const int64_t s = scale;
    return {{clamped(surface.rect.x - s * reported.x), clamped(surface.rect.y - s * reported.y)}, surface.window, scale};
}

Placement frame_placement(wire::ScreenPoint origin, int32_t scale) {
    return {{origin, std::nullopt, scale}, std::nullopt, nullptr};
}

Placement screen_placement(CornerSource corner) {
    return {{{0, 0}, std::nullopt, 1}, std::nullopt, std::move(corner)};
}

Placement screen_placement(wire::ScreenPoint corner) {
    return screen_placement(std::make_shared<WindowCorner>(corner));
}

std::optional<wire::ScreenPoint> displaced_pane_shift(const std::optional<wire::ScreenRect>& reported,
                                                      const std::optional<wire::ScreenRect>& parent_reported,
                                                      const std::optional<wire::ScreenPoint>& corner) {
    if (!reported || !parent_reported || !corner) return std::nullopt;
    const wire::ScreenRect& r = *reported;
    const wire::ScreenRect& p = *parent_reported;
    if (r.width <= 0 || r.height <= 0 || r.width != p.width || r.height != p.height) return std::nullopt;
    if (r.x != corner->x || r.y != corner->y) return std::nullopt;
    if (p.x < r.x || p.y < r.y || (p.x == r.x && p.y == r.y)) return std::nullopt;
    return wire::ScreenPoint{clamped(int64_t{p.x} - r.x), clamped(int64_t{p.y} - r.y)};
}

namespace {

// The placement at a node that reports `rect` below `parent`, after a
// displaced pane there (popovers are placed by the caller).
Placement with_pane(const Placement& parent, const NodeOrigin& own, const std::optional<wire::ScreenRect>& rect) {
    Placement p{own, rect, parent.corner};
    if (!parent.corner || !rect || !parent.reported) return p;
    // The shape alone first: the window's corner is read only for a candidate.
    const wire::ScreenRect& r = *rect;
    const wire::ScreenRect& up = *parent.reported;
    if (r.width != up.width || r.height != up.height || (r.x == up.x && r.y == up.y)) return p;
    if (auto shift = displaced_pane_shift(rect, parent.reported, parent.corner->get())) {
        p.origin.shift = {clamped(int64_t{p.origin.shift.x} + shift->x),
                          clamped(int64_t{p.origin.shift.y} + shift->y)};
        // One pane per path: its children count from it again.
        p.corner.reset();
    }
    return p;
}

}  // namespace

void tree_to_screen(wire::TreeObservation& tree, const Placement& above, std::span<const ClientSurface> surfaces,
                    const PopupCheck& is_popup) {
    std::unordered_map<std::string, Placement> seen;
    for (wire::NodeEntry& e : tree.nodes) {
        const Placement* parent = &above;
        if (e.parent_ref) {
            if (auto it = seen.find(*e.parent_ref); it != seen.end()) parent = &it->second;
        }
        // The first entry of a whole-tree read is the frame itself.
        const bool is_frame = !e.parent_ref && !tree.scope;
        NodeOrigin own = parent->origin;
        const ClientSurface* surface = popover_surface(e.rect, parent->reported, is_frame, surfaces, own.scale);
        if (surface && is_popup(e.ref)) own = surface_origin(*e.rect, *surface, own.scale);
        Placement mine = with_pane(*parent, own, e.rect);
        own = mine.origin;
        if (e.rect) e.rect = placed_rect(*e.rect, own);
        seen.insert_or_assign(e.ref, std::move(mine));
    }
}

namespace {

bool reports_popup_layer(const BusConnection::Ptr& conn, const ObjectRef& object) {
    auto proxy = component_proxy(conn, object);
    if (!proxy) return false;
    auto layer = get_layer(*proxy);
    return layer && *layer == kPopupLayer;
}

}  // namespace

PopupCheck popup_layer_check(const BusConnection::Ptr& conn) {
    return [conn](const std::string& ref) {
        auto parsed = parse_ref(ref);
        if (!parsed || parsed->weak) return false;
        // A key is the bus name followed by the object path, which alone
        // holds a slash.
        const size_t slash = parsed->key.find('/');
        if (slash == std::string::npos) return false;
        return reports_popup_layer(conn, ObjectRef{parsed->key.substr(0, slash), parsed->key.substr(slash)});
    };
}

CornerSource window_corner(LinuxBackend& backend, const ResolvedTarget& target) {
    if (target.relative_origin || !target.window || !backend.x11) return nullptr;
    const x11::X11State* x = &*backend.x11;
    const uint32_t window = *target.window;
    return std::make_shared<WindowCorner>([x, window]() -> std::optional<wire::ScreenPoint> {
        auto record = x11::read_window(*x, window);
        if (!record || !record->client) return std::nullopt;
        return wire::ScreenPoint{record->client->x, record->client->y};
    });
}

std::vector<ClientSurface> client_surfaces(LinuxBackend& backend, const ResolvedTarget& target) {
    if (!target.relative_origin || !target.window || !backend.x11) return {};
    std::vector<ClientSurface> out;
    for (const x11::PopupWindow& p : x11::list_leader_popups(*backend.x11, *target.window)) {
        out.push_back({p.window, {p.x, p.y, p.width, p.height}});
    }
    return out;
}

namespace {

// The placement at a node that reports `rect`, below `parent`.
Placement placed_below(const BusConnection::Ptr& conn, const ObjectRef& object,
                       const std::optional<wire::ScreenRect>& rect, const Placement& parent,
                       std::span<const ClientSurface> surfaces) {
    NodeOrigin own = parent.origin;
    const int32_t scale = parent.origin.scale;
    const ClientSurface* s = popover_surface(rect, parent.reported, false, surfaces, scale);
    if (s && reports_popup_layer(conn, object)) own = surface_origin(*rect, *s, scale);
    return with_pane(parent, own, rect);
}

// The placement at the parent of the node `path` names, from `p` at the
// frame, reading each ancestor's extents. The frame's own extents are its
// window's: no popover or displaced pane starts there.
ProviderResult<Placement> walk_to_parent(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                         const std::vector<uint64_t>& path, std::span<const ClientSurface> surfaces,
                                         Placement p) {
    ObjectRef at = target.frame;
    for (size_t level = 0; level + 1 < path.size(); ++level) {
        // Nothing more can move below: the rest keeps this placement.
        if (surfaces.empty() && !p.corner) return p;
        auto children = get_children(conn, at);
        if (!children) return wire::err(std::move(children).error());
        if (path[level] >= children->size()) return p;
        ChildItem& item = (*children)[path[level]];
        if (!item) return wire::err(std::move(item).error());
        at = std::move(item).value();
        auto rect = read_extents(conn, at);
        if (!rect) return wire::err(std::move(rect).error());
        p = placed_below(conn, at, *rect, p, surfaces);
    }
    return p;
}

}  // namespace

ProviderResult<Placement> parent_placement(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                           const std::vector<uint64_t>& path, std::span<const ClientSurface> surfaces,
                                           CornerSource corner) {
    if (!target.relative_origin) {
        if (!corner || path.empty()) return frame_placement({0, 0});
        return walk_to_parent(conn, target, path, surfaces, screen_placement(std::move(corner)));
    }
    Placement p = frame_placement(*target.relative_origin, target.scale);
    if (surfaces.empty() || path.empty()) return p;
    return walk_to_parent(conn, target, path, surfaces, p);
}

ProviderResult<NodeOrigin> node_origin(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                       const ResolvedNode& node, std::span<const ClientSurface> surfaces,
                                       CornerSource corner) {
    auto above = parent_placement(conn, target, node.path, surfaces, std::move(corner));
    if (!above) return wire::err(std::move(above).error());
    if (node.path.empty()) return above->origin;
    return placed_below(conn, node.object, node.props.rect, *above, surfaces).origin;
}

}  // namespace linux_backend
