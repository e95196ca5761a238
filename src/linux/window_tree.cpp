// Tree reads of a target window.
#include "linux/window_tree.h"

#include "linux/atspi_frame_source.h"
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
    bool first = backend.settled_reads.insert({window, target.pid}).second;
    ProviderResult<FrameTree> tree =
        first ? tree::read_until_settled<ProviderResult<FrameTree>>(
                    read, [](const FrameTree& t) { return t.node_count; },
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
