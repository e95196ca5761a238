// Window actions.
#include "linux/x11/wm/window_actions.h"

#include <chrono>
#include <limits>

#include "linux/backend_texts.h"
#include "linux/x11/window_props.h"
#include "linux/x11/window_records.h"
#include "linux/x11/wm/wm_primitives.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

constexpr std::chrono::milliseconds kVerifyWait{400};
constexpr uint32_t kIconicState = 3;
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourcePager = 2;
constexpr uint32_t kMoveFlags = 0x2301;    // NorthWest gravity, x and y, source 2
constexpr uint32_t kResizeFlags = 0x2C01;  // NorthWest gravity, width and height, source 2

backend::InputOutcome submitted() { return {wire::Dispatch::Submitted, std::nullopt}; }
backend::InputOutcome unknown(std::string_view reason) { return {wire::Dispatch::Unknown, std::string(reason)}; }

const char* state_name(wire::WindowState s) {
    switch (s) {
        case wire::WindowState::Normal: return "normal";
        case wire::WindowState::Minimized: return "minimized";
        case wire::WindowState::Maximized: return "maximized";
    }
    return "normal";
}

Refusal set_maximized(const X11State& x, xcb_window_t window, uint32_t add_or_remove) {
    return send_wm_message(x, window, x.atoms[AtomName::NetWmState],
                           {add_or_remove, x.atoms[AtomName::NetWmStateMaximizedVert],
                            x.atoms[AtomName::NetWmStateMaximizedHorz], kSourcePager, 0});
}

bool frame_matches(const X11State& x, xcb_window_t window, auto&& check) {
    auto rect = window_frame_rect(x, window);
    return rect && check(*rect);
}

}  // namespace

uint8_t window_state(const X11State& x, xcb_window_t window) {
    xcb_connection_t* c = x.connection.get();
    auto attributes = take_reply(c, xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
    if (!attributes) return kStateUnreadable;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return kStateMinimized;
    if (has_wm_state(x, window, x.atoms[AtomName::NetWmStateHidden])) return kStateMinimized;
    if (is_maximized(x, window)) return kStateMaximized;
    return kStateNormal;
}

bool is_maximized(const X11State& x, xcb_window_t window) {
    return has_wm_state(x, window, x.atoms[AtomName::NetWmStateMaximizedVert]) &&
           has_wm_state(x, window, x.atoms[AtomName::NetWmStateMaximizedHorz]);
}

bool action_allowed(const X11State& x, xcb_window_t window, WmAction kind) {
    auto allowed = get_property(x.connection.get(), window, x.atoms[AtomName::NetWmAllowedActions], XCB_ATOM_ATOM);
    if (!allowed) return true;
    switch (kind) {
        case WmAction::Minimize: return lists_atom(allowed, x.atoms[AtomName::NetWmActionMinimize]);
        case WmAction::Maximize:
            return lists_atom(allowed, x.atoms[AtomName::NetWmActionMaximizeHorz]) &&
                   lists_atom(allowed, x.atoms[AtomName::NetWmActionMaximizeVert]);
        case WmAction::Move: return lists_atom(allowed, x.atoms[AtomName::NetWmActionMove]);
        case WmAction::Resize: return lists_atom(allowed, x.atoms[AtomName::NetWmActionResize]);
        case WmAction::Close: return lists_atom(allowed, x.atoms[AtomName::NetWmActionClose]);
    }
    return true;
}

namespace {

// Polls in a row that must read the same rects before a restored window
// counts as settled (openbox maps it first and places its frame after).
constexpr int kSettledPolls = 4;

struct Placed {
    std::optional<wire::ScreenRect> client;
    std::optional<WindowFrame> frame;
    std::optional<wire::ScreenRect> decorated;
    bool operator==(const Placed&) const = default;
};

}  // namespace

std::optional<std::string> restore_for_input(const X11State& x, xcb_window_t window, std::chrono::milliseconds limit) {
    std::optional<WindowRecord> record = read_window(x, window);
    if (!record || !record->minimized) return std::nullopt;
    if (record->other_desktop) return std::string(texts::kInputOtherDesktop);
    if (auto failure = send_wm_message(x, window, x.atoms[AtomName::NetActiveWindow], {kSourcePager, 0, 0, 0, 0})) {
        return failure;
    }
    // The ICCCM way as well, for a manager that ignores activation of an
    // iconic window.
    xcb_connection_t* c = x.connection.get();
    xcb_map_window(c, window);
    xcb_flush(c);
    Placed last;
    int same = -1;  // no shown place read yet
    const bool settled = poll_until(limit, [&] {
        record = read_window(x, window);
        if (!record) return true;  // gone: the action's own checks report it
        if (record->minimized) {
            same = -1;
            return false;
        }
        Placed now{record->client, record->frame, record->decorated};
        same = same >= 0 && last == now ? same + 1 : 0;
        last = std::move(now);
        return same + 1 >= kSettledPolls;
    });
    if (settled) return std::nullopt;
    return texts::not_restored(static_cast<uint64_t>(limit.count()));
}

backend::ExecResult activate_action(const X11State& x, xcb_window_t window) {
    if (auto e = send_wm_message(x, window, x.atoms[AtomName::NetActiveWindow], {kSourcePager, 0, 0, 0, 0})) {
        return wire::err(*e);
    }
    if (poll_until(kVerifyWait, [&] { return active_window(x) == window; })) return submitted();
    return unknown(texts::kWindowNotActivated);
}

backend::ExecResult set_window_state_action(const X11State& x, xcb_window_t window, wire::WindowState state) {
    const auto wanted = static_cast<uint8_t>(state);
    if (state == wire::WindowState::Maximized && !action_allowed(x, window, WmAction::Maximize)) {
        return wire::err(texts::state_unsupported("maximized"));
    }
    if (state == wire::WindowState::Minimized && !action_allowed(x, window, WmAction::Minimize)) {
        return wire::err(texts::state_unsupported("minimized"));
    }
    const uint8_t current = window_state(x, window);
    if (current == wanted) return wire::err(texts::already_in_state(state_name(state)));

    Refusal failure;
    if (state == wire::WindowState::Minimized) {
        failure = send_wm_message(x, window, x.atoms[AtomName::WmChangeState], {kIconicState, 0, 0, 0, 0});
    } else {
        if (current == kStateMinimized) {
            xcb_connection_t* c = x.connection.get();
            XcbError error(xcb_request_check(c, xcb_map_window_checked(c, window)));
            xcb_flush(c);
            if (error) return wire::err(texts::x11_failed(x_error_text(error.get())));
        }
        if (state == wire::WindowState::Maximized) {
            failure = set_maximized(x, window, kStateAdd);
        } else if (is_maximized(x, window)) {
            failure = set_maximized(x, window, kStateRemove);
        }
    }
    if (failure) return wire::err(*failure);
    if (poll_until(kVerifyWait, [&] { return window_state(x, window) == wanted; })) return submitted();
    return unknown(texts::kStateNotReached);
}

backend::ExecResult move_window_action(const X11State& x, xcb_window_t window, int32_t px, int32_t py) {
    if (!action_allowed(x, window, WmAction::Move)) return wire::err(std::string(texts::kMoveUnsupported));
    if (auto e = send_wm_message(x, window, x.atoms[AtomName::NetMoveresizeWindow],
                                 {kMoveFlags, static_cast<uint32_t>(px), static_cast<uint32_t>(py), 0, 0})) {
        return wire::err(*e);
    }
    // A window manager may place the window elsewhere; the re-read shows where.
    poll_until(kVerifyWait, [&] {
        return frame_matches(x, window, [&](const wire::ScreenRect& r) { return r.x == px && r.y == py; });
    });
    return submitted();
}

backend::ExecResult resize_window_action(const X11State& x, xcb_window_t window, int32_t width, int32_t height) {
    if (!action_allowed(x, window, WmAction::Resize)) return wire::err(std::string(texts::kResizeUnsupported));
    auto record = read_window(x, window);
    if (!record) return wire::err(std::string(texts::kWindowGone));
    if (!record->frame || !record->client) return wire::err(std::string(texts::kGeometryUnreadable));
    // 64 bits: a host-given size minus the decorations must not wrap.
    const int64_t dw = int64_t{record->frame->rect.width} - record->client->width;
    const int64_t dh = int64_t{record->frame->rect.height} - record->client->height;
    const int64_t client_w = int64_t{width} - dw;
    const int64_t client_h = int64_t{height} - dh;
    if (client_w <= 0 || client_h <= 0) {
        return wire::err(texts::invalid_size(width, height, dw, dh));
    }
    const auto word = [](int64_t v) {
        return static_cast<uint32_t>(std::min<int64_t>(v, std::numeric_limits<uint32_t>::max()));
    };
    if (auto e = send_wm_message(x, window, x.atoms[AtomName::NetMoveresizeWindow],
                                 {kResizeFlags, 0, 0, word(client_w), word(client_h)})) {
        return wire::err(*e);
    }
    poll_until(kVerifyWait, [&] {
        return frame_matches(x, window,
                             [&](const wire::ScreenRect& r) { return r.width == width && r.height == height; });
    });
    return submitted();
}

}  // namespace linux_backend::x11
