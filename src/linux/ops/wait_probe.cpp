// One evaluation of a "wait" request's condition.
#include "linux/ops/wait_probe.h"

#include <glib.h>

#include <limits>

#include "linux/atspi_frame_source.h"
#include "linux/atspi/node_entry.h"
#include "linux/x11/window_records.h"

namespace linux_backend {
namespace {

// A target or node that no longer exists is no failure for these waits.
bool means_absent(const ProviderError& e) {
    if (e.is_gone()) return true;
    return e.kind == ProviderErrorKind::Coded &&
           (e.message.starts_with("ref_stale") || e.message.starts_with("target_lost"));
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool window_named(LinuxBackend& backend, const BusConnection::Ptr& conn, int64_t target,
                  const std::string& lowered) {
    if (!backend.is_wayland) {
        auto windows = x11::client_windows(backend);
        if (auto* list = std::get_if<std::vector<x11::WindowRecord>>(&windows)) {
            for (const x11::WindowRecord& w : *list) {
                if (static_cast<int64_t>(w.window) != target && contains(lower_case(w.title), lowered)) {
                    return true;
                }
            }
            return false;
        }
    }
    auto source = atspi_frame_source(backend, conn);
    auto listed = list_windows(backend, source);
    auto* entries = std::get_if<std::vector<wire::WindowEntry>>(&listed);
    if (entries == nullptr) return false;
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
        if (auto* e = std::get_if<ProviderError>(&resolved)) return wire::err(std::move(*e));
        auto tree = read_frame_tree(backend, conn, std::get<ResolvedTarget>(resolved), wait.window, params,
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
    if (!wait.ref) return wire::err(ProviderError::coded("missing_ref"));
    auto resolved = resolve_target(backend, source, wait.window);
    if (auto* e = std::get_if<ProviderError>(&resolved)) {
        if (means_absent(*e)) return WaitProbe{probe::Absent{}};
        return wire::err(std::move(*e));
    }
    const ResolvedTarget& target = std::get<ResolvedTarget>(resolved);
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

wire::Result<WaitProbe, std::string> probe_wait(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                                const wire::WaitParams& wait, bool foreground) {
    auto result = check_wait_condition(backend, conn, wait, foreground);
    if (!result) return wire::err(provider_error_text(std::move(result).error()));
    return std::move(result).value();
}

wire::Result<FrameTree, std::string> read_wait_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                                    const wire::WaitParams& wait, bool foreground) {
    auto source = atspi_frame_source(backend, conn);
    auto resolved = resolve_target(backend, source, wait.window);
    if (auto* e = std::get_if<ProviderError>(&resolved)) return wire::err(provider_error_text(std::move(*e)));
    auto tree = read_frame_tree(backend, conn, std::get<ResolvedTarget>(resolved), wait.window,
                                ReadParams{wait.root, true, true}, wait.limits, foreground);
    if (!tree) return wire::err(provider_error_text(std::move(tree).error()));
    return std::move(tree).value();
}

}  // namespace linux_backend
