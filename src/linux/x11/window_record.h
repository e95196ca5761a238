// What the backend knows about one X11 client window, and a target window's
// geometry with its token (plain records; no X connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/result.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// The top-level ancestor of a client window: the window manager's frame, or
// the window itself when it is not reparented.
struct WindowFrame {
    wire::ScreenRect rect;  // borders included
    uint32_t window = 0;
    uint32_t border = 0;
    bool operator==(const WindowFrame&) const = default;
};

// The margins a client-side decorated window draws around what it shows as
// the window (shadows, resize borders), as it declares them in
// _GTK_FRAME_EXTENTS.
struct DrawnMargins {
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    bool operator==(const DrawnMargins&) const = default;
};

struct WindowRecord {
    std::string title;       // may be empty
    std::string class_name;  // may be empty
    std::optional<wire::ScreenRect> client;  // in root coordinates
    std::optional<WindowFrame> frame;
    // The client rect grown by the decorations the window manager declares
    // in _NET_FRAME_EXTENTS: what the user sees as the window when the
    // manager's frame window is larger (mutter's invisible resize borders).
    std::optional<wire::ScreenRect> decorated;
    std::optional<DrawnMargins> margins;
    uint32_t window = 0;
    uint32_t pid = 0;  // 0 when unknown
    bool minimized = false;
    // Not shown because it lies on a desktop other than the current one
    // (not minimized, though the window manager unmaps it alike).
    bool other_desktop = false;
};

struct WindowGeometry {
    wire::ScreenRect frame;
    wire::ScreenRect client;
    uint64_t generation = 0;  // the screen number on X11
    uint32_t dpi = 96;
    bool operator==(const WindowGeometry&) const = default;
};

// What the user sees of the window: its client rect less the invisible
// margins it declares (shadows a compositor draws translucent), else `frame`.
wire::ScreenRect visible_rect(const WindowRecord& record, const wire::ScreenRect& frame);

// The geometry of a record (its frame the visible rect), or "target_lost: 无法读取窗口几何" when it lacks its
// client rect or its frame.
wire::Result<WindowGeometry> window_geometry(const WindowRecord& record, uint64_t generation);

// "x,y,width,height@dpi#generation" of the frame.
std::string format_geometry_token(const WindowGeometry& geometry);

// The frame, or "target_lost: 无法读取窗口几何" when it is absent.
wire::Result<WindowFrame> require_geometry(const std::optional<WindowFrame>& frame);

}  // namespace linux_backend::x11
