// One evaluation of a "wait" request's condition.
#include "linux/ops/wait_probe.h"

#include <glib.h>

#include <chrono>
#include <limits>
#include <thread>

#include "linux/atspi/atspi_texts.h"
#include "linux/atspi_frame_source.h"
#include "linux/backend_texts.h"
#include "linux/dbus/not_answering.h"
#include "linux/atspi/node_entry.h"
#include "linux/x11/window_records.h"
#include "linux/x11/wm/wm_primitives.h"

namespace linux_backend {
namespace {

// A target or node that no longer exists is no failure for these waits.
bool means_absent(const ProviderError& e) {
    if (e.is_gone()) return true;
    return e.kind == ProviderErrorKind::Coded &&
           (e.message.starts_with(texts::kRefStale) || e.message.starts_with(texts::kTargetLost));
}

// The target itself (its window, its frame or its application) is gone, not
// merely a node of it.
bool target_vanished(const ProviderError& e) {
    if (e.is_gone() && e.target_lost) return true;
    return e.kind == ProviderErrorKind::Coded && e.message.starts_with(texts::kTargetLost);
}

// A closing window may lose its frame a moment before it is destroyed or the
// window manager takes it off its client list; this is how long such a
// window is watched.
constexpr std::chrono::milliseconds kClosingWindowGrace{400};

// Pins the target to the application it was found in. A pause of a frame's
// wait ends when that application leaves the bus.
void pin_target(WaitTarget& target, const ResolvedTarget& resolved) {
    if (target.frame_bus_name) return;
    target.frame_bus_name = resolved.frame.bus_name;
    if (resolved.window || !target.conn) return;
    target.departure = std::make_shared<AppDeparture>();
    target.conn->watch_departures([departure = target.departure, name = resolved.frame.bus_name](
                                      const std::string& left) {
        if (left != name) return;
        {
            std::lock_guard<std::mutex> lk(departure->mu);
            departure->departed = true;
        }
        departure->cv.notify_all();
    });
}

// `resolve_target` among the pinned application's frames alone, once the
// target was found (it can be nowhere else), pinning it when first found.
ProviderResult<ResolvedTarget> resolve_pinned(LinuxBackend& backend, FrameSource<ProviderError> source, int64_t id,
                                              WaitTarget& target) {
    if (target.frame_bus_name) {
        source.registry_apps = [all = source.registry_apps, name = *target.frame_bus_name] {
            auto apps = all();
            if (apps) std::erase_if(*apps, [&](const RegistryApp& a) { return a.root.bus_name != name; });
            return apps;
        };
    }
    auto resolved = resolve_target(backend, source, id);
    if (resolved) pin_target(target, *resolved);
    return resolved;
}

// The target resolved, unless its window was destroyed before or during the
// resolution (a window listed under its id then is another one), or, having
// no frame, is destroyed or leaves the client list within the grace.
ProviderResult<ResolvedTarget> resolve_live_target(LinuxBackend& backend, const FrameSource<ProviderError>& source,
                                                   int64_t id, WaitTarget& target) {
    const auto gone = [&] { return wire::err(ProviderError::coded(texts::window_gone(id))); };
    if (target_destroyed(backend, target)) return gone();
    auto resolved = resolve_pinned(backend, source, id, target);
    if (target_destroyed(backend, target)) return gone();
    if (resolved || !backend.x11 || id < 0 || id > kMaxWindowId || resolved.error().kind != ProviderErrorKind::Coded ||
        !resolved.error().message.starts_with(texts::kWindowUnassociated)) {
        return resolved;
    }
    const x11::X11State& x = *backend.x11;
    const auto window = static_cast<xcb_window_t>(id);
    if (x11::poll_until(kClosingWindowGrace, [&] {
            return target_destroyed(backend, target) || !x11::is_client_listed(x, window).value_or(true);
        })) {
        return gone();
    }
    return resolved;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool window_named(LinuxBackend& backend, const BusConnection::Ptr& conn, int64_t target,
                  const std::string& lowered) {
    if (!backend.is_wayland) {
        auto windows = client_windows(backend);
        if (windows) {
            for (const x11::WindowRecord& w : *windows) {
                if (static_cast<int64_t>(w.window) != target && contains(lower_case(w.title), lowered)) {
                    return true;
                }
            }
            return false;
        }
    }
    auto source = atspi_frame_source(backend, conn);
    auto entries = list_windows(backend, source);
    if (!entries) return false;
    for (const wire::WindowEntry& e : *entries) {
        if (e.window != target && contains(lower_case(e.title), lowered)) return true;
    }
    return false;
}

}  // namespace

std::string lower_case(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

bool node_matches(const wire::NodeEntry& node, const std::optional<std::string>& role,
                  const std::optional<std::string>& lowered_name_contains) {
    if (role && node.role != *role) return false;
    if (lowered_name_contains) {
        const std::string& needle = *lowered_name_contains;
        return contains(lower_case(node.name), needle) || contains(lower_case(node.automation_id), needle) ||
               (node.value && contains(lower_case(*node.value), needle));
    }
    return true;
}

WaitTarget watch_wait_target(LinuxBackend& backend, BusConnection::Ptr conn, int64_t id) {
    WaitTarget target;
    target.conn = std::move(conn);
    if (backend.x11 && id >= 0 && id <= kMaxWindowId && !lost_x11(backend)) {
        target.watch.emplace(*backend.x11, static_cast<xcb_window_t>(id));
    }
    return target;
}

bool target_destroyed(LinuxBackend& backend, WaitTarget& target) {
    return target.watch && backend.x11 && target.watch->destroyed(*backend.x11);
}

ProviderResult<WaitProbe> check_wait_condition(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                               const wire::WaitParams& wait, bool foreground, WaitTarget& target) {
    using wire::WaitUntil;
    if (wait.until == WaitUntil::Window) {
        if (auto lost = lost_x11(backend)) return wire::err(ProviderError::coded(std::move(*lost)));
        if (!wait.name) return WaitProbe{probe::Window{false}};
        return WaitProbe{probe::Window{window_named(backend, conn, wait.window, lower_case(*wait.name))}};
    }
    auto source = atspi_frame_source(backend, conn);
    const ReadParams params{std::nullopt, true, true};
    if (wait.until == WaitUntil::Appears) {
        auto resolved = resolve_live_target(backend, source, wait.window, target);
        if (!resolved) return wire::err(std::move(resolved).error());
        auto tree = read_frame_tree(backend, conn, *resolved, wait.window, params,
                                    wait.limits, foreground);
        if (!tree) return wire::err(std::move(tree).error());
        std::optional<std::string> needle;
        if (wait.name_contains) needle = lower_case(*wait.name_contains);
        uint64_t count = 0;
        for (const wire::NodeEntry& n : tree->nodes) count += node_matches(n, wait.role, needle) ? 1 : 0;
        uint32_t saturated = static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        return WaitProbe{probe::Appears{std::move(tree).value(), saturated}};
    }
    // "enabled", "value" and "gone" watch one node.
    if (!wait.ref) return wire::err(ProviderError::coded(std::string(texts::kMissingRef)));
    auto resolved = resolve_live_target(backend, source, wait.window, target);
    if (!resolved) {
        if (means_absent(resolved.error())) return WaitProbe{probe::Absent{}};
        return wire::err(std::move(resolved).error());
    }
    const WalkFlags flags = walk_flags_for(backend, *resolved, params, foreground);
    auto node = resolve_ref(conn, resolved->frame, resolved->popups, *wait.ref, flags);
    if (!node) {
        if (means_absent(node.error())) return WaitProbe{probe::Absent{}};
        return wire::err(std::move(node).error());
    }
    wire::NodeEntry entry =
        build_node_entry(node->props, node->parent_flags, node->path, frame_key(node->object), flags);
    return WaitProbe{probe::Present{std::move(entry.value), entry.enabled}};
}

}  // namespace linux_backend

namespace linux_backend {

wire::Result<WaitProbe> probe_wait(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                   const wire::WaitParams& wait, bool foreground, WaitTarget& target) {
    auto result = check_wait_condition(backend, conn, wait, foreground, target);
    if (!result) {
        const bool timed_out = result.error().is_timeout();
        std::string text = provider_error_text(std::move(result).error());
        if (timed_out || text.starts_with(texts::kProviderTimeout)) return WaitProbe{probe::Unanswered{}};
        return wire::err(std::move(text));
    }
    return std::move(result).value();
}

FrameTree empty_wait_tree(const wire::WaitParams& wait) {
    return empty_frame_tree(wait.window, ReadParams{wait.root, true, true});
}

wire::Result<FrameTree> read_wait_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                       const wire::WaitParams& wait, bool foreground, bool gone_met,
                                       WaitTarget& target) {
    const ReadParams params{wait.root, true, true};
    auto source = atspi_frame_source(backend, conn);
    auto resolved = resolve_live_target(backend, source, wait.window, target);
    if (!resolved) {
        if (gone_met && target_vanished(resolved.error())) return empty_wait_tree(wait);
        return wire::err(provider_error_text(std::move(resolved).error()));
    }
    auto tree = read_frame_tree(backend, conn, *resolved, wait.window, params, wait.limits, foreground);
    if (!tree && gone_met) {
        // The target may have gone between its resolution and its read.
        auto again = resolve_live_target(backend, source, wait.window, target);
        if (!again && target_vanished(again.error())) return empty_wait_tree(wait);
    }
    if (!tree) return wire::err(provider_error_text(std::move(tree).error()));
    return std::move(tree).value();
}

std::chrono::milliseconds unanswered_probe_wait(const BusConnection::Ptr& conn) {
    return not_answering::probe_wait(std::chrono::milliseconds(conn->call_timeout_ms()));
}

void pause_wait(LinuxBackend& backend, WaitTarget& target, std::chrono::steady_clock::duration pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    if (target.watch && backend.x11) {
        target.watch->await(*backend.x11, until);
    } else if (target.departure) {
        // The departure ends one pause; the next evaluation learns the rest.
        std::unique_lock<std::mutex> lk(target.departure->mu);
        target.departure->cv.wait_until(lk, until, [&] { return target.departure->departed; });
        target.departure->departed = false;
    } else {
        std::this_thread::sleep_until(until);
    }
}

}  // namespace linux_backend
