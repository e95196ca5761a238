// "list_windows": the session's top-level windows with their frames.
#include "linux/ops.h"

#include "backend/wall_clock.h"
#include "linux/atspi_frame_source.h"
#include "linux/dbus/not_answering.h"
#include "linux/window_tree.h"

namespace linux_backend {

using namespace wire;

Reply run_list_windows(const Request& request, LinuxBackend& backend) {
    // Without an X server the list would hold frames only, as if every
    // window had gone: a connection that broke is said instead.
    if (auto lost = lost_x11(backend)) return failure_reply(request.id, std::move(*lost));
    auto conn = a11y_connection(backend);
    if (!conn) return failure_reply(request.id, std::move(conn).error());
    int64_t captured_at = backend::now_unix_ms();
    auto source = atspi_frame_source(backend, *conn);
    // One application that does not answer must not slow the whole list.
    not_answering::Impatient impatient;
    auto listed = list_windows(backend, source);
    if (!listed) return failure_reply(request.id, std::move(listed).error());
    Reply reply;
    reply.id = request.id;
    reply.observation =
        WindowsObservation{captured_at, std::move(*listed)};
    return reply;
}

}  // namespace linux_backend
