// Window actions through the window manager: ask whether it allows them,
// send the EWMH or ICCCM request, then watch whether the window changed.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "backend/input_outcome.h"
#include "linux/x11/connection.h"
#include "wire/request.h"

namespace linux_backend::x11 {

inline constexpr uint8_t kStateNormal = 0;
inline constexpr uint8_t kStateMinimized = 1;
inline constexpr uint8_t kStateMaximized = 2;
inline constexpr uint8_t kStateUnreadable = 255;

// 0 normal, 1 minimized, 2 maximized, 255 unreadable.
uint8_t window_state(const X11State& x, xcb_window_t window);

bool is_maximized(const X11State& x, xcb_window_t window);

enum class WmAction : uint8_t { Minimize, Maximize, Move, Resize, Close };

// Every kind is allowed when the window has no readable, non-empty list.
bool action_allowed(const X11State& x, xcb_window_t window, WmAction kind);

// Before input reaches a window the user does not see: a minimized window is
// restored and waited for until it is viewable and its place has settled
// (input planned earlier would aim where it is not yet); a window on another
// desktop is refused, as is one that does not come back within `limit`.
// Nothing for a window that is shown, or that is gone (later checks say so).
std::optional<std::string> restore_for_input(const X11State& x, xcb_window_t window, std::chrono::milliseconds limit);

backend::ExecResult activate_action(const X11State& x, xcb_window_t window);
backend::ExecResult set_window_state_action(const X11State& x, xcb_window_t window, wire::WindowState state);
backend::ExecResult move_window_action(const X11State& x, xcb_window_t window, int32_t px, int32_t py);
backend::ExecResult resize_window_action(const X11State& x, xcb_window_t window, int32_t width, int32_t height);

}  // namespace linux_backend::x11
