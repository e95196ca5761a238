// Finding an open menu below a frame, level by level with the calls of a
// level sent together.
#include "linux/atspi/open_menu.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/registry.h"

namespace linux_backend {
namespace {

// Enough for the menu bars and tool bars of a large window; a menu is near
// the top of its frame's tree.
constexpr size_t kMaxNodes = 400;
constexpr int kMaxDepth = 12;

bool is_menu_role(Role r) {
    return r == Role::Menu || r == Role::MenuItem || r == Role::CheckMenuItem || r == Role::RadioMenuItem ||
           r == Role::PopupMenu || r == Role::TearoffMenuItem;
}

// Content whose children are many and hold no menu of the window.
bool holds_no_menu(Role r) {
    switch (r) {
        case Role::Text: case Role::Terminal: case Role::Table: case Role::TreeTable: case Role::Tree:
        case Role::List: case Role::ListBox: case Role::DocumentFrame: case Role::DocumentText:
        case Role::DocumentWeb: case Role::DocumentSpreadsheet: case Role::DocumentPresentation:
        case Role::DocumentEmail: case Role::Canvas: case Role::Paragraph:
            return true;
        default:
            return false;
    }
}

struct Probe {
    std::optional<Proxy> proxy;
    std::optional<PendingCall> role;
    std::optional<PendingCall> state;
};

// Whether any of the nodes has a menu role, all of their roles read at once.
bool any_menu(const BusConnection::Ptr& conn, const std::vector<ObjectRef>& nodes) {
    std::vector<std::pair<Proxy, PendingCall>> roles;
    for (const ObjectRef& node : nodes) {
        auto proxy = accessible_proxy(conn, node);
        if (!proxy) continue;
        PendingCall call = send_get_role(*proxy);
        roles.emplace_back(std::move(*proxy), std::move(call));
    }
    bool found = false;
    for (auto& [proxy, call] : roles) {
        auto role = take_role(call);
        found = found || (role && is_menu_role(*role));
    }
    return found;
}

// A popup window of the frame's application (a context menu, a combo box's
// list) that holds a menu and has the keyboard: the application lists it
// beside its frames. Nothing tells which of its windows a popup belongs to,
// so while another window of the application shows, no popup counts as
// this frame's.
bool has_menu_popup(const BusConnection::Ptr& conn, const ObjectRef& frame) {
    auto windows = get_children(conn, ObjectRef{frame.bus_name, std::string(kRegistryRootPath)});
    if (!windows) return false;
    std::vector<Probe> probes;
    for (ChildItem& item : *windows) {
        if (!item || *item == frame) continue;
        auto proxy = accessible_proxy(conn, *item);
        if (!proxy) continue;
        Probe& p = probes.emplace_back();
        p.proxy = std::move(*proxy);
        p.role.emplace(send_get_role(*p.proxy));
        p.state.emplace(send_get_state(*p.proxy));
    }
    std::vector<Proxy> popups;
    bool other_window = false;
    for (Probe& p : probes) {
        auto role = take_role(*p.role);
        auto state = take_state(*p.state);
        if (!role || !state) continue;
        if (*role == Role::Window) {
            if (state->has(State::Active)) popups.push_back(*p.proxy);
        } else if (state->has(State::Showing)) {
            other_window = true;
        }
    }
    if (other_window) return false;
    std::vector<PendingCall> children;
    for (const Proxy& popup : popups) children.push_back(send_get_children(popup));
    bool found = false;
    for (PendingCall& call : children) {
        auto items = take_child_items(conn, call);
        if (!items || found) continue;
        std::vector<ObjectRef> inside;
        for (ChildItem& item : *items) {
            if (item) inside.push_back(std::move(*item));
        }
        found = any_menu(conn, inside);
    }
    return found;
}

}  // namespace

TextResult has_open_menu(const BusConnection::Ptr& conn, const ObjectRef& frame) {
    if (has_menu_popup(conn, frame)) return true;
    std::vector<ObjectRef> level{frame};
    size_t seen = 0;
    for (int depth = 0; depth <= kMaxDepth && !level.empty() && seen < kMaxNodes; ++depth) {
        std::vector<Probe> probes(level.size());
        for (size_t i = 0; i < level.size(); ++i) {
            auto proxy = accessible_proxy(conn, level[i]);
            if (!proxy) continue;
            probes[i].proxy = std::move(*proxy);
            probes[i].role.emplace(send_get_role(*probes[i].proxy));
            probes[i].state.emplace(send_get_state(*probes[i].proxy));
        }
        std::vector<PendingCall> children;
        for (Probe& p : probes) {
            if (!p.proxy) continue;
            auto role = take_role(*p.role);
            auto state = take_state(*p.state);
            // A node that went or does not answer is passed over: the
            // frame's own answer is what counts.
            if (!role || !state || !state->has(State::Showing)) continue;
            if (is_menu_role(*role) && state->has(State::Selected)) return true;
            // A closed menu's items are not shown.
            if (is_menu_role(*role) || holds_no_menu(*role)) continue;
            children.push_back(send_get_children(*p.proxy));
        }
        seen += level.size();
        std::vector<ObjectRef> next;
        for (PendingCall& call : children) {
            auto items = take_child_items(conn, call);
            if (!items) continue;
            for (ChildItem& item : *items) {
                if (item && next.size() + seen < kMaxNodes) next.push_back(std::move(*item));
            }
        }
        level = std::move(next);
    }
    return false;
}

}  // namespace linux_backend
