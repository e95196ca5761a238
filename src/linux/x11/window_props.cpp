// Reading window properties.
#include "linux/x11/window_props.h"

#include <cstring>

#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {

// Whole property values, in 32-bit units.
static constexpr uint32_t kWholeValue = 0x3FFFFFFF;

PropertyRequest send_get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type) {
    return {xcb_get_property(c, 0, window, property, type, 0, kWholeValue), type};
}

namespace {

std::optional<std::string> take_value(xcb_connection_t* c, const PropertyRequest& request, bool empty_ok) {
    auto reply = take_reply(c, request.cookie, &xcb_get_property_reply);
    if (!reply || reply->type != request.type) return std::nullopt;
    int length = xcb_get_property_value_length(reply.get());
    if (length < 0 || (length == 0 && !empty_ok)) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(length));
}

}  // namespace

std::optional<std::string> take_property(xcb_connection_t* c, const PropertyRequest& request) {
    return take_value(c, request, false);
}

std::optional<std::string> get_property_or_empty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                                 xcb_atom_t type) {
    return take_value(c, send_get_property(c, window, property, type), true);
}

std::optional<std::string> get_property(xcb_connection_t* c, xcb_window_t window,
                                        xcb_atom_t property, xcb_atom_t type) {
    return take_property(c, send_get_property(c, window, property, type));
}

std::vector<uint32_t> card32_values(std::string_view bytes) {
    std::vector<uint32_t> values(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

bool lists_atom(const std::optional<std::string>& value, xcb_atom_t atom) {
    if (!value) return false;
    for (uint32_t a : card32_values(*value)) {
        if (a == atom) return true;
    }
    return false;
}

bool has_wm_state(const X11State& x, xcb_window_t window, xcb_atom_t state) {
    return lists_atom(get_property(x.connection.get(), window, x.atoms[AtomName::NetWmState],
                                   XCB_ATOM_ATOM),
                      state);
}

}  // namespace linux_backend::x11
