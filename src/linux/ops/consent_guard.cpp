// Refusing the acts that would answer a portal consent dialog for the user.
#include "linux/ops/consent_guard.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linux/associate.h"
#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/node_props.h"
#include "linux/atspi/registry.h"
#include "linux/atspi_frame_source.h"
#include "linux/backend_texts.h"
#include "linux/consent_dialogs.h"
#include "linux/target_resolution.h"
#include "linux/x11/window_records.h"
#include "wire/action_kinds.h"

namespace linux_backend {
namespace {

// Whether each application (by unique bus name, never given again on one
// bus) is a portal backend, learnt once per connection.
struct PortalAppVerdicts {
    std::mutex mu;  // guards `by_app`
    std::unordered_map<std::string, bool> by_app;
};
// Past this many the verdicts start again, so that a long session stays small.
constexpr size_t kMaxVerdicts = 4096;

// An application whose process /proc does not show (pid 0, another pid
// namespace) or shows under another name (a script run by its interpreter)
// may still name itself a portal backend: its root's Name.
bool app_is_portal_backend(const BusConnection::Ptr& conn, const RegistryApp& app) {
    if (consent::process_is_portal_backend(app.pid)) return true;
    auto root = accessible_proxy(conn, app.root);
    if (!root) return false;
    auto name = get_name(*root);
    return name && consent::names_portal_backend(*name);
}

std::vector<RegistryApp> portal_backend_apps(const BusConnection::Ptr& conn, const std::vector<RegistryApp>& apps) {
    std::vector<RegistryApp> out;
    for (const RegistryApp& app : apps) {
        if (is_portal_backend_app(conn, app)) out.push_back(app);
    }
    return out;
}

bool is_consent_dialog(const BusConnection::Ptr& conn, const FrameRecord& frame) {
    return is_consent_window(conn, frame.object);
}

// Only input that travels through the portal lands wherever the compositor
// puts it; the X11 route checks where its points land.
bool takes_portal_input(const LinuxBackend& backend, const wire::ActParams& p) {
    return p.window < 0 && backend.is_wayland && (wire::is_pointer_kind(p.action) || wire::is_keyboard_kind(p.action));
}

std::optional<std::string> refuse_on_frames(LinuxBackend& backend, const wire::ActParams& p) {
    auto conn = a11y_connection(backend);
    if (!conn) return std::nullopt;
    auto listed = list_registry_apps(*conn);
    if (!listed) return std::nullopt;
    const std::vector<RegistryApp> apps = portal_backend_apps(*conn, *listed);
    if (apps.empty()) return std::nullopt;
    const std::vector<FrameRecord> frames = list_frames(*conn, apps).frames;
    std::vector<std::optional<bool>> consent(frames.size());
    auto consent_at = [&](size_t j) {
        if (!consent[j]) consent[j] = is_consent_dialog(*conn, frames[j]);
        return *consent[j];
    };
    for (size_t j = 0; j < frames.size(); ++j) {
        if (frame_id(frames[j].object) == p.window && consent_at(j)) return texts::consent_user_only(frames[j].name);
    }
    if (!takes_portal_input(backend, p)) return std::nullopt;
    for (size_t j = 0; j < frames.size(); ++j) {
        if (consent_at(j)) return texts::consent_dialog_showing(frames[j].name);
    }
    return std::nullopt;
}

std::optional<std::string> refuse_on_x11_window(LinuxBackend& backend, int64_t id) {
    if (id > kMaxWindowId) return std::nullopt;
    auto x11 = require_x11(backend);
    if (!x11) return std::nullopt;
    auto record = x11::read_window(**x11, static_cast<xcb_window_t>(id));
    if (!record) return std::nullopt;
    // GTK and Qt name the X11 class after the program.
    if (!consent::process_is_portal_backend(record->pid) && !consent::names_portal_backend(record->class_name)) {
        return std::nullopt;
    }
    std::string name = record->title;
    auto conn = a11y_connection(backend);
    if (!conn) return texts::consent_user_only(name);
    auto target = resolve_target(backend, atspi_frame_source(backend, *conn), id);
    if (!target) return texts::consent_user_only(name);
    if (auto frame = accessible_proxy(*conn, target->frame)) {
        if (auto frame_name = get_name(*frame)) name = std::move(*frame_name);
    }
    auto chooser = shows_file_chooser(*conn, target->frame);
    if (chooser && *chooser) return std::nullopt;
    return texts::consent_user_only(name);
}

}  // namespace

bool is_portal_backend_app(const BusConnection::Ptr& conn, const RegistryApp& app) {
    auto verdicts = conn->attached<PortalAppVerdicts>();
    {
        std::lock_guard<std::mutex> lk(verdicts->mu);
        auto it = verdicts->by_app.find(app.root.bus_name);
        if (it != verdicts->by_app.end()) return it->second;
    }
    const bool known = app_is_portal_backend(conn, app);
    std::lock_guard<std::mutex> lk(verdicts->mu);
    if (verdicts->by_app.size() >= kMaxVerdicts) verdicts->by_app.clear();
    verdicts->by_app.emplace(app.root.bus_name, known);
    return known;
}

bool is_consent_window(const BusConnection::Ptr& conn, const ObjectRef& window) {
    // A window whose search fails counts as a consent dialog: refusing an act
    // on a file chooser costs less than answering a consent dialog.
    auto chooser = shows_file_chooser(conn, window);
    return !chooser || !*chooser;
}

std::optional<std::string> refuse_consent_act(LinuxBackend& backend, const wire::ActParams& params) {
    // Acts that their route refuses before anything is asked of the
    // accessibility bus stay that way: a background kind without a control,
    // and input to a frame id where only X11 input exists.
    const bool foreground = wire::is_foreground_kind(params.action);
    if (!foreground && !params.ref) return std::nullopt;
    if (params.window >= 0) return refuse_on_x11_window(backend, params.window);
    if (foreground && !backend.is_wayland) return std::nullopt;
    return refuse_on_frames(backend, params);
}

ProviderResult<bool> shows_file_chooser(const BusConnection::Ptr& conn, const ObjectRef& frame) {
    // Breadth first from the root, so that the marks near it are met first.
    struct Queued {
        ObjectRef node;
        uint32_t depth = 0;
        size_t parent = 0;  // its index in the queue; the root names itself
    };
    std::vector<Queued> queue{{frame, 0, 0}};
    // The roles of each queued node's children read so far.
    std::unordered_map<size_t, std::vector<Role>> child_roles;
    for (size_t i = 0; i < queue.size() && i < consent::kChooserSearchNodes; ++i) {
        const ObjectRef node = queue[i].node;
        const uint32_t depth = queue[i].depth;
        auto proxy = accessible_proxy(conn, node);
        if (!proxy) return wire::err(std::move(proxy).error());
        auto role = map_dbus_error(get_role(*proxy), "读取角色");
        if (!role) return wire::err(std::move(role).error());
        auto name = map_dbus_error(get_name(*proxy), "读取名称");
        if (!name) return wire::err(std::move(name).error());
        // GTK 4 lists a widget's own actions on its node; containers are
        // where its file chooser sits.
        // (GTK 3 complains of every Action call on an object without it.)
        std::vector<std::string> actions;
        if (*role == Role::Filler || *role == Role::Panel) {
            auto interfaces = get_interfaces(*proxy);
            if (interfaces && interfaces->has(Interface::Action)) {
                if (auto action = action_proxy(conn, node)) {
                    if (auto names = read_action_names(*action)) actions = std::move(*names);
                }
            }
        }
        if (consent::marks_file_chooser(*role, *name, actions)) return true;
        if (i != 0) {
            std::vector<Role>& siblings = child_roles[queue[i].parent];
            siblings.push_back(*role);
            if (consent::children_mark_file_chooser(siblings)) return true;
        }
        if (depth >= consent::kChooserSearchDepth) continue;
        auto children = get_children(conn, node);
        if (!children) return wire::err(std::move(children).error());
        for (ChildItem& child : *children) {
            if (child) queue.push_back(Queued{std::move(*child), depth + 1, i});
        }
    }
    return false;
}

}  // namespace linux_backend
