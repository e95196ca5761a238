// The worker's desktop operations.
#include "serve/worker_ops.h"

#include "backend/wall_clock.h"
#include "linux/atspi_frame_source.h"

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

}  // namespace serve
