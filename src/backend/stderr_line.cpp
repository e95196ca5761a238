// Diagnostic lines for people on standard error.
#include "backend/stderr_line.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "backend/stderr_queue.h"
#include "backend/threads.h"
#include "backend/write_all.h"

namespace backend {
namespace {

// What waits for a reader that does not read: a few hundred lines. With the
// pipe's own buffer that is a few minutes of the busiest diagnostics.
constexpr size_t kMaxQueuedBytes = 64 * 1024;

// Made on first use and never destroyed: its writer outlives the statics
// that exit() tears down. Null when no writer could be started; lines are
// then written directly.
StderrQueue* queue() {
    static StderrQueue* q = [] {
        auto* made = new StderrQueue(STDERR_FILENO, kMaxQueuedBytes);
        if (try_spawn_detached([made] { made->run_writer(); }) != 0) {
            delete made;
            return static_cast<StderrQueue*>(nullptr);
        }
        return made;
    }();
    return q;
}

}  // namespace

void write_stderr_line(std::string_view line) noexcept {
    try {
        if (StderrQueue* q = queue()) {
            q->push(std::string(line));
            return;
        }
    } catch (...) {
        return;  // out of memory: the line is lost
    }
    (void)write_all(STDERR_FILENO, line);
}

void flush_stderr_lines(std::chrono::milliseconds limit) noexcept {
    try {
        if (StderrQueue* q = queue()) (void)q->flush(limit);
    } catch (...) {
    }
}

void abort_after_stderr() noexcept {
    flush_stderr_lines();
    std::abort();
}

}  // namespace backend
