// The worker thread: serves queued requests one at a time.
#include "serve/worker.h"

#include "backend/threads.h"
#include "backend/wall_clock.h"
#include "linux/ops.h"
#include "serve/access.h"
#include "serve/admission.h"
#include "serve/host_ops.h"
#include "serve/line_writer.h"
#include "serve/wait_request.h"
#include "wire/wire_text.h"

namespace serve {

using namespace wire;
namespace {

Reply serve_admitted(const Request& request, linux_backend::LinuxBackend& backend,
                     const SharedState& shared) {
    switch (request.op_kind()) {
        case OpKind::Handshake: return run_handshake(request, backend, shared);
        case OpKind::ListWindows: return linux_backend::run_list_windows(request, backend);
        case OpKind::ReadTree: return linux_backend::run_read_tree(request, backend);
        case OpKind::ReadText: return linux_backend::run_read_text(request, backend);
        case OpKind::CaptureImage: return linux_backend::run_capture_image(request, backend);
        case OpKind::Act: {
            auto cancelled = [&shared, &id = request.id] { return is_cancel_registered(*shared, id); };
            Reply reply = linux_backend::run_act(request, backend, cancelled);
            // A "cancel" that came while the action ran is consumed here.
            shared->take_cancel(request.id);
            return reply;
        }
        case OpKind::BindConnection:
        case OpKind::Cancel:
            // The main thread serves these itself and never queues them.
            return failure_reply(request.id, std::string(wire::kNotQueued));
        default: return failure_reply(request.id, std::string(wire::kNotImplemented));
    }
}

}  // namespace

void worker_thread_main(std::shared_ptr<RequestQueue> queue, SharedState shared) {
    run_worker(*queue, shared);
    queue->close_receiver();
}

void run_worker(RequestQueue& queue, const SharedState& shared) {
    linux_backend::LinuxBackend backend = linux_backend::open_linux_backend();
    while (std::optional<Request> request = queue.receive()) {
        if (request->op_kind() == OpKind::Wait) {
            backend::spawn_detached(
                [r = std::move(*request), shared]() mutable { run_wait_request(std::move(r), shared); });
            continue;
        }
        bool cancelled = shared->take_cancel(request->id);
        std::optional<Binding> binding = shared->copy_binding();
        Reply reply;
        if (auto refusal = admit_request(*request, binding, cancelled, backend::now_unix_ms())) {
            reply = failure_reply(request->id, std::move(*refusal));
        } else {
            reply = serve_admitted(*request, backend, shared);
        }
        // Answered before the host can see it: a cancel sent on seeing the
        // reply must find the id answered, not still in flight.
        shared->request_answered(request->id);
        write_reply(reply);
        recheck_access_after_reply(reply, shared);
    }
}

}  // namespace serve
