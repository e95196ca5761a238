// Window-manager primitives that the pointer, keyboard and window actions
// share: the active window, the keyboard focus, EWMH client messages and the
// _NET_WM_PING round trip.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdint>
#include <optional>
#include <string>

#include "linux/x11/connection.h"

namespace linux_backend::x11 {

// Checks the condition, stops once the time limit has passed, else sleeps
// 20 ms and checks again; whether the condition was met.
template <class Condition>
bool poll_until(std::chrono::milliseconds limit, Condition&& met) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (met()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Failure texts; nothing means success.
using Refusal = std::optional<std::string>;

// _NET_ACTIVE_WINDOW of the root, or 0 when it cannot be read.
xcb_window_t active_window(const X11State& x);

// "not_foreground: {}" unless `window` is the active window.
Refusal require_foreground(const X11State& x, xcb_window_t window);

// Whether the keyboard focus is the window, inside it, or in one of its own
// override-redirect popups.
Refusal check_input_focus(const X11State& x, xcb_window_t window);

// Whether keys sent now go to the window: it is the active window, it holds
// the focus, and no menu of another window is open (an open menu takes the
// keys, wherever the focus is). Meant to run under a server grab together
// with the keys it clears, so that nothing can move the focus in between.
Refusal keys_reach_window(const X11State& x, xcb_window_t window);

// An EWMH client message about `window`, sent to the root window.
Refusal send_wm_message(const X11State& x, xcb_window_t window, xcb_atom_t type,
                        const std::array<uint32_t, 5>& data);

Refusal set_root_event_mask(const X11State& x, uint32_t mask);

// Whether the window no longer exists or has left the client list (false
// when that cannot be told).
bool window_gone(const X11State& x, xcb_window_t window);

// Whether the window's client has processed the input so far (answered a
// _NET_WM_PING within 1 s); a client without the protocol gets 60 ms. A
// window that closes meanwhile gives "target_lost: 窗口已不存在".
Refusal await_wm_ping(X11State& x, xcb_window_t window);

// The pointer's button state (the core mask: button 1 is 0x100 … button 5
// is 0x1000), or nothing when it cannot be read.
std::optional<uint16_t> pointer_buttons(const X11State& x);

// Polls the button state every 4 ms until none of `mask` is down; false when
// they are still down after `limit`. A state that cannot be read ends the
// wait as if they were up: nothing more can be learnt from this connection.
bool await_buttons_up(const X11State& x, uint16_t mask, std::chrono::milliseconds limit);

// Activates the window through the window manager unless it is already
// active with the focus; true when a message was sent.
bool activate_window(const X11State& x, xcb_window_t window);

}  // namespace linux_backend::x11
