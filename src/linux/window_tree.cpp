// Tree reads of a target window.
#include "linux/window_tree.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "linux/atspi_frame_source.h"
#include "linux/backend.h"
#include "tree/settling.h"

namespace linux_backend {

wire::Result<FrameTree> read_window_tree(LinuxBackend& backend, int64_t window,
                                         const ReadParams& params,
                                         const wire::ReadLimits& limits,
                                         bool foreground) {
    auto conn = a11y_connection_for(backend, window);
    if (!conn) return wire::err(std::move(conn).error());
    auto source = atspi_frame_source(backend, *conn);
    auto resolved = resolve_target(backend, source, window);
    if (!resolved) return wire::err(provider_error_text(std::move(resolved).error()));
    const ResolvedTarget& target = *resolved;

    auto read = [&] { return read_frame_tree(backend, *conn, target, window, params, limits, foreground); };
    // The first read's repeats keep within what bounds the request: the
    // read's budget or one call's time-out, whichever is longer.
    auto read_within = [&](std::chrono::milliseconds left) {
        wire::ReadLimits within = limits;
        within.time_budget_ms = std::min<uint64_t>(limits.time_budget_ms, static_cast<uint64_t>(left.count()));
        return read_frame_tree(backend, *conn, target, window, params, within, foreground);
    };
    const auto limit = std::max(transaction_timeout(backend),
                                std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(limits.time_budget_ms, INT32_MAX))));
    bool first = backend.settled_reads.insert({window, target.pid}).second;
    ProviderResult<FrameTree> tree =
        first ? tree::read_until_settled<ProviderResult<FrameTree>>(
                    read_within, [](const FrameTree& t) { return t.node_count; }, limit,
                    [](const ProviderResult<FrameTree>& r) { return r.error().is_gone(); })
              : read();
    if (!tree) return wire::err(provider_error_text(std::move(tree).error()));
    return std::move(tree).value();
}

wire::Result<FrameTree> reread_tree_after_act(LinuxBackend& backend, const wire::ActParams& params,
                                              bool foreground) {
    return read_window_tree(backend, params.window, ReadParams{params.root, true, true}, params.limits, foreground);
}

}  // namespace linux_backend
