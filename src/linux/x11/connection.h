// The X11 connection of one backend: connect (with the abstract-socket
// fallback), the screen and the interned atoms.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "linux/x11/atoms.h"
#include "wire/result.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct X11State {
    ConnectionPtr connection;
    int screen_number = 0;
    wire::ScreenRect screen_rect;
    xcb_window_t root = 0;
    X11Atoms atoms;
    uint32_t ping_serial = 1;
    // Result of the Composite and DAMAGE check: unknown, ok (empty) or an error text.
    std::optional<std::string> capture_support_error;
    bool capture_support_known = false;
    // Whether XKB may be used on this connection; unknown until first asked.
    mutable std::optional<bool> xkb_usable;
    // The window the last click went to and when its buttons were up again:
    // the control clicked may take its keyboard focus a little later.
    xcb_window_t last_click_window = 0;
    std::chrono::steady_clock::time_point last_click_at{};
};

// The connection, or the reason it could not be made.
wire::Result<X11State> open_x11();

// Why a connection that was made no longer works, or nothing while it does.
// A server that has gone away is noticed at once: its socket reads as ended.
std::optional<std::string> connection_failure(const X11State& state);

// Whether the server has the extension `name` (a failed query counts as absent).
bool has_extension(xcb_connection_t* c, std::string_view name);

// A short text for an X protocol error.
std::string x_error_text(const xcb_generic_error_t* e);

}  // namespace linux_backend::x11
