// The server process: start-up and the request read loop.
#include "serve/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "backend/held_input.h"
#include "backend/threads.h"
#include "linux/ops.h"
#include "serve/access.h"
#include "serve/host_ops.h"
#include "serve/line_reader.h"
#include "serve/line_writer.h"
#include "wire/request_line.h"
#include "backend/stderr_line.h"
#include "wire/wire_text.h"
#include "serve/worker.h"

namespace serve {

using namespace wire;

namespace {

// Opens /dev/null on every standard descriptor that is not open: an absent
// input reads as empty, an absent output takes lines silently.
void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() gives the lowest free number, which is this one.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
}

}  // namespace

void run_server() {
    // A standard stream that was not open would be the number the next
    // socket gets, and reply lines would go into the X11 or D-Bus connection.
    hold_standard_descriptors();
    // Writes to a closed standard output fail and are reported instead.
    std::signal(SIGPIPE, SIG_IGN);

    backend::set_held_input_observer(&emit_input_notice);
    emit_input_notice(backend::snapshot_held_input());

    set_access_probe(&linux_backend::probe_access);
    auto shared = std::make_shared<ServerShared>();
    auto queue = std::make_shared<RequestQueue>();
    backend::spawn_detached([queue, shared] { worker_thread_main(queue, shared); });

    LineReader reader(STDIN_FILENO);
    json::Document doc;
    std::string line;
    std::string error;
    for (;;) {
        switch (reader.next(line, error)) {
            case LineReader::Status::End: exit_after_output();
            case LineReader::Status::Error:
                backend::write_stderr_line(std::string(wire::kStdinFailed) + error + "\n");
                exit_after_output();
            case LineReader::Status::Line: break;
        }
        LineOutcome outcome = process_request_line(line, doc);
        if (auto* reply = std::get_if<Reply>(&outcome)) {
            write_reply(*reply);
            continue;
        }
        auto* request = std::get_if<Request>(&outcome);
        if (request == nullptr) continue;  // blank line
        OpKind kind = request->op_kind();
        // These must not wait behind slow work on the worker.
        if (kind == OpKind::BindConnection) {
            write_reply(serve_bind_connection(*request, shared));
            continue;
        }
        if (kind == OpKind::Cancel) {
            write_reply(serve_cancel(*request, shared));
            continue;
        }
        shared->request_queued(request->id);
        if (!queue->send(*request)) {
            shared->request_answered(request->id);
            write_reply(failure_reply(request->id, std::string(wire::kWorkerStopped)));
        }
    }
}

}  // namespace serve
