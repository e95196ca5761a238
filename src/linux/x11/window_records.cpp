// Reading X11 client windows. Requests of many windows are sent together and
// their replies taken afterwards, so a list costs a few round trips in all.
#include "linux/x11/window_records.h"

#include <xcb/res.h>

#include <algorithm>
#include <cstdint>

#include "linux/backend_texts.h"
#include "linux/x11/property_text.h"
#include "linux/x11/window_props.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

// At most this many QueryTree steps from a window up to its top-level ancestor.
constexpr int kMaxTreeSteps = 16;

struct WindowRead {
    xcb_window_t id = 0;
    xcb_get_window_attributes_cookie_t attributes{};
    PropertyRequest net_wm_name{};
    PropertyRequest wm_name{};
    PropertyRequest net_wm_pid{};
    PropertyRequest wm_class{};
    PropertyRequest net_wm_state{};
    PropertyRequest net_frame_extents{};
    PropertyRequest gtk_frame_extents{};
    PropertyRequest net_wm_desktop{};
    xcb_translate_coordinates_cookie_t translate{};
    xcb_get_geometry_cookie_t geometry{};
    xcb_query_tree_cookie_t tree{};

    std::optional<WindowRecord> record;
    bool pid_from_resources = false;
    xcb_res_query_client_ids_cookie_t resources{};
    // The walk towards the top-level ancestor.
    bool walking = false;
    xcb_window_t current = 0;
    int tree_steps = 0;
    xcb_query_tree_cookie_t step_tree{};
    xcb_get_geometry_cookie_t step_geometry{};
};

WindowFrame frame_from_geometry(xcb_window_t window, const xcb_get_geometry_reply_t& g) {
    return {outer_rect(g), window, g.border_width};
}

// Left, right, top and bottom; anything but four values of a sane size is
// no declaration at all.
std::optional<DrawnMargins> drawn_margins(const std::vector<uint32_t>& v) {
    constexpr uint32_t kMaxMargin = 0x7FFF;
    if (v.size() != 4 || std::any_of(v.begin(), v.end(), [](uint32_t m) { return m > kMaxMargin; })) {
        return std::nullopt;
    }
    auto m = [&](size_t i) { return static_cast<int32_t>(v[i]); };
    return DrawnMargins{m(0), m(1), m(2), m(3)};
}

// The client rect grown by the window manager's decorations, when it fits
// in 32 bits.
std::optional<wire::ScreenRect> decorated_rect(const wire::ScreenRect& client, const DrawnMargins& d) {
    const int64_t x = int64_t{client.x} - d.left, y = int64_t{client.y} - d.top;
    const int64_t w = int64_t{client.width} + d.left + d.right, h = int64_t{client.height} + d.top + d.bottom;
    auto fits = [](int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
    if (!fits(x) || !fits(y) || !fits(w) || !fits(h)) return std::nullopt;
    return wire::ScreenRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                            static_cast<int32_t>(h)};
}

void send_first_round(const X11State& x, WindowRead& r) {
    xcb_connection_t* c = x.connection.get();
    const X11Atoms& a = x.atoms;
    r.attributes = xcb_get_window_attributes(c, r.id);
    r.net_wm_name = send_get_property(c, r.id, a[AtomName::NetWmName], a[AtomName::Utf8String]);
    r.wm_name = send_get_property(c, r.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    r.net_wm_pid = send_get_property(c, r.id, a[AtomName::NetWmPid], XCB_ATOM_CARDINAL);
    r.wm_class = send_get_property(c, r.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    r.net_wm_state = send_get_property(c, r.id, a[AtomName::NetWmState], XCB_ATOM_ATOM);
    r.net_frame_extents = send_get_property(c, r.id, a[AtomName::NetFrameExtents], XCB_ATOM_CARDINAL);
    r.gtk_frame_extents = send_get_property(c, r.id, a[AtomName::GtkFrameExtents], XCB_ATOM_CARDINAL);
    r.net_wm_desktop = send_get_property(c, r.id, a[AtomName::NetWmDesktop], XCB_ATOM_CARDINAL);
    r.translate = xcb_translate_coordinates(c, r.id, x.root, 0, 0);
    r.geometry = xcb_get_geometry(c, r.id);
    r.tree = xcb_query_tree(c, r.id);
}

// Takes the first round's replies (all of them, also for a vanished window,
// so that none stays queued in the connection).
void take_first_round(const X11State& x, WindowRead& r, std::optional<uint32_t> current_desktop) {
    xcb_connection_t* c = x.connection.get();
    auto attributes = take_reply(c, r.attributes, &xcb_get_window_attributes_reply);
    auto net_wm_name = take_property(c, r.net_wm_name);
    auto wm_name = take_property(c, r.wm_name);
    auto net_wm_pid = take_property(c, r.net_wm_pid);
    auto wm_class = take_property(c, r.wm_class);
    auto net_wm_state = take_property(c, r.net_wm_state);
    auto net_frame_extents = take_property(c, r.net_frame_extents);
    auto gtk_frame_extents = take_property(c, r.gtk_frame_extents);
    auto net_wm_desktop = take_property(c, r.net_wm_desktop);
    auto translate = take_reply(c, r.translate, &xcb_translate_coordinates_reply);
    auto geometry = take_reply(c, r.geometry, &xcb_get_geometry_reply);
    auto tree = take_reply(c, r.tree, &xcb_query_tree_reply);
    if (!attributes) return;

    WindowRecord w;
    w.window = r.id;
    if (net_wm_name) w.title = decode_utf8_lossy(*net_wm_name);
    if (w.title.empty() && wm_name) w.title = decode_latin1(*wm_name);
    if (net_wm_pid && net_wm_pid->size() >= 4) {
        w.pid = card32_values(*net_wm_pid)[0];
    } else {
        r.pid_from_resources = true;
    }
    if (wm_class) w.class_name = wm_class_name(*wm_class);
    // An unmapped or unviewable window is minimized whatever its state says.
    const bool hidden = lists_atom(net_wm_state, x.atoms[AtomName::NetWmStateHidden]);
    w.minimized = attributes->map_state != XCB_MAP_STATE_VIEWABLE || hidden;
    // A window the manager unmapped for showing another desktop is not
    // minimized by anyone; 0xFFFFFFFF is on every desktop.
    if (w.minimized && !hidden && net_wm_desktop && current_desktop) {
        const std::vector<uint32_t> desktop = card32_values(*net_wm_desktop);
        w.other_desktop = !desktop.empty() && desktop[0] != 0xFFFFFFFF && desktop[0] != *current_desktop;
    }
    if (translate && geometry) {
        w.client = wire::ScreenRect{translate->dst_x, translate->dst_y, geometry->width,
                                     geometry->height};
        if (net_frame_extents) {
            if (auto d = drawn_margins(card32_values(*net_frame_extents))) w.decorated = decorated_rect(*w.client, *d);
        }
    }
    if (gtk_frame_extents) w.margins = drawn_margins(card32_values(*gtk_frame_extents));
    if (tree) {
        if (tree->parent == x.root || tree->parent == XCB_WINDOW_NONE) {
            if (geometry) w.frame = frame_from_geometry(r.id, *geometry);
        } else {
            r.walking = true;
            r.current = tree->parent;
            r.tree_steps = 1;
        }
    }
    r.record = std::move(w);
}

// One step of every walk still going: QueryTree of the current window, with
// its geometry asked at once in case it turns out to be the top level.
bool walk_one_level(const X11State& x, std::vector<WindowRead>& reads) {
    xcb_connection_t* c = x.connection.get();
    bool any = false;
    for (WindowRead& r : reads) {
        if (!r.walking) continue;
        r.step_tree = xcb_query_tree(c, r.current);
        r.step_geometry = xcb_get_geometry(c, r.current);
        any = true;
    }
    if (!any) return false;
    for (WindowRead& r : reads) {
        if (!r.walking) continue;
        auto tree = take_reply(c, r.step_tree, &xcb_query_tree_reply);
        auto geometry = take_reply(c, r.step_geometry, &xcb_get_geometry_reply);
        ++r.tree_steps;
        if (!tree) {
            r.walking = false;
        } else if (tree->parent == x.root || tree->parent == XCB_WINDOW_NONE) {
            if (geometry) r.record->frame = frame_from_geometry(r.current, *geometry);
            r.walking = false;
        } else if (r.tree_steps >= kMaxTreeSteps) {
            r.walking = false;
        } else {
            r.current = tree->parent;
        }
    }
    return true;
}

uint32_t pid_from_reply(const xcb_res_query_client_ids_reply_t& reply) {
    for (auto it = xcb_res_query_client_ids_ids_iterator(&reply); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        if (it.data->spec.mask == XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID &&
            xcb_res_client_id_value_value_length(it.data) > 0) {
            return xcb_res_client_id_value_value(it.data)[0];
        }
    }
    return 0;
}

}  // namespace

std::vector<std::optional<WindowRecord>> read_windows(const X11State& x,
                                                      std::span<const xcb_window_t> windows) {
    xcb_connection_t* c = x.connection.get();
    std::vector<WindowRead> reads(windows.size());
    const PropertyRequest current = send_get_property(c, x.root, x.atoms[AtomName::NetCurrentDesktop], XCB_ATOM_CARDINAL);
    for (size_t i = 0; i < windows.size(); ++i) {
        reads[i].id = windows[i];
        send_first_round(x, reads[i]);
    }
    std::optional<uint32_t> current_desktop;
    if (auto value = take_property(c, current); value && value->size() >= 4) current_desktop = card32_values(*value)[0];
    for (WindowRead& r : reads) take_first_round(x, r, current_desktop);

    // A request of an extension the server lacks would close the whole
    // connection, so X-Resource is asked only when the server has it.
    bool need_resources = false;
    for (const WindowRead& r : reads) need_resources |= r.record && r.pid_from_resources;
    if (need_resources) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
        need_resources = ext != nullptr && ext->present;
    }
    if (need_resources) {
        for (WindowRead& r : reads) {
            if (!r.record || !r.pid_from_resources) continue;
            xcb_res_client_id_spec_t spec{r.id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            r.resources = xcb_res_query_client_ids(c, 1, &spec);
        }
    }
    while (walk_one_level(x, reads)) {
    }
    if (need_resources) {
        for (WindowRead& r : reads) {
            if (!r.record || !r.pid_from_resources) continue;
            auto reply = take_reply(c, r.resources, &xcb_res_query_client_ids_reply);
            if (reply) r.record->pid = pid_from_reply(*reply);
        }
    }

    std::vector<std::optional<WindowRecord>> out;
    out.reserve(reads.size());
    for (WindowRead& r : reads) out.push_back(std::move(r.record));
    return out;
}

std::optional<WindowRecord> read_window(const X11State& x, xcb_window_t window) {
    return std::move(read_windows(x, std::span(&window, 1))[0]);
}

namespace {

// Whether a window manager runs that announces client lists: its check
// window names itself, and its _NET_SUPPORTED lists one of the lists.
bool manager_announces_client_list(const X11State& x) {
    xcb_connection_t* c = x.connection.get();
    auto check = get_property(c, x.root, x.atoms[AtomName::NetSupportingWmCheck], XCB_ATOM_WINDOW);
    if (!check) return false;
    std::vector<uint32_t> ids = card32_values(*check);
    if (ids.empty()) return false;
    auto own = get_property(c, ids[0], x.atoms[AtomName::NetSupportingWmCheck], XCB_ATOM_WINDOW);
    if (!own || card32_values(*own) != std::vector<uint32_t>{ids[0]}) return false;
    auto supported = get_property(c, x.root, x.atoms[AtomName::NetSupported], XCB_ATOM_ATOM);
    return lists_atom(supported, x.atoms[AtomName::NetClientListStacking]) ||
           lists_atom(supported, x.atoms[AtomName::NetClientList]);
}

}  // namespace

std::optional<std::vector<uint32_t>> client_list_ids(const X11State& x) {
    // A window manager keeps the property on the root while it runs; once its
    // last client has gone the list is empty, which is a list, not a missing one.
    xcb_connection_t* c = x.connection.get();
    auto value = get_property_or_empty(c, x.root, x.atoms[AtomName::NetClientListStacking], XCB_ATOM_WINDOW);
    if (value) return card32_values(*value);
    // xfwm4 sets the stacking list only from its second client on, and
    // deletes both lists when its last client goes: the plain list (in
    // mapping order) stands in, and a running manager without either has
    // no clients.
    value = get_property_or_empty(c, x.root, x.atoms[AtomName::NetClientList], XCB_ATOM_WINDOW);
    if (value) return card32_values(*value);
    if (manager_announces_client_list(x)) return std::vector<uint32_t>{};
    return std::nullopt;
}

std::optional<bool> is_client_listed(const X11State& x, xcb_window_t window) {
    auto ids = client_list_ids(x);
    if (!ids) return std::nullopt;
    return std::find(ids->begin(), ids->end(), window) != ids->end();
}

wire::Result<std::vector<WindowRecord>> list_client_windows(const X11State& x) {
    auto ids = client_list_ids(x);
    if (!ids) return wire::err(std::string(texts::kNoWindowManager));
    std::vector<WindowRecord> windows;
    windows.reserve(ids->size());
    for (auto& record : read_windows(x, *ids)) {
        if (record) windows.push_back(std::move(*record));
    }
    return windows;
}

std::optional<std::string> client_list_failure(const X11State& x) {
    if (!client_list_ids(x)) return std::string(texts::kNoWindowManager);
    return std::nullopt;
}

std::vector<WindowRecord> client_windows_or_empty(const X11State* x) {
    if (x == nullptr) return {};
    auto windows = list_client_windows(*x);
    if (windows) return std::move(*windows);
    return {};
}

wire::Result<WindowGeometry> window_geometry(const X11State& x, const WindowRecord& record) {
    return window_geometry(record, static_cast<uint64_t>(x.screen_number));
}

wire::Result<wire::ScreenRect> window_frame_rect(const X11State& x, xcb_window_t window) {
    auto record = read_window(x, window);
    if (!record || !record->frame) return wire::err(std::string(texts::kFrameRectUnreadable));
    return record->frame->rect;
}

}  // namespace linux_backend::x11
