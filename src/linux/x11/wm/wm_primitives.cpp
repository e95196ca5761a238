// Window-manager primitives.
#include "linux/x11/wm/wm_primitives.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "linux/backend_texts.h"
#include "linux/x11/popup_windows.h"
#include "linux/x11/window_props.h"
#include "linux/x11/window_records.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kSubstructureMasks = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
constexpr uint32_t kPingMasks = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
constexpr milliseconds kPingWait{1000};
constexpr milliseconds kNoPingPause{60};
constexpr milliseconds kActivationWait{400};

xcb_client_message_event_t client_message(xcb_window_t window, xcb_atom_t type, const std::array<uint32_t, 5>& data) {
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = type;
    for (size_t i = 0; i < data.size(); ++i) e.data.data32[i] = data[i];
    return e;
}

// Sends the event and waits for the server's verdict on it.
Refusal send_checked(xcb_connection_t* c, xcb_window_t destination, uint32_t mask,
                     const xcb_client_message_event_t& e) {
    xcb_void_cookie_t cookie =
        xcb_send_event_checked(c, 0, destination, mask, reinterpret_cast<const char*>(&e));
    XcbError error(xcb_request_check(c, cookie));
    if (error) return texts::x11_failed(x_error_text(error.get()));
    if (xcb_connection_has_error(c) != 0) return std::string(texts::kX11Disconnected);
    return std::nullopt;
}

bool focused_and_active(const X11State& x, xcb_window_t window) {
    return active_window(x) == window && !check_input_focus(x, window);
}

}  // namespace

xcb_window_t active_window(const X11State& x) {
    auto value = get_property(x.connection.get(), x.root, x.atoms[AtomName::NetActiveWindow], XCB_ATOM_WINDOW);
    if (!value || value->size() < 4) return 0;
    return card32_values(*value).front();
}

Refusal require_foreground(const X11State& x, xcb_window_t window) {
    const xcb_window_t active = active_window(x);
    if (active == window) return std::nullopt;
    return texts::not_foreground(active);
}

Refusal check_input_focus(const X11State& x, xcb_window_t window) {
    xcb_connection_t* c = x.connection.get();
    xcb_generic_error_t* raw = nullptr;
    XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &raw));
    XcbError error(raw);
    if (!focus) return std::string(texts::kReadFocusFailed) + x_error_text(error.get());
    xcb_window_t w = focus->focus;
    xcb_window_t top = XCB_NONE;  // the focus's ancestor that is a child of the root
    for (int i = 0; i < 16; ++i) {
        if (w == window) return std::nullopt;
        if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == x.root) break;
        auto tree = take_reply(c, xcb_query_tree(c, w), xcb_query_tree_reply);
        if (!tree) break;
        if (tree->parent == x.root) top = w;
        w = tree->parent;
    }
    // The window's own popup (a menu that took the focus) is still the window;
    // a managed window transient for it (a dialog) is not.
    if (top != XCB_NONE && is_override_redirect(x, top) && is_transient_for(x, top, window)) return std::nullopt;
    return texts::focus_elsewhere(focus->focus);
}

Refusal keys_reach_window(const X11State& x, xcb_window_t window) {
    if (auto r = require_foreground(x, window)) return r;
    if (auto r = check_input_focus(x, window)) return r;
    for (const OpenMenu& menu : list_open_menus(x)) {
        if (std::find(menu.chain.begin(), menu.chain.end(), window) != menu.chain.end()) continue;
        return texts::menu_holds_keys(menu.chain.empty() ? menu.window : menu.chain.back());
    }
    return std::nullopt;
}

Refusal send_wm_message(const X11State& x, xcb_window_t window, xcb_atom_t type,
                        const std::array<uint32_t, 5>& data) {
    return send_checked(x.connection.get(), x.root, kSubstructureMasks, client_message(window, type, data));
}

Refusal set_root_event_mask(const X11State& x, uint32_t mask) {
    xcb_connection_t* c = x.connection.get();
    xcb_change_window_attributes(c, x.root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_connection_has_error(c) != 0) return std::string(texts::kX11Disconnected);
    return std::nullopt;
}

bool window_gone(const X11State& x, xcb_window_t window) {
    xcb_connection_t* c = x.connection.get();
    if (!take_reply(c, xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply)) {
        return xcb_connection_has_error(c) == 0;
    }
    return !is_client_listed(x, window).value_or(true);
}

Refusal await_wm_ping(X11State& x, xcb_window_t window) {
    xcb_connection_t* c = x.connection.get();
    const xcb_atom_t protocols = x.atoms[AtomName::WmProtocols];
    const xcb_atom_t ping = x.atoms[AtomName::NetWmPing];
    if (!lists_atom(get_property(c, window, protocols, XCB_ATOM_ATOM), ping)) {
        std::this_thread::sleep_for(kNoPingPause);
        return std::nullopt;
    }
    const uint32_t serial = x.ping_serial;
    x.ping_serial = serial + 1 == 0 ? 1 : serial + 1;

    // The answer goes to the root window: select it only for the round trip.
    // A window that is destroyed meanwhile never answers: its own
    // DestroyNotify ends the wait at once.
    Refusal failure = set_root_event_mask(x, kPingMasks);
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &structure);
    bool answered = false;
    bool destroyed = false;
    if (!failure) {
        xcb_flush(c);
        failure = send_checked(c, window, 0, client_message(window, protocols, {ping, serial, window, 0, 0}));
    }
    if (!failure) {
        const Clock::time_point deadline = Clock::now() + kPingWait;
        while (!answered && !destroyed && xcb_connection_has_error(c) == 0) {
            XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
            if (!event) {
                if (Clock::now() >= deadline) break;
                // Typing pings twice per chunk: waiting on the connection
                // takes the answer when it comes, not up to 4 ms later.
                pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
                ::poll(&fd, 1, 4);
                continue;
            }
            const uint8_t type = event->response_type & 0x7F;
            if (type == XCB_DESTROY_NOTIFY) {
                destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == window;
                continue;
            }
            if (type != XCB_CLIENT_MESSAGE) continue;
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            answered = m->type == protocols && m->data.data32[0] == ping && m->data.data32[1] == serial &&
                       m->data.data32[2] == window;
        }
    }
    set_root_event_mask(x, 0);
    if (!destroyed) {
        const uint32_t none = 0;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
    }
    xcb_flush(c);
    if (answered) return std::nullopt;
    // A window that closed cannot answer: that is what the caller must hear.
    if (destroyed || window_gone(x, window)) return std::string(texts::kWindowGone);
    if (failure) return failure;
    return texts::not_responding(kPingWait.count());
}

std::optional<uint16_t> pointer_buttons(const X11State& x) {
    xcb_connection_t* c = x.connection.get();
    auto pointer = take_reply(c, xcb_query_pointer(c, x.root), xcb_query_pointer_reply);
    if (!pointer) return std::nullopt;
    return pointer->mask;
}

bool await_buttons_up(const X11State& x, uint16_t mask, milliseconds limit) {
    if (mask == 0) return true;
    const Clock::time_point deadline = Clock::now() + limit;
    while (true) {
        const std::optional<uint16_t> buttons = pointer_buttons(x);
        if (!buttons || (*buttons & mask) == 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(4));
    }
}

bool activate_window(const X11State& x, xcb_window_t window) {
    if (focused_and_active(x, window)) return false;
    if (send_wm_message(x, window, x.atoms[AtomName::NetActiveWindow], {2, 0, 0, 0, 0})) return false;
    // Activated either way: the action goes on, and its own checks decide.
    poll_until(kActivationWait, [&] { return focused_and_active(x, window); });
    return true;
}

}  // namespace linux_backend::x11
