// Transient chains and the override-redirect popup windows (menus, drop-down
// lists) that a window owns.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <span>
#include <vector>

#include "linux/x11/connection.h"

namespace linux_backend::x11 {

// At most this many WM_TRANSIENT_FOR links are followed.
inline constexpr int kMaxTransientLinks = 8;

// The windows reached by following WM_TRANSIENT_FOR from `window`, nearest
// first, at most 8 links; the walk stops at a missing, empty or 0 value and at
// a window that names itself. A cycle repeats its windows up to the limit.
std::vector<xcb_window_t> transient_chain(const X11State& x, xcb_window_t window);

// The chains of several windows, read with their requests sent together.
std::vector<std::vector<xcb_window_t>> transient_chains(const X11State& x,
                                                        std::span<const xcb_window_t> windows);

// The end of the window's transient chain (the window itself without one).
xcb_window_t transient_owner(const X11State& x, xcb_window_t window);

// Whether `owner` appears in the transient chain of `window`.
bool is_transient_for(const X11State& x, xcb_window_t window, xcb_window_t owner);

struct PopupWindow {
    xcb_window_t window = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;   // borders included
    int32_t height = 0;  // borders included
    bool operator==(const PopupWindow&) const = default;
};

// The viewable override-redirect children of the root whose transient chain
// holds `window`, in stacking order (bottom-most first); empty on any failure.
// A popup of a dialog belongs to the dialog and to every window the dialog is
// transient for.
std::vector<PopupWindow> list_popup_windows(const X11State& x, xcb_window_t window);

// The viewable override-redirect children of the root that name the same
// WM_CLIENT_LEADER as `window` (the surfaces GTK 4 shows popovers in, which
// name no transient owner), in stacking order; empty when the window names
// no leader, and on any failure.
std::vector<PopupWindow> list_leader_popups(const X11State& x, xcb_window_t window);

// An open menu: a viewable override-redirect child of the root whose window
// type is a popup menu, a drop-down menu or a combo list. A toolkit's open
// menu holds the keyboard, whichever window has the focus.
struct OpenMenu {
    xcb_window_t window = 0;
    std::vector<xcb_window_t> chain;  // its transient chain, nearest first
};

// The open menus of the whole screen; empty on any failure.
std::vector<OpenMenu> list_open_menus(const X11State& x);

// Whether the window is override-redirect (a popup, not a managed window).
bool is_override_redirect(const X11State& x, xcb_window_t window);

// Whether both windows name the same, non-zero WM_CLIENT_LEADER.
bool shares_client_leader(const X11State& x, xcb_window_t a, xcb_window_t b);

}  // namespace linux_backend::x11
