// The worker's desktop operations.
#include "serve/worker_ops.h"

#include "backend/wall_clock.h"
#include "linux/atspi_frame_source.h"
#include "linux/window_tree.h"

namespace serve {

Reply run_list_windows(const Request& request, linux_backend::LinuxBackend& backend) {
    auto conn = linux_backend::a11y_connection(backend);
    if (!conn) return failure_reply(request.id, std::move(conn).error());
    int64_t captured_at = backend::now_unix_ms();
    auto source = linux_backend::atspi_frame_source(backend, *conn);
    auto listed = linux_backend::list_windows(backend, source);
    if (auto* error = std::get_if<std::string>(&listed)) return failure_reply(request.id, std::move(*error));
    Reply reply;
    reply.id = request.id;
    reply.observation =
        WindowsObservation{captured_at, std::move(std::get<std::vector<WindowEntry>>(listed))};
    return reply;
}

Reply run_read_tree(const Request& request, linux_backend::LinuxBackend& backend) {
    const auto& p = std::get<ReadTreeParams>(request.op);
    auto tree = linux_backend::read_window_tree(
        backend, p.window, linux_backend::ReadParams{p.root, p.include_value, p.include_state}, p.limits,
        request.foreground);
    if (!tree) return failure_reply(request.id, std::move(tree).error());
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(tree).value();
    return reply;
}

}  // namespace serve
