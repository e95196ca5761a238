// The portal route's foreground rules: one pass over the registry's
// applications and their windows, with the calls of each level sent together.
#include "linux/ops/portal_focus.h"

#include <thread>
#include <vector>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/open_menu.h"
#include "linux/atspi/registry.h"
#include "linux/backend_texts.h"
#include "linux/ops/consent_guard.h"
#include "linux/portal/portal_texts.h"

namespace linux_backend {
namespace {

// One top-level accessible of an application, as the pass found it.
struct Window {
    ObjectRef object;
    Role role = Role::Invalid;
    StateSet state;
    bool portal_backend = false;
    bool target_app = false;
};

struct Windows {
    std::vector<Window> all;
    bool unknown_app = false;  // an application could not be asked
    std::optional<std::string> failure;
};

Windows list_windows(const BusConnection::Ptr& conn, const ObjectRef& frame, std::unordered_set<std::string>& silent) {
    Windows out;
    auto apps = list_registry_apps(conn);
    if (!apps) {
        out.failure = provider_error_text(std::move(apps).error());
        return out;
    }
    struct Asked {
        const RegistryApp* app;
        std::optional<PendingCall> call;
    };
    std::vector<Asked> asked;
    for (const RegistryApp& app : *apps) {
        if (silent.contains(app.root.bus_name)) {
            out.unknown_app = true;
            continue;
        }
        auto proxy = accessible_proxy(conn, app.root);
        if (!proxy) continue;
        asked.push_back({&app, send_get_children(*proxy)});
    }
    struct Probe {
        Window window;
        std::optional<Proxy> proxy;
        std::optional<PendingCall> role, state;
    };
    std::vector<Probe> probes;
    for (Asked& a : asked) {
        auto items = take_child_items(conn, *a.call);
        if (!items) {
            // An application that went away has no window to give keys to.
            if (items.error().is_gone()) continue;
            // A portal backend that does not answer may be showing a
            // consent dialog: nothing may be sent.
            if (is_portal_backend_app(conn, *a.app)) {
                out.failure = provider_error_text(std::move(items).error());
                return out;
            }
            if (items.error().is_timeout()) silent.insert(a.app->root.bus_name);
            out.unknown_app = true;
            continue;
        }
        const bool target_app = a.app->root.bus_name == frame.bus_name;
        // Only a portal backend that shows a window is asked what it is.
        bool portal_backend = false;
        bool backend_known = false;
        for (ChildItem& item : *items) {
            if (!item) continue;
            if (!backend_known) {
                portal_backend = is_portal_backend_app(conn, *a.app);
                backend_known = true;
            }
            Probe& p = probes.emplace_back();
            p.window.object = std::move(*item);
            p.window.portal_backend = portal_backend;
            p.window.target_app = target_app;
        }
    }
    for (Probe& p : probes) {
        auto proxy = accessible_proxy(conn, p.window.object);
        if (!proxy) continue;
        p.proxy = std::move(*proxy);
        p.role.emplace(send_get_role(*p.proxy));
        p.state.emplace(send_get_state(*p.proxy));
    }
    for (Probe& p : probes) {
        if (!p.proxy) continue;
        auto role = take_role(*p.role);
        auto state = take_state(*p.state);
        if (!role || !state) {
            // A window of a portal backend that cannot be read may be a
            // consent dialog; the target's own failure is the check's
            // answer, read below.
            if (p.window.portal_backend) {
                out.failure = !state ? provider_error_text(map_dbus_error(std::move(state), "读取状态").error())
                                     : provider_error_text(map_dbus_error(std::move(role), "读取角色").error());
                return out;
            }
            if (p.window.object != frame) out.unknown_app = true;
            continue;
        }
        p.window.role = *role;
        p.window.state = *state;
        out.all.push_back(std::move(p.window));
    }
    return out;
}

std::string window_name(const BusConnection::Ptr& conn, const ObjectRef& window) {
    auto proxy = accessible_proxy(conn, window);
    if (!proxy) return {};
    auto name = get_name(*proxy);
    return name ? *name : std::string();
}

}  // namespace

std::optional<std::string> PortalFocus::before_step() {
    if (last_) std::this_thread::sleep_until(*last_ + pace_);
    std::optional<std::string> verdict = check();
    last_ = std::chrono::steady_clock::now();
    return verdict;
}

std::optional<std::string> PortalFocus::check() {
    Windows windows = list_windows(conn_, frame_, silent_);
    if (windows.failure) return windows.failure;
    for (const Window& w : windows.all) {
        if (!w.portal_backend || !w.state.has(State::Showing)) continue;
        const std::string key = frame_key(w.object);
        auto known = consent_.find(key);
        if (known == consent_.end()) known = consent_.emplace(key, is_consent_window(conn_, w.object)).first;
        if (known->second) return texts::consent_dialog_showing(window_name(conn_, w.object));
    }
    std::optional<bool> target_active;
    bool other_active = false;
    for (const Window& w : windows.all) {
        if (w.object == frame_) {
            target_active = w.state.has(State::Active);
        } else if (w.state.has(State::Active) && !(w.target_app && w.role == Role::Window)) {
            // The application's own popup windows are its menus, which the
            // menu search below weighs.
            other_active = true;
        }
    }
    if (!target_active) {
        TextResult active = has_all_states(conn_, frame_, state_bit(State::Active));
        if (!active) return std::move(active).error();
        target_active = *active;
    }
    if (*target_active) {
        pace_ = kActivePace;
        return std::nullopt;
    }
    // Keys go to an open menu only while no other window has the keyboard,
    // and that cannot be told while an application does not answer.
    if (other_active || windows.unknown_app) return std::string(portal::texts::kNotForeground);
    TextResult menu = has_open_menu(conn_, frame_);
    if (!menu) return std::move(menu).error();
    if (!*menu) return std::string(portal::texts::kNotForeground);
    pace_ = kMenuPace;
    return std::nullopt;
}

}  // namespace linux_backend
