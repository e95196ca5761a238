// Carrying out the foreground kinds of "act" on an X11 window: the keyboard
// mapping, activation, the landing check, the input through XTEST, drags with
// cancellation, keyboard focus, and the window actions.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>

#include "backend/act_outcome.h"
#include "linux/atspi/atspi_types.h"
#include "linux/dbus/bus_connection.h"
#include "linux/x11/wm/landing_point.h"
#include "linux/x11/wm/window_actions.h"
#include "linux/x11/wm/wm_primitives.h"
#include "wire/request.h"

namespace linux_backend::x11 {

using backend::ActOutcome;
using backend::NotDispatched;

// The control whose keyboard focus "type_text" and "press_key" check.
struct FocusNode {
    BusConnection::Ptr conn;
    ObjectRef object;
};

// `release_limit`: how long a pointer action waits for the buttons it pressed
// to come up.
ActOutcome run_x11_action(X11State& x, xcb_window_t window, const std::optional<FocusNode>& focus,
                          const wire::ActionSpec& action, const LandingPlan& plan,
                          const std::function<bool()>& cancelled, std::chrono::milliseconds release_limit);

// The window is active, holds the keyboard focus and, with a focus node,
// that control has the focus (waited for up to 400 ms after an activation).
Refusal require_keyboard_focus(const X11State& x, xcb_window_t window, const std::optional<FocusNode>& focus,
                               bool activated);

// "close_window": ask the window manager, then watch whether the window goes
// or its process opens a new top-level window (listed as blocking).
ActOutcome close_window_action(const X11State& x, xcb_window_t window);

}  // namespace linux_backend::x11
