// The worker thread: serves queued requests one at a time.
#include "serve/worker.h"

#include "backend/threads.h"
#include "serve/line_writer.h"
#include "serve/wire_text.h"

namespace serve {
namespace {

// Serves one "wait" on a thread of its own.
void run_wait_request(Request request, SharedState) {
    write_reply(failure_reply(std::move(request.id), std::string(wire::kNotImplemented)));
}

Reply serve_queued(const Request& request) {
    switch (request.op_kind()) {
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
    while (std::optional<Request> request = queue.receive()) {
        if (request->op_kind() == OpKind::Wait) {
            backend::spawn_detached(
                [r = std::move(*request), shared]() mutable { run_wait_request(std::move(r), shared); });
            continue;
        }
        write_reply(serve_queued(*request));
    }
}

}  // namespace serve
