// Whether a window has been destroyed since a watch on it began. X11 hands a
// departed client's window id to the next client's window, so a window that
// is listed under the id now need not be the one that was watched; the
// DestroyNotify that the server sends before the id can come back tells them
// apart.
#pragma once

#include <xcb/xcb.h>

#include <chrono>

#include "linux/x11/connection.h"

namespace linux_backend::x11 {

class DestroyWatch {
public:
    // Selects the window's structure events on this connection (one round
    // trip); a window that does not exist counts as destroyed. Nothing else
    // may read events from the connection while the watch is kept.
    DestroyWatch(const X11State& x, xcb_window_t window);

    // Takes in the events that have come, without waiting; whether the window
    // was destroyed. Once destroyed, always destroyed.
    bool destroyed(const X11State& x);

    // Waits until `until`, or less when the window is destroyed meanwhile;
    // whether that ended the wait. A window destroyed before does not
    // shorten it: a wait that goes on without its window must not spin.
    bool await(const X11State& x, std::chrono::steady_clock::time_point until);

    xcb_window_t window() const { return window_; }

private:
    xcb_window_t window_;
    bool destroyed_ = false;
};

}  // namespace linux_backend::x11
