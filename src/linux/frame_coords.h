// Frames whose extents are relative to their window (GTK 4 on X11): their
// nodes' extents moved to the screen, where the window and the surfaces its
// popovers show in really are. Also panes that count their extents from
// their window's corner instead of from the container that holds them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux/atspi/refs.h"
#include "linux/backend.h"
#include "linux/target_resolution.h"
#include "wire/reply.h"
#include "wire/screen_rect.h"

namespace linux_backend {

// A surface of the window's own client that shows part of its tree at its
// own 0,0 (a popover): the X11 window and its screen rectangle.
struct ClientSurface {
    uint32_t window = 0;
    wire::ScreenRect rect;
    bool operator==(const ClientSurface&) const = default;
};

// How the extents a node reports move to the screen, and the surface it lies
// in (none: the target window itself): screen = shift + scale × reported.
struct NodeOrigin {
    wire::ScreenPoint shift;
    std::optional<uint32_t> surface;
    int32_t scale = 1;
    bool operator==(const NodeOrigin&) const = default;
};

// `rect` moved by `by`, held at the 32-bit edges.
wire::ScreenRect moved_rect(const wire::ScreenRect& rect, wire::ScreenPoint by);

// A reported rect on the screen, held at the 32-bit edges.
wire::ScreenRect placed_rect(const wire::ScreenRect& rect, const NodeOrigin& origin);

// The surface a node may stand for, from the extents it and its parent
// report: a popover is a node (not the frame itself) with the size of one of
// `surfaces` (at `scale` screen pixels per reported one) that sits at 0,0 or
// where its parent does (it is not placed inside its parent, its surface is).
// Its toolkit must still confirm that the node is a popup.
const ClientSurface* popover_surface(const std::optional<wire::ScreenRect>& reported,
                                     const std::optional<wire::ScreenRect>& parent_reported, bool is_frame,
                                     std::span<const ClientSurface> surfaces, int32_t scale = 1);

// The shift of a popover node that lies in `surface`, and of everything below it.
NodeOrigin surface_origin(const wire::ScreenRect& reported, const ClientSurface& surface, int32_t scale = 1);

// Whether the node a ref names says it is a popup (Component layer).
using PopupCheck = std::function<bool(const std::string& ref)>;

// The client corner of a frame's window on the screen, read from the X
// server only once a node is first found in the shape that needs it.
class WindowCorner {
public:
    explicit WindowCorner(std::function<std::optional<wire::ScreenPoint>()> read) : read_(std::move(read)) {}
    explicit WindowCorner(wire::ScreenPoint known) : value_(known), read_done_(true) {}
    const std::optional<wire::ScreenPoint>& get() {
        if (!read_done_) {
            value_ = read_();
            read_done_ = true;
        }
        return value_;
    }

private:
    std::function<std::optional<wire::ScreenPoint>()> read_;
    std::optional<wire::ScreenPoint> value_;
    bool read_done_ = false;
};
using CornerSource = std::shared_ptr<WindowCorner>;

// What holds at one node: how it moves to the screen, and the extents it
// reports (which its children's places are compared with).
struct Placement {
    NodeOrigin origin;
    std::optional<wire::ScreenRect> reported;
    // The window's corner in a frame of screen coordinates, while no pane
    // above has been found displaced to it.
    CornerSource corner;
};

// The shift of a pane that reports exactly its parent's size but at the
// window's corner while its parent sits lower or further right inside the
// window: its toolkit counts it, and everything below it, from the window
// rather than from its container (LibreOffice below its menu bar reports its
// document that much too high). Nothing for any other shape.
std::optional<wire::ScreenPoint> displaced_pane_shift(const std::optional<wire::ScreenRect>& reported,
                                                      const std::optional<wire::ScreenRect>& parent_reported,
                                                      const std::optional<wire::ScreenPoint>& corner);

// The placement above the root of a frame in screen coordinates whose
// window's client area starts at `corner`.
Placement screen_placement(CornerSource corner);
Placement screen_placement(wire::ScreenPoint corner);

// The client corner of the target's window, for a target in screen
// coordinates with an X11 window; none otherwise.
CornerSource window_corner(LinuxBackend& backend, const ResolvedTarget& target);

// The placement above a frame's root: its window's origin and scale.
Placement frame_placement(wire::ScreenPoint origin, int32_t scale = 1);

// Moves every rect of a tree read from a window-relative frame (entries come
// parents first); `above` holds at the parent of the tree's first entry.
void tree_to_screen(wire::TreeObservation& tree, const Placement& above, std::span<const ClientSurface> surfaces,
                    const PopupCheck& is_popup);

// The PopupCheck of nodes on `conn`: their Component layer (a failed read
// is no popup).
PopupCheck popup_layer_check(const BusConnection::Ptr& conn);

// The surfaces of the target window's client that may show its popovers;
// none for a target that reports screen coordinates.
std::vector<ClientSurface> client_surfaces(LinuxBackend& backend, const ResolvedTarget& target);

// The placement at the parent of the node that `path` names, found by
// reading the extents of its ancestors when the window shows surfaces of its
// own or a displaced pane may lie above (`corner`, see `window_corner`); the
// frame's placement otherwise.
ProviderResult<Placement> parent_placement(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                           const std::vector<uint64_t>& path, std::span<const ClientSurface> surfaces,
                                           CornerSource corner = nullptr);

// How a resolved node's extents move to the screen.
ProviderResult<NodeOrigin> node_origin(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                       const ResolvedNode& node, std::span<const ClientSurface> surfaces,
                                       CornerSource corner = nullptr);

}  // namespace linux_backend
