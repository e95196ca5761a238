// Transient chains and popup windows.
#include "linux/x11/popup_windows.h"

#include <algorithm>

#include "linux/x11/window_props.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {

std::vector<std::vector<xcb_window_t>> transient_chains(const X11State& x,
                                                        std::span<const xcb_window_t> windows) {
    xcb_connection_t* c = x.connection.get();
    std::vector<std::vector<xcb_window_t>> chains(windows.size());
    std::vector<xcb_window_t> current(windows.begin(), windows.end());
    std::vector<bool> walking(windows.size(), true);
    std::vector<PropertyRequest> requests(windows.size());
    for (int link = 0; link < kMaxTransientLinks; ++link) {
        bool any = false;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (!walking[i]) continue;
            requests[i] = send_get_property(c, current[i], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
            any = true;
        }
        if (!any) break;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (!walking[i]) continue;
            auto value = take_property(c, requests[i]);
            std::vector<uint32_t> ids = value ? card32_values(*value) : std::vector<uint32_t>{};
            if (ids.empty() || ids[0] == XCB_WINDOW_NONE || ids[0] == current[i]) {
                walking[i] = false;
                continue;
            }
            current[i] = ids[0];
            chains[i].push_back(ids[0]);
        }
    }
    return chains;
}

std::vector<xcb_window_t> transient_chain(const X11State& x, xcb_window_t window) {
    return std::move(transient_chains(x, std::span(&window, 1))[0]);
}

xcb_window_t transient_owner(const X11State& x, xcb_window_t window) {
    auto chain = transient_chain(x, window);
    return chain.empty() ? window : chain.back();
}

bool is_transient_for(const X11State& x, xcb_window_t window, xcb_window_t owner) {
    auto chain = transient_chain(x, window);
    return std::find(chain.begin(), chain.end(), owner) != chain.end();
}

namespace {

// The viewable override-redirect children of the root other than `window`,
// in stacking order.
std::vector<xcb_window_t> override_redirect_windows(const X11State& x, xcb_window_t window) {
    xcb_connection_t* c = x.connection.get();
    auto tree = take_reply(c, xcb_query_tree(c, x.root), &xcb_query_tree_reply);
    if (!tree) return {};
    std::span<const xcb_window_t> children(xcb_query_tree_children(tree.get()),
                                           static_cast<size_t>(xcb_query_tree_children_length(tree.get())));

    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    attributes.reserve(children.size());
    for (xcb_window_t child : children) attributes.push_back(xcb_get_window_attributes(c, child));
    std::vector<xcb_window_t> candidates;
    for (size_t i = 0; i < children.size(); ++i) {
        auto a = take_reply(c, attributes[i], &xcb_get_window_attributes_reply);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->override_redirect &&
            children[i] != window) {
            candidates.push_back(children[i]);
        }
    }
    return candidates;
}

// The rectangles of `windows`; those that cannot be measured are left out.
std::vector<PopupWindow> measured(const X11State& x, std::span<const xcb_window_t> windows) {
    xcb_connection_t* c = x.connection.get();
    std::vector<xcb_get_geometry_cookie_t> geometries;
    geometries.reserve(windows.size());
    for (xcb_window_t w : windows) geometries.push_back(xcb_get_geometry(c, w));
    std::vector<PopupWindow> popups;
    for (size_t i = 0; i < windows.size(); ++i) {
        auto g = take_reply(c, geometries[i], &xcb_get_geometry_reply);
        if (!g) continue;
        wire::ScreenRect r = outer_rect(*g);
        popups.push_back({windows[i], r.x, r.y, r.width, r.height});
    }
    return popups;
}

// The WM_CLIENT_LEADER of each window, 0 where it names none.
std::vector<uint32_t> client_leaders(const X11State& x, std::span<const xcb_window_t> windows) {
    xcb_connection_t* c = x.connection.get();
    std::vector<PropertyRequest> requests;
    requests.reserve(windows.size());
    for (xcb_window_t w : windows) {
        requests.push_back(send_get_property(c, w, x.atoms[AtomName::WmClientLeader], XCB_ATOM_WINDOW));
    }
    std::vector<uint32_t> leaders;
    for (PropertyRequest& r : requests) {
        auto value = take_property(c, r);
        std::vector<uint32_t> ids = value ? card32_values(*value) : std::vector<uint32_t>{};
        leaders.push_back(ids.empty() ? 0 : ids[0]);
    }
    return leaders;
}

}  // namespace

std::vector<PopupWindow> list_popup_windows(const X11State& x, xcb_window_t window) {
    std::vector<xcb_window_t> candidates = override_redirect_windows(x, window);
    auto chains = transient_chains(x, candidates);
    std::vector<xcb_window_t> owned;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (std::find(chains[i].begin(), chains[i].end(), window) != chains[i].end()) owned.push_back(candidates[i]);
    }
    return measured(x, owned);
}

std::vector<PopupWindow> list_leader_popups(const X11State& x, xcb_window_t window) {
    const uint32_t leader = client_leaders(x, std::span(&window, 1))[0];
    if (leader == 0) return {};
    std::vector<xcb_window_t> candidates = override_redirect_windows(x, window);
    std::vector<uint32_t> leaders = client_leaders(x, candidates);
    std::vector<xcb_window_t> own;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (leaders[i] == leader) own.push_back(candidates[i]);
    }
    return measured(x, own);
}

std::vector<OpenMenu> list_open_menus(const X11State& x) {
    xcb_connection_t* c = x.connection.get();
    std::vector<xcb_window_t> candidates = override_redirect_windows(x, XCB_WINDOW_NONE);
    std::vector<PropertyRequest> types;
    types.reserve(candidates.size());
    for (xcb_window_t w : candidates) {
        types.push_back(send_get_property(c, w, x.atoms[AtomName::NetWmWindowType], XCB_ATOM_ATOM));
    }
    std::vector<xcb_window_t> menus;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::optional<std::string> type = take_property(c, types[i]);
        if (lists_atom(type, x.atoms[AtomName::NetWmWindowTypePopupMenu]) ||
            lists_atom(type, x.atoms[AtomName::NetWmWindowTypeDropdownMenu]) ||
            lists_atom(type, x.atoms[AtomName::NetWmWindowTypeCombo])) {
            menus.push_back(candidates[i]);
        }
    }
    auto chains = transient_chains(x, menus);
    std::vector<OpenMenu> open;
    for (size_t i = 0; i < menus.size(); ++i) open.push_back({menus[i], std::move(chains[i])});
    return open;
}

bool is_override_redirect(const X11State& x, xcb_window_t window) {
    xcb_connection_t* c = x.connection.get();
    auto a = take_reply(c, xcb_get_window_attributes(c, window), &xcb_get_window_attributes_reply);
    return a && a->override_redirect;
}

bool shares_client_leader(const X11State& x, xcb_window_t a, xcb_window_t b) {
    const xcb_window_t both[] = {a, b};
    std::vector<uint32_t> leaders = client_leaders(x, both);
    return leaders[0] != 0 && leaders[0] == leaders[1];
}

}  // namespace linux_backend::x11
