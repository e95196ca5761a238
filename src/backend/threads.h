// Starting the program's own threads: unnamed, detached, with a 2 MiB stack.
#pragma once

#include <functional>

namespace backend {

inline constexpr size_t kThreadStackBytes = 2 * 1024 * 1024;

// Starts `body` on a new detached thread. A thread that cannot be started is
// fatal: the process aborts after a "failed to spawn thread" line.
void spawn_detached(std::function<void()> body);

// The same, for a caller that has a way on without the thread: the errno of
// the failure, or 0 when the thread started.
int try_spawn_detached(std::function<void()> body);

}  // namespace backend
