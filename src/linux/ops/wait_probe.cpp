// One evaluation of a "wait" request's condition.
#include "linux/ops/wait_probe.h"

#include <glib.h>

#include <chrono>
#include <limits>

#include "linux/atspi/atspi_texts.h"
#include "linux/atspi_frame_source.h"
#include "linux/backend_texts.h"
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

// A closing window may lose its frame a moment before the window manager
// takes it off its client list; this is how long such a window is watched.
constexpr std::chrono::milliseconds kClosingWindowGrace{400};

// `resolve_target`, except that an X11 window without a frame that leaves the
// client list within the grace is gone rather than unassociated.
ProviderResult<ResolvedTarget> resolve_wait_target(LinuxBackend& backend, const FrameSource<ProviderError>& source,
                                                   int64_t id) {
    auto resolved = resolve_target(backend, source, id);
    if (resolved || !backend.x11 || id < 0 || id > kMaxWindowId || resolved.error().kind != ProviderErrorKind::Coded ||
        !resolved.error().message.starts_with(texts::kWindowUnassociated)) {
        return resolved;
    }
    const x11::X11State& x = *backend.x11;
    const auto window = static_cast<xcb_window_t>(id);
    if (x11::poll_until(kClosingWindowGrace, [&] { return !x11::is_client_listed(x, window).value_or(true); })) {
        return wire::err(ProviderError::coded(texts::window_gone(id)));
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

ProviderResult<WaitProbe> check_wait_condition(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                               const wire::WaitParams& wait, bool foreground) {
    using wire::WaitUntil;
    if (wait.until == WaitUntil::Window) {
        if (auto lost = lost_x11(backend)) return wire::err(ProviderError::coded(std::move(*lost)));
        if (!wait.name) return WaitProbe{probe::Window{false}};
        return WaitProbe{probe::Window{window_named(backend, conn, wait.window, lower_case(*wait.name))}};
    }
    auto source = atspi_frame_source(backend, conn);
    const ReadParams params{std::nullopt, true, true};
    if (wait.until == WaitUntil::Appears) {
        auto resolved = resolve_target(backend, source, wait.window);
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
    auto resolved = resolve_wait_target(backend, source, wait.window);
    if (!resolved) {
        if (means_absent(resolved.error())) return WaitProbe{probe::Absent{}};
        return wire::err(std::move(resolved).error());
    }
    const ResolvedTarget& target = *resolved;
    const WalkFlags flags = walk_flags_for(backend, target, params, foreground);
    auto node = resolve_ref(conn, target.frame, target.popups, *wait.ref, flags);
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
                                   const wire::WaitParams& wait, bool foreground) {
    auto result = check_wait_condition(backend, conn, wait, foreground);
    if (!result) return wire::err(provider_error_text(std::move(result).error()));
    return std::move(result).value();
}

FrameTree empty_wait_tree(const wire::WaitParams& wait) {
    return empty_frame_tree(wait.window, ReadParams{wait.root, true, true});
}

wire::Result<FrameTree> read_wait_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                       const wire::WaitParams& wait, bool foreground, bool gone_met) {
    const ReadParams params{wait.root, true, true};
    auto source = atspi_frame_source(backend, conn);
    auto resolved = gone_met ? resolve_wait_target(backend, source, wait.window)
                             : resolve_target(backend, source, wait.window);
    if (!resolved) {
        if (gone_met && target_vanished(resolved.error())) return empty_wait_tree(wait);
        return wire::err(provider_error_text(std::move(resolved).error()));
    }
    auto tree = read_frame_tree(backend, conn, *resolved, wait.window, params, wait.limits, foreground);
    if (!tree && gone_met) {
        // The target may have gone between its resolution and its read.
        auto again = resolve_wait_target(backend, source, wait.window);
        if (!again && target_vanished(again.error())) return empty_wait_tree(wait);
    }
    if (!tree) return wire::err(provider_error_text(std::move(tree).error()));
    return std::move(tree).value();
}

}  // namespace linux_backend
