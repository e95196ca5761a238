// Running a fixed set of independent tasks on a few short-lived threads.
#pragma once

#include <cstddef>
#include <functional>

namespace png {

// The most threads one encode or resize uses.
inline constexpr unsigned kMaxWorkerThreads = 8;

// The machine's cores, between 1 and kMaxWorkerThreads.
unsigned default_worker_threads();

// Runs task(0, w) .. task(count - 1, w), each exactly once, on the calling
// thread and at most `max_threads - 1` helper threads, and returns when all
// have finished and every helper has been joined. `w` (below max_threads, or 0)
// names the thread running the task, so tasks can reuse scratch space per
// thread. When a helper cannot be
// started the remaining threads take its share. The first exception a task
// throws is rethrown here, after the join; tasks not yet started are skipped.
void run_parallel_tasks(size_t count, unsigned max_threads,
                        const std::function<void(size_t, unsigned)>& task);

}  // namespace png
