// Reading window properties: one at a time, or sent together and taken later.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/x11/connection.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// A GetProperty on its way: send it, then take its value once everything of
// the batch has been sent.
struct PropertyRequest {
    xcb_get_property_cookie_t cookie;
    xcb_atom_t type;
};

PropertyRequest send_get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type);

// The value bytes, only when the reply's type is the requested one and the
// value is not empty; a failed request, another type or an empty value give
// nothing. The format is not checked.
std::optional<std::string> take_property(xcb_connection_t* c, const PropertyRequest& request);

std::optional<std::string> get_property(xcb_connection_t* c, xcb_window_t window,
                                        xcb_atom_t property, xcb_atom_t type);

// Like get_property, but a property that exists with an empty value gives
// the empty text (a window manager's client list after its last window went).
std::optional<std::string> get_property_or_empty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                                 xcb_atom_t type);

// The whole 32-bit values of a property value in host byte order; a trailing
// partial value is ignored.
std::vector<uint32_t> card32_values(std::string_view bytes);

// Whether an ATOM list value holds `atom`.
bool lists_atom(const std::optional<std::string>& value, xcb_atom_t atom);

// Whether _NET_WM_STATE of the window lists `state`; false when it is missing.
bool has_wm_state(const X11State& x, xcb_window_t window, xcb_atom_t state);

// The area of a GetGeometry reply with twice the border added to each size.
inline wire::ScreenRect outer_rect(const xcb_get_geometry_reply_t& g) {
    int32_t border2 = 2 * static_cast<int32_t>(g.border_width);
    return {g.x, g.y, static_cast<int32_t>(g.width) + border2, static_cast<int32_t>(g.height) + border2};
}

}  // namespace linux_backend::x11
