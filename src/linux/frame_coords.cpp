// Window-relative frames moved to the screen.
#include "linux/frame_coords.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/registry.h"
#include "linux/x11/popup_windows.h"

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

const ClientSurface* popover_surface(const std::optional<wire::ScreenRect>& reported,
                                     const std::optional<wire::ScreenRect>& parent_reported, bool is_frame,
                                     std::span<const ClientSurface> surfaces) {
    if (is_frame || !reported) return nullptr;
    const bool at_corner = reported->x == 0 && reported->y == 0;
    const bool at_parent = parent_reported && parent_reported->x == reported->x && parent_reported->y == reported->y;
    if (!at_corner && !at_parent) return nullptr;
    for (const ClientSurface& s : surfaces) {
        if (s.rect.width == reported->width && s.rect.height == reported->height) return &s;
    }
    return nullptr;
}

NodeOrigin surface_origin(const wire::ScreenRect& reported, const ClientSurface& surface) {
    return {{clamped(int64_t{surface.rect.x} - reported.x), clamped(int64_t{surface.rect.y} - reported.y)},
            surface.window};
}

void tree_to_screen(wire::TreeObservation& tree, wire::ScreenPoint origin, std::span<const ClientSurface> surfaces,
                    const PopupCheck& is_popup) {
    struct Seen {
        NodeOrigin origin;
        std::optional<wire::ScreenRect> reported;
    };
    std::unordered_map<std::string, Seen> seen;
    const Seen frame{{origin, std::nullopt}, std::nullopt};
    for (wire::NodeEntry& e : tree.nodes) {
        const Seen* parent = &frame;
        if (e.parent_ref) {
            if (auto it = seen.find(*e.parent_ref); it != seen.end()) parent = &it->second;
        }
        // The first entry of a whole-tree read is the frame itself.
        const bool is_frame = !e.parent_ref && !tree.scope;
        NodeOrigin own = parent->origin;
        const ClientSurface* surface = popover_surface(e.rect, parent->reported, is_frame, surfaces);
        if (surface && is_popup(e.ref)) own = surface_origin(*e.rect, *surface);
        Seen mine{own, e.rect};
        if (e.rect) e.rect = moved_rect(*e.rect, own.shift);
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

std::vector<ClientSurface> client_surfaces(LinuxBackend& backend, const ResolvedTarget& target) {
    if (!target.relative_origin || !target.window || !backend.x11) return {};
    std::vector<ClientSurface> out;
    for (const x11::PopupWindow& p : x11::list_leader_popups(*backend.x11, *target.window)) {
        out.push_back({p.window, {p.x, p.y, p.width, p.height}});
    }
    return out;
}

ProviderResult<NodeOrigin> node_origin(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                       const ResolvedNode& node, std::span<const ClientSurface> surfaces) {
    NodeOrigin o{target.relative_origin.value_or(wire::ScreenPoint{}), std::nullopt};
    if (!target.relative_origin || surfaces.empty() || node.path.empty()) return o;
    // The frame's own extents are its window's: no popover starts there.
    ObjectRef at = target.frame;
    std::optional<wire::ScreenRect> above;
    for (size_t level = 0; level + 1 < node.path.size(); ++level) {
        auto children = get_children(conn, at);
        if (!children) return wire::err(std::move(children).error());
        const uint64_t index = node.path[level];
        if (index >= children->size()) return o;
        ChildItem& item = (*children)[index];
        if (!item) return wire::err(std::move(item).error());
        at = std::move(item).value();
        auto rect = read_extents(conn, at);
        if (!rect) return wire::err(std::move(rect).error());
        if (const ClientSurface* s = popover_surface(*rect, above, false, surfaces);
            s && reports_popup_layer(conn, at)) {
            o = surface_origin(**rect, *s);
        }
        above = *rect;
    }
    if (const ClientSurface* s = popover_surface(node.props.rect, above, false, surfaces);
        s && reports_popup_layer(conn, node.object)) {
        o = surface_origin(*node.props.rect, *s);
    }
    return o;
}

}  // namespace linux_backend
